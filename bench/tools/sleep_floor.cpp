// The floor for volmik trace's processor share: a bare loop that sleeps to absolute times on
// the monotonic clock every 0.1 ms, as the trace's looks do, with nothing else to do. Prints
// the processor share it took (one core = 100 %).
// usage: bench_trace_sleep SECONDS
#include <time.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const double seconds = argc == 2 ? std::atof(argv[1]) : 0;
  if (seconds <= 0) {
    std::fputs("usage: bench_trace_sleep SECONDS\n", stderr);
    return 2;
  }
  constexpr long kLookNs = 100000;
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (long i = 0; i < static_cast<long>(seconds * 1e9 / kLookNs); ++i) {
    next.tv_nsec += kLookNs;
    if (next.tv_nsec >= 1000000000L) {
      next.tv_nsec -= 1000000000L;
      ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
  }
  timespec used{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
  std::printf("processor %.1f %%\n", (used.tv_sec + used.tv_nsec / 1e9) / seconds * 100);
  return 0;
}

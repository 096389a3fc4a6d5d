// The floor for the web lab's pulse generator: a bare loop that sleeps to absolute times on
// the monotonic clock, as the generator does, with nothing else to do. Prints the standard
// deviation of its wake-up intervals.
// usage: bench_serve_sleep INTERVAL_MS COUNT
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: bench_serve_sleep INTERVAL_MS COUNT\n", stderr);
    return 2;
  }
  const long interval_ns = std::atol(argv[1]) * 1000000L;
  const int count = std::atoi(argv[2]);
  if (interval_ns <= 0 || count < 2) return 2;
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  std::vector<double> wakes;
  wakes.reserve(count);
  for (int i = 0; i < count; ++i) {
    next.tv_nsec += interval_ns;
    while (next.tv_nsec >= 1000000000L) {
      next.tv_nsec -= 1000000000L;
      ++next.tv_sec;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    wakes.push_back(now.tv_sec * 1e3 + now.tv_nsec / 1e6);
  }
  double sum = 0, sum2 = 0;
  const size_t n = wakes.size() - 1;
  for (size_t i = 0; i < n; ++i) {
    const double d = wakes[i + 1] - wakes[i];
    sum += d;
    sum2 += d * d;
  }
  const double mean = sum / n;
  std::printf("mean_ms %.4f sd_ms %.4f\n", mean, std::sqrt(std::max(0.0, sum2 / n - mean * mean)));
  return 0;
}

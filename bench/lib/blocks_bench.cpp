// On-demand figures for block read-backs and program uploads against volmik-sim run as its own
// process, as users run it: BLOCKEIN of a full Sios buffer at 19200 baud and a full Zelle
// buffer at 9600, and PROLADEN of a 4 KiB image on a Sios, each beside the floor its protocol
// sets, and the share of a core the caller's process used meanwhile.
//   bench_blocks
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "sim_process.h"
#include "volmik.h"

using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The processor time this process has used, in ms (the simulator is a process of its own).
double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Wall time and processor time of one call.
struct Took {
  double wall_ms, cpu_ms;
};

template <typename Call>
Took timed(Call call) {
  const double cpu0 = cpu_ms();
  const auto t0 = Clock::now();
  call();
  const double wall = ms_since(t0);
  return {wall, cpu_ms() - cpu0};
}

// One byte's time on the line at 8 data bits, no parity, 2 stop bits.
double byte_ms(double baud) {
  return 11 * 1000.0 / baud;
}

constexpr double kResetMs = 10 * (2 + 2 + 10);  // ZSYSTEMRESET: ten 0 bytes and their pauses
constexpr double kSendMs = 2;                   // every byte sent

// Per byte asked for: the 2 ms after the request, or the request and its answer on the line.
double per_request_ms(double baud) {
  return std::max(kSendMs, 2 * byte_ms(baud));
}

void report(const char* what, Took took, double floor) {
  std::printf("%-40s %10.1f ms  floor %10.1f ms  %+6.2f %%  processor %5.1f %% of a core\n", what,
              took.wall_ms, floor, 100.0 * (took.wall_ms - floor) / floor,
              100.0 * took.cpu_ms / took.wall_ms);
  std::fflush(stdout);
}

}  // namespace

int main() {
  // With its trace, as the figures have always been taken.
  volmik::bench::SimProcess sim({{"COM1", "sios,samples=ramp"}, {"COM2", "zelle,samples=ramp"}},
                                volmik::bench::SimProcess::Trace::on);
  if (!sim.error().empty()) {
    std::fprintf(stderr, "bench_blocks: %s\n", sim.error().c_str());
    return 1;
  }
  int status = 0;
  setenv("VOLMIK_PORTS", sim.port_map().c_str(), 1);

  {
    // 7680 measurements of four channels: D' = 30720, and 30721 data bytes asked for.
    INITSIOS(1);
    BLOCKDEF(7680, 15, 1);
    BLOCKSTART();
    auto buffer = std::make_unique<uint8_t[]>(30720);
    int32_t got = 0;
    const Took took = timed([&] { got = BLOCKEIN(buffer.get(), 1); });
    const double floor =
        kResetMs + kSendMs + 13 * per_request_ms(19200) + 30721 * per_request_ms(19200) + kSendMs;
    report("BLOCKEIN Sios, 30721 bytes, 19200", took, floor);
    if (got != 30720 + 18) status = 1;
  }
  {
    // 2000 measurements of four channels: D' limited to 6136, and 6137 data bytes asked for.
    INITZELLE(2);
    BLOCKDEF(2000, 15, 1);
    BLOCKSTART();
    auto buffer = std::make_unique<uint8_t[]>(6146);
    int32_t got = 0;
    const Took took = timed([&] { got = BLOCKEIN(buffer.get(), 1); });
    const double floor =
        kResetMs + kSendMs + 4 + 8 * per_request_ms(9600) + 6137 * per_request_ms(9600) + kSendMs;
    report("BLOCKEIN Zelle, 6137 bytes, 9600", took, floor);
    if (got != 6136 + 11) status = 1;
  }
  {
    const std::string image = sim.folder() + "/image.RAW";
    FILE* f = std::fopen(image.c_str(), "wb");
    for (int i = 0; i < 4096 && f; ++i) std::fputc(i * 13, f);
    if (f) std::fclose(f);
    INITSIOS(1);
    int32_t got = 0;
    const Took took = timed([&] { got = PROLADEN(image.c_str()); });
    // The command bytes, then per program byte the 1 and the byte with the interface's
    // answer, and the closing 0.
    const double floor =
        kResetMs + 3 * kSendMs + 4096 * (kSendMs + per_request_ms(19200)) + kSendMs;
    report("PROLADEN Sios, 4096 bytes, 19200", took, floor);
    if (got < 0) status = 1;
  }
  // The library lets go of its ports before the simulator goes away.
  CLOSECOM();
  return status;
}

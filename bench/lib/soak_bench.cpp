// On demand, not a test: a long run of the library against volmik-sim as its own process, with
// the memory of both processes sampled. Over the loop-back plug it exchanges data in pieces of
// 64 KiB at 4 Mbaud (every byte checked) and switches DTR and RTS, reading the inputs the plug
// ties to them, until the megabytes are through or the time is up.
//   build/bin/bench_soak [minutes, default 60] [megabytes, default 100]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "sim_process.h"
#include "volmik.h"

namespace {

using Clock = std::chrono::steady_clock;
using volmik::bench::resident_kib;

}  // namespace

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::atof(argv[1]) : 60;
  const double megabytes = argc > 2 ? std::atof(argv[2]) : 100;
  volmik::bench::SimProcess sim({{"COM1", "loopback"}});
  if (!sim.error().empty()) {
    std::fprintf(stderr, "bench_soak: %s\n", sim.error().c_str());
    return 1;
  }
  setenv("VOLMIK_PORTS", sim.port_map().c_str(), 1);
  if (OPENCOM("COM1:4000000,N,8,1") != 1) {
    std::fprintf(stderr, "bench_soak: OPENCOM failed\n");
    return 1;
  }
  TIMEOUT(2000);
  const size_t piece = 64 * 1024;
  std::string out(piece, '\0'), in(piece, 'x');
  const auto t0 = Clock::now();
  const auto end = t0 + std::chrono::milliseconds(static_cast<int64_t>(minutes * 60000));
  uint64_t bytes = 0, lost = 0, wrong = 0, line_checks = 0, line_errors = 0;
  long lib_first = 0, sim_first = 0, lib_max = 0, sim_max = 0;
  auto next_sample = t0;
  std::printf("%8s %10s %12s %12s\n", "seconds", "MB", "library KiB", "volmik-sim KiB");
  for (uint64_t round = 0; Clock::now() < end && bytes < megabytes * 1e6; ++round) {
    for (size_t i = 0; i < piece; ++i) out[i] = static_cast<char>(1 + (round + i) % 255);
    int32_t sent = SENDSTRING(out.c_str());
    int32_t got = READSTRING(in.data());
    bytes += static_cast<uint64_t>(sent);
    if (got < sent) lost += static_cast<uint64_t>(sent - got);
    if (got > 0 && in.compare(0, static_cast<size_t>(got), out, 0, static_cast<size_t>(got)) != 0)
      ++wrong;
    // The plug ties DTR to DSR and DCD, RTS to CTS.
    int on = static_cast<int>(round % 2);
    DTR(on);
    RTS(1 - on);
    ++line_checks;
    if (DSR() != on || DCD() != on || CTS() != 1 - on) ++line_errors;
    if (Clock::now() >= next_sample) {
      long lib = resident_kib(getpid()), s = resident_kib(sim.pid());
      if (lib_first == 0) lib_first = lib, sim_first = s;
      lib_max = std::max(lib_max, lib);
      sim_max = std::max(sim_max, s);
      std::printf("%8.0f %10.1f %12ld %12ld\n",
                  std::chrono::duration<double>(Clock::now() - t0).count(), bytes / 1e6, lib, s);
      std::fflush(stdout);
      next_sample += std::chrono::seconds(10);
    }
  }
  CLOSECOM();
  double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf(
      "soak: %.0f s, %.1f MB echoed, %llu bytes lost, %llu pieces wrong, %llu of %llu line "
      "checks wrong; library %ld -> max %ld KiB, volmik-sim %ld -> max %ld KiB\n",
      seconds, bytes / 1e6, static_cast<unsigned long long>(lost),
      static_cast<unsigned long long>(wrong), static_cast<unsigned long long>(line_errors),
      static_cast<unsigned long long>(line_checks), lib_first, lib_max, sim_first, sim_max);
  return lost == 0 && wrong == 0 && line_errors == 0 ? 0 : 1;
}

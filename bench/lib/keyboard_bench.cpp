// On-demand figures: KBHIT calls per second when the pump is throttled (a skipped call) and
// when every call pumps, and IX_SENDBYTE on eight ports in turn beside its 2 ms floor, the
// ports served by the simulator command running as its own process.
//   bench_keyboard [seconds per figure]
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "sim_process.h"
#include "state.h"
#include "volmik.h"

using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void row(const char* what, double value, const char* unit) {
  std::printf("| %-46s | %12.0f %-9s |\n", what, value, unit);
}

// Calls per second of KBHIT over span; force_pump makes every call pump.
double kbhit_rate(double span, bool force_pump) {
  long calls = 0;
  const auto t0 = Clock::now();
  while (seconds_since(t0) < span) {
    for (int i = 0; i < 1000; ++i) {
      if (force_pump)
        volmik::g.PUMPTICK = static_cast<uint16_t>(volmik::platform::clock_ms() - 100);
      KBHIT();
    }
    calls += 1000;
  }
  return static_cast<double>(calls) / seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  const double span = argc > 1 ? atof(argv[1]) : 1.0;
  if (argc > 2 || !(span > 0)) {
    std::fprintf(stderr, "usage: %s [seconds per figure]\n", argv[0]);
    return 2;
  }
  // Keys from nowhere: no terminal, no display; the figures are the library's own cost.
  const int null = open("/dev/null", O_RDONLY);
  dup2(null, STDIN_FILENO);
  close(null);
  unsetenv("DISPLAY");

  std::printf("| %-46s | %22s |\n|%s|%s|\n", "figure", "value", std::string(48, '-').c_str(),
              std::string(24, '-').c_str());
  row("KBHIT, pump throttled (a skipped call)", kbhit_rate(span, false), "calls/s");
  row("KBHIT, every call pumps (no GLib loaded)", kbhit_rate(span, true), "calls/s");
  void* glib = dlopen("libglib-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
  if (glib != nullptr) {
    row("KBHIT, every call pumps (GLib loaded, idle)", kbhit_rate(span, true), "calls/s");
  }

  // COM1 to COM8 as loop-back plugs.
  std::vector<std::pair<std::string, std::string>> plugs;
  for (int i = 1; i <= 8; ++i) plugs.emplace_back("COM" + std::to_string(i), "loopback");
  volmik::bench::SimProcess sim(plugs);
  if (!sim.error().empty()) {
    std::fprintf(stderr, "bench_keyboard: %s\n", sim.error().c_str());
    return 1;
  }
  setenv("VOLMIK_PORTS", sim.port_map().c_str(), 1);
  bool opened = true;
  for (int i = 0; i < 8; ++i) {
    const std::string config = "COM" + std::to_string(i + 1) + ":19200,N,8,1";
    opened = opened && IX_OPENCOM(i, config.c_str()) != 0;
  }
  if (opened) {
    long sent = 0;
    const auto t0 = Clock::now();
    while (seconds_since(t0) < span) {
      for (int i = 0; i < 8; ++i) sent += IX_SENDBYTE(i, 0x55) != 0;
    }
    const double ms_per_byte = seconds_since(t0) * 1000.0 / static_cast<double>(sent);
    row("IX_SENDBYTE, 8 ports in turn", 1000.0 / ms_per_byte, "bytes/s");
    std::printf("| %-46s | %12.3f %-9s |\n", "IX_SENDBYTE, time per byte (floor 2 ms)", ms_per_byte,
                "ms");
  } else {
    std::fprintf(stderr, "the eight ports did not open\n");
  }
  for (int i = 0; i < 8; ++i) IX_CLOSECOM(i);
  return opened ? 0 : 1;
}

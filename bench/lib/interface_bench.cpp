// On-demand figures for the interface driver against volmik-sim as its own process: FINDHARD
// over silent ports beside the floor its time-outs and pauses set, and AIN round trips on a
// Sios at 19200 baud beside the protocol floor.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "sim_process.h"
#include "volmik.h"

using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// A silent port: three opens, three 210 ms read time-outs, and per probe two bytes of 2 ms
// each, with 10 ms between them in probes 2 and 3.
constexpr double kSilentPortFloorMs = 3 * 210.0 + (2 * 2.0) + 2 * (2 * 2.0 + 10.0);

void findhard(int silent_ports) {
  std::vector<std::pair<std::string, std::string>> devices;
  for (int i = 1; i <= silent_ports; ++i) devices.emplace_back("COM" + std::to_string(i), "silent");
  // With no device the map is still there, so COM1 to COM8 fail to open at once.
  if (devices.empty()) devices.emplace_back("COM9", "silent");
  volmik::bench::SimProcess sim(devices);
  if (!sim.error().empty()) {
    std::printf("| FINDHARD(0), %d silent ports | %s | |\n", silent_ports, sim.error().c_str());
    return;
  }
  setenv("VOLMIK_PORTS", sim.port_map().c_str(), 1);
  const int runs = silent_ports == 0 ? 20 : 2;
  double total = 0;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    const int32_t kind = FINDHARD(0);
    total += ms_since(t0);
    if (kind != 0) std::printf("unexpected kind %d\n", kind);
  }
  const double mean = total / runs;
  const double floor = silent_ports * kSilentPortFloorMs;
  std::printf("| FINDHARD(0), %d silent port%s | %.1f ms | floor %.0f ms: +%.1f ms |\n",
              silent_ports, silent_ports == 1 ? "" : "s", mean, floor, mean - floor);
  unsetenv("VOLMIK_PORTS");
}

void ain_rate() {
  volmik::bench::SimProcess sim({{"COM1", "sios"}});
  if (!sim.error().empty()) {
    std::printf("| AIN(1) on a Sios | %s | |\n", sim.error().c_str());
    return;
  }
  setenv("VOLMIK_PORTS", sim.port_map().c_str(), 1);
  if (INITSIOS(1) != 1) {
    std::printf("COM1 did not open\n");
    return;
  }
  const int n = 1000;
  int missed = 0;
  auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) missed += AIN(1) < 0;
  const double s = ms_since(t0) / 1000;
  CLOSECOM();
  unsetenv("VOLMIK_PORTS");
  // One command byte (2 ms pause inside SENDE) and one answer; at 19200 baud, 8N2, both
  // frames take 1.15 ms together, within the pause, so the pause sets the floor.
  std::printf(
      "| AIN(1) on a Sios at 19200 baud | %.1f round trips/s | floor 500/s: %.1f %% of it"
      " (%d unanswered) |\n",
      n / s, 100.0 * (n / s) / 500.0, missed);
}

}  // namespace

int main() {
  std::printf("| measure | result | |\n|---|---|---|\n");
  for (int ports : {0, 1, 2, 4}) findhard(ports);
  ain_rate();
  return 0;
}

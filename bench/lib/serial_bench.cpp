// On-demand figures for the single port: SENDBYTE rate on a pseudo-terminal, DELAY(1)
// overshoot, and the cost of one input read through the export layer.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "support/fake_device.h"
#include "support/pty.h"
#include "volmik.h"

using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// With a 2 ms pause in each SENDBYTE, 2000 calls take at least 4 s; a run of 4.4 s would print
// 454.5 calls/s, 90.9 % of the floor. If the port does not open, it returns before the drain
// thread starts, so there is nothing to join.
void sendbyte_rate() {
  volmik::testing::FakePorts ports;
  volmik::testing::Pty pty;
  ports.map("COM1", pty.slave_path());
  if (OPENCOM("COM1:115200,N,8,1") != 1) return;
  // Drain the master side so the pseudo-terminal never fills.
  std::atomic<bool> stop{false};
  std::thread drain([&] {
    char buf[4096];
    // The 20 ms limit on poll brings the thread back to stop even when no bytes arrive; without it
    // the join could wait forever.
    while (!stop) {
      pollfd p{pty.master(), POLLIN, 0};
      if (poll(&p, 1, 20) > 0) (void)!read(pty.master(), buf, sizeof buf);
    }
  });
  const int n = 2000;
  auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) SENDBYTE(i);
  double s = seconds_since(t0);
  // The time is already taken, so winding down is not measured. The thread uses pty and stop by
  // reference and must be joined before they go out of scope.
  stop = true;
  drain.join();
  CLOSECOM();
  std::printf(
      "| SENDBYTE on a pseudo-terminal | %.1f calls/s | floor 500/s (2 ms pause): %.1f %% of it "
      "|\n",
      n / s, 100.0 * (n / s) / 500.0);
}

void delay_overshoot() {
  std::vector<double> over;
  for (int i = 0; i < 1000; ++i) {
    auto t0 = Clock::now();
    DELAY(1);
    over.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() - 1000.0);
  }
  // Once sorted, the 1000 samples have their median at index 500 and their p99 at 1000 * 99 / 100
  // = 990.
  std::sort(over.begin(), over.end());
  std::printf("| DELAY(1) overshoot | median %.1f us | p99 %.1f us |\n", over[over.size() / 2],
              over[over.size() * 99 / 100]);
}

void dsr_rate() {
  volmik::testing::FakePorts ports;
  auto dev = ports.add("COM1");
  dev->status = 0x20;
  if (OPENCOM("COM1:9600,N,8,1") != 1) return;
  const int n = 5000000;
  int on = 0;
  auto t0 = Clock::now();
  // The sum lets the row show 1 when it equals n, as it does if each call read 1.
  for (int i = 0; i < n; ++i) on += DSR();
  double s = seconds_since(t0);
  CLOSECOM();
  std::printf("| DSR on the fake device | %.2f million calls/s | %.0f ns a call (%d on) |\n",
              n / s / 1e6, s * 1e9 / n, on == n);
}

}  // namespace

int main() {
  std::printf("| measure | result | |\n|---|---|---|\n");
  sendbyte_rate();
  delay_overshoot();
  dsr_rate();
  return 0;
}

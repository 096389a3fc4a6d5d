// On-demand figures for the network back end against the simulator's loop-back plug (volmik-sim
// as its own process, as users run it): the
// cost of an input read, how soon an input follows an output, and the SENDBYTE + READBYTE
// round trip beside its floor and beside pyserial doing the same.
//   bench_rfc2217 [seconds per figure, default 2]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "sim_process.h"
#include "volmik.h"

using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double dsr_rate(double seconds) {
  long calls = 0;
  auto t0 = Clock::now();
  while (seconds_since(t0) < seconds) {
    for (int i = 0; i < 1000; ++i) DSR();
    calls += 1000;
  }
  return calls / seconds_since(t0);
}

struct Latency {
  int trials = 0, first_call = 0, most_calls = 0;
  double median_us = 0, max_us = 0;
};

// After DTR(1) returns, how many DSR calls (and how long) until one reads 1.
Latency dtr_to_dsr(int trials) {
  Latency l;
  std::vector<double> us;
  for (int i = 0; i < trials; ++i) {
    DTR(0);
    while (DSR() != 0) {
    }
    DTR(1);
    auto t0 = Clock::now();
    int calls = 1;
    while (DSR() != 1 && calls < 1000000) ++calls;
    us.push_back(seconds_since(t0) * 1e6);
    l.first_call += calls == 1;
    l.most_calls = std::max(l.most_calls, calls);
  }
  std::sort(us.begin(), us.end());
  l.trials = trials;
  l.median_us = us[us.size() / 2];
  l.max_us = us.back();
  return l;
}

double round_trips(double seconds, long& errors) {
  FLUSHIN();
  long trips = 0;
  errors = 0;
  auto t0 = Clock::now();
  while (seconds_since(t0) < seconds) {
    SENDBYTE(0x55);
    if (READBYTE() == 0x55) {
      ++trips;
    } else {
      ++errors;
    }
  }
  return trips / seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  if (seconds <= 0) seconds = 2.0;
  volmik::bench::SimProcess sim({{"COM1", "loopback"}, {"COM2", "loopback"}});
  if (!sim.error().empty()) {
    std::fprintf(stderr, "bench_rfc2217: %s\n", sim.error().c_str());
    return 1;
  }
  setenv("VOLMIK_PORTS", sim.port_map().c_str(), 1);
  if (OPENCOM("COM1:19200,N,8,1") != 1) {
    std::fprintf(stderr, "bench_rfc2217: cannot open the simulated port\n");
    return 1;
  }
  double dsr = dsr_rate(seconds);
  Latency lat = dtr_to_dsr(200);
  long errors = 0;
  double ours = round_trips(seconds, errors);
  CLOSECOM();

  volmik::bench::Process py({"/usr/bin/python3", VOLMIK_PYSERIAL_ROUNDTRIPS,
                             std::to_string(sim.tcp_port("COM2")), std::to_string(seconds)});
  std::string line = py.read_line(static_cast<int>(seconds * 1000) + 15000);
  double theirs = 0;
  long their_errors = 0;
  if (std::sscanf(line.c_str(), "%lf %ld", &theirs, &their_errors) != 2) theirs = 0;

  // One byte at 19200 baud, 8N1: 10 bits.
  const double byte_ms = 10.0 / 19200 * 1000;
  const double floor_ms = 2.0 + 2 * byte_ms;
  std::printf("| Figure | Result |\n|---|---|\n");
  std::printf("| DSR calls per second | %.0f (%.2f us a call) |\n", dsr, 1e6 / dsr);
  std::printf(
      "| DTR(1) returned to DSR reading 1 | first DSR call read 1 in %d of %d trials;"
      " most calls needed %d; median %.1f us, max %.1f us |\n",
      lat.first_call, lat.trials, lat.most_calls, lat.median_us, lat.max_us);
  std::printf(
      "| SENDBYTE+READBYTE round trips per second, loopback at 19200 baud | %.1f"
      " (%.3f ms a trip, %ld errors) |\n",
      ours, 1000.0 / ours, errors);
  std::printf("| Floor: 2 ms pause + 2 byte times (%.3f ms) | %.1f per second |\n", floor_ms,
              1000.0 / floor_ms);
  // The echo travels while SENDE pauses, so the pause alone bounds the exchange here.
  const double overlap_ms = std::max(2.0, 2 * byte_ms);
  std::printf(
      "| Floor with the pause overlapping the bytes' travel (%.3f ms) | %.1f per second |\n",
      overlap_ms, 1000.0 / overlap_ms);
  if (theirs > 0) {
    std::printf("| pyserial, same exchange and 2 ms pause | %.1f per second (%ld errors) |\n",
                theirs, their_errors);
    std::printf("| Ratio library / pyserial | %.2f |\n", ours / theirs);
  } else {
    std::printf("| pyserial, same exchange and 2 ms pause | did not run (%s) |\n", line.c_str());
  }
  return 0;
}

// On demand, not a test: the pin-test program in a long run against volmik-sim as its own
// process, with the memory of both sampled. The real program runs on its own Xvfb display,
// worked by xdotool: its generator flips DTR every 100 ms and its counter measures DSR, which
// the loop-back plug ties to DTR, so both halves run the whole time. Every 30 s it prints the
// resident memory of both processes, the DTR flips in the simulator's trace since the last
// sample and the trace file's size; at the end it stops both halves by their buttons and checks
// that the program heeded them. SIGINT or SIGTERM ends the run early, with the table.
//   build/bin/bench_vindrel_soak [minutes, default 60]
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench_desktop.h"
#include "sim_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using vindrel::bench::Desktop;
using volmik::bench::resident_kib;
using volmik::bench::SimProcess;

constexpr int kIntervalMs = 100;  // the generator's setting
constexpr int kSampleSeconds = 30;

volatile sig_atomic_t g_stop = 0;

void on_signal(int) {
  g_stop = 1;
}

void sleep_ms(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Sleeps for ms, or less should a signal ask the run to end.
void nap(int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!g_stop && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// The processor time pid has used (user and system), in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return 0;
  // After the name: state, then fields 4 to 13, then utime and stime.
  const char* p = stat.c_str() + name_end + 2;
  char* end = nullptr;
  for (int field = 3; field < 14; ++field) {
    p = std::strchr(p, ' ');
    if (p == nullptr) return 0;
    ++p;
  }
  const double ticks = std::strtod(p, &end);
  const double sys = std::strtod(end, nullptr);
  return (ticks + sys) / double(sysconf(_SC_CLK_TCK));
}

struct Range {
  long start = 0, max = 0, end = 0;
  void add(long kib) {
    if (start == 0) start = kib;
    max = std::max(max, kib);
    end = kib;
  }
};

// The DTR flips from index from on: how many, their mean interval and the longest, in ms.
struct Flips {
  size_t count = 0;
  double mean_ms = NAN, longest_ms = 0;
};

Flips FlipsSince(const std::vector<volmik::bench::SimEvent>& events, size_t from) {
  Flips f;
  if (events.size() <= from) return f;
  f.count = events.size() - from;
  for (size_t i = from + 1; i < events.size(); ++i) {
    f.longest_ms = std::max(f.longest_ms, double(events[i].time_us - events[i - 1].time_us) / 1e3);
  }
  if (f.count > 1) {
    f.mean_ms = double(events.back().time_us - events[from].time_us) / 1e3 / double(f.count - 1);
  }
  return f;
}

const char* YesNo(bool b) {
  return b ? "yes" : "NO";
}

int Fail(const char* what) {
  std::fprintf(stderr, "bench_vindrel_soak: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::atof(argv[1]) : 60;
  if (!(minutes > 0)) return Fail("usage: bench_vindrel_soak [minutes, default 60]");
  const std::string missing = vindrel::bench::missing_tools();
  if (!missing.empty()) return Fail(missing.c_str());
  struct sigaction sa = {};
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  SimProcess sim({{"COM1", "loopback"}}, SimProcess::Trace::on);
  if (!sim.error().empty()) return Fail(sim.error().c_str());
  Desktop desktop(sim);
  if (!desktop.up()) return Fail("the program's window did not appear");
  const pid_t program = desktop.program_pid();
  nap(500);  // the start-up sets the outputs before the window shows; then the first paint
  // The scroll bar to its low end (10 ms), then up by its arrow to the setting.
  if (!desktop.Wheel(4, 400) ||
      !desktop.Click(vindrel::bench::kRightArrowX, vindrel::bench::kScrollY, kIntervalMs - 10)) {
    return Fail("xdotool could not set the generator");
  }
  const size_t before = sim.events("COM1", "dtr").size();
  if (!desktop.Click(vindrel::bench::kStartX, vindrel::bench::kStartY) ||
      !desktop.Click(vindrel::bench::kCounterX, vindrel::bench::kCounterY)) {
    return Fail("xdotool could not click Start");
  }
  nap(3000);
  // A mean far off the setting says the window was not where expected.
  const Flips first = FlipsSince(sim.events("COM1", "dtr"), before);
  if (first.count < 10 || std::fabs(first.mean_ms - kIntervalMs) > 0.05 * kIntervalMs) {
    std::fprintf(stderr, "bench_vindrel_soak: %zu flips, mean %.1f ms\n", first.count,
                 first.mean_ms);
    return Fail("the generator did not run at its setting");
  }

  Range program_kib, sim_kib;
  const auto t0 = Clock::now();
  const auto end = t0 + std::chrono::milliseconds(static_cast<int64_t>(minutes * 60000));
  size_t mark = sim.events("COM1", "dtr").size();
  const size_t start_mark = mark;
  double cpu = cpu_seconds(program);
  auto last = t0;
  double longest_ms = 0;
  bool ended = false;
  std::printf("%7s %12s %15s %6s %8s %8s %11s %9s %12s\n", "seconds", "vindrel KiB",
              "volmik-sim KiB", "flips", "expected", "mean ms", "longest ms", "trace KiB",
              "vindrel CPU");
  for (auto next = t0;; next += std::chrono::seconds(kSampleSeconds)) {
    nap(int(std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count()));
    const auto now = Clock::now();
    program_kib.add(resident_kib(program));
    sim_kib.add(resident_kib(sim.pid()));
    const auto events = sim.events("COM1", "dtr");
    const Flips f = FlipsSince(events, mark > 0 ? mark - 1 : 0);  // gaps from the last flip seen
    const size_t flips = events.size() - mark;
    mark = events.size();
    longest_ms = std::max(longest_ms, f.longest_ms);
    const double dt = std::chrono::duration<double>(now - last).count();
    const double cpu_now = cpu_seconds(program);
    std::error_code ignored;
    const auto trace_bytes = std::filesystem::file_size(sim.trace_file(), ignored);
    std::printf("%7.0f %12ld %15ld %6zu %8.0f %8.3f %11.3f %9.0f %11.0f%%\n",
                std::chrono::duration<double>(now - t0).count(), program_kib.end, sim_kib.end,
                flips, dt * 1000 / kIntervalMs, f.mean_ms, f.longest_ms, double(trace_bytes) / 1024,
                dt > 0 ? (cpu_now - cpu) / dt * 100 : 0);
    std::fflush(stdout);
    cpu = cpu_now;
    last = now;
    ended = !desktop.running();
    if (ended || g_stop || now >= end) break;
  }
  const double seconds = std::chrono::duration<double>(last - t0).count();
  const size_t seen = mark - start_mark;
  const double expected = seconds * 1000 / kIntervalMs;

  // Stop by the buttons: the counter's loop ends (the processor falls idle), then the flips.
  // These waits run in full, an early end of the run included.
  bool counter_stopped = false, generator_stopped = false;
  if (!ended) {
    desktop.Click(vindrel::bench::kCounterX, vindrel::bench::kCounterY);
    sleep_ms(1000);
    const double c0 = cpu_seconds(program);
    sleep_ms(2000);
    counter_stopped = (cpu_seconds(program) - c0) / 2 < 0.5;
    desktop.Click(vindrel::bench::kStartX, vindrel::bench::kStartY);
    sleep_ms(kIntervalMs + 500);  // a flip under way when Stop came
    const size_t n0 = sim.events("COM1", "dtr").size();
    sleep_ms(10 * kIntervalMs);
    generator_stopped = sim.events("COM1", "dtr").size() == n0;
  }
  const bool listed = !ended && desktop.window_listed();
  const bool running = desktop.running();
  const double off = expected > 0 ? (double(seen) - expected) / expected * 100 : 0;
  std::printf("\nsoak of vindrel: %.0f s, generator %d ms, counter on DSR (loop-back plug)\n",
              seconds, kIntervalMs);
  std::printf("%-12s %10s %10s %10s\n", "RSS KiB", "start", "max", "end");
  std::printf("%-12s %10ld %10ld %10ld\n", "vindrel", program_kib.start, program_kib.max,
              program_kib.end);
  std::printf("%-12s %10ld %10ld %10ld\n", "volmik-sim", sim_kib.start, sim_kib.max, sim_kib.end);
  std::printf("DTR flips: %zu seen, %.0f expected (%+.2f %%), longest gap %.3f ms\n", seen,
              expected, off, longest_ms);
  std::error_code ignored;
  std::printf("trace file: %.0f KiB\n",
              double(std::filesystem::file_size(sim.trace_file(), ignored)) / 1024);
  std::printf(
      "answers: running %s, window listed %s, counter stopped by its Stop %s, generator "
      "stopped by its Stop %s\n",
      YesNo(running), YesNo(listed), YesNo(counter_stopped), YesNo(generator_stopped));
  std::fflush(stdout);
  const bool answers = running && listed && counter_stopped && generator_stopped;
  return answers && std::fabs(off) <= 2 ? 0 : 1;
}

// On demand, not a test: the pin-test program against volmik-sim as its own process.
//   vindrel_bench [counter] [generator]
// The counter is the window in this process, its readings taken from its state record, against a
// square wave whose edges the setup fixes. The generator is the real program on Xvfb, driven by
// xdotool, its flips timed by the simulator's trace of DTR; beside it, over the same time and at
// the same interval, a precise QTimer in this process (what a window timer alone gives) and a
// bare loop that sleeps to absolute times on the monotonic clock (the floor the machine sets).
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <QEventLoop>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "bench_desktop.h"
#include "library.h"
#include "support/app_test.h"
#include "vindrel_window.h"

using vindrel::VindrelWindow;
using vindrel::bench::Desktop;
using vindrel::bench::kRightArrowX;
using vindrel::bench::kScrollY;
using vindrel::bench::kStartX;
using vindrel::bench::kStartY;
using volmik::bench::SimProcess;
using Clock = std::chrono::steady_clock;

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? NAN : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Worst(const std::vector<double>& v) {
  double w = 0;
  for (double x : v) w = std::fabs(x) > std::fabs(w) ? x : w;
  return w;
}

double Quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return NAN;
  const size_t i = size_t(std::ceil(q * double(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}

struct Scatter {
  double mean = 0, sd = 0, p99 = 0;
};

Scatter Of(const std::vector<double>& gaps) {
  Scatter s;
  for (double g : gaps) s.mean += g;
  s.mean /= double(gaps.size());
  double var = 0;
  for (double g : gaps) var += (g - s.mean) * (g - s.mean);
  s.sd = gaps.size() > 1 ? std::sqrt(var / double(gaps.size() - 1)) : 0;
  s.p99 = Quantile(gaps, 0.99);
  return s;
}

void Counter(int half_ms, int periods) {
  const std::string device =
      "squarewave,high=" + std::to_string(half_ms) + ",low=" + std::to_string(half_ms);
  SimProcess sim({{"COM1", device}});
  QVERIFY2(sim.error().empty(), sim.error().c_str());
  qputenv("VOLMIK_PORTS", QByteArray::fromStdString(sim.port_map()));
  VindrelWindow w;
  w.Load();
  // The wave's high and low times are exact on the simulator's clock, so each reading's error
  // is what the counter measured minus the setup.
  std::vector<double> high, low, freq;
  const double truth_hz = 1000.0 / (2.0 * half_ms);
  QObject::connect(&w, &VindrelWindow::measured, [&] {
    if (w.Command4->text() != QLatin1String("Stop")) return;  // readings cut short by Stop
    const double rate = double(w.TicksPerSecond);
    high.push_back(double(w.FallTicks - w.RiseTicks) / rate * 1000 - half_ms);
    low.push_back(double(w.NextRiseTicks - w.FallTicks) / rate * 1000 - half_ms);
    freq.push_back(rate / double(w.NextRiseTicks - w.RiseTicks) - truth_hz);
    if (int(high.size()) == periods) QTest::mouseClick(w.Command4, Qt::LeftButton);
  });
  const uint64_t polls0 = w.polls();
  const auto t0 = Clock::now();
  QTest::mouseClick(w.Command4, Qt::LeftButton);  // returns after the last period
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const double rate = double(w.polls() - polls0) / seconds;
  vindrel::volmik::CLOSECOM();  // before the simulator goes
  // An edge is seen at the first poll after it arrives: one poll's time is the floor.
  std::printf(
      "counter  half-period %5d ms  %2d periods  %8.0f polls/s (floor %.1f us)  "
      "high err median %+.3f worst %+.3f ms  low err median %+.3f worst %+.3f ms  "
      "freq err median %+.4f worst %+.4f Hz\n",
      half_ms, periods, rate, 1e6 / rate, Median(high), Worst(high), Median(low), Worst(low),
      Median(freq), Worst(freq));
  std::fflush(stdout);
}

// Runs the event loop until done() holds (looked at every 20 ms) or timeout_ms passes.
bool RunUntil(const std::function<bool()>& done, int timeout_ms) {
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (done()) loop.quit();
  });
  QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
  poll.start();
  loop.exec();
  return done();
}

// The intervals of a loop that sleeps to absolute times interval_ms apart, count of them.
std::vector<double> BareSleeps(int interval_ms, int count) {
  std::vector<double> gaps;
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  double last = NAN;
  for (int i = 0; i <= count; ++i) {
    next.tv_nsec += long(interval_ms) * 1000000L;
    next.tv_sec += next.tv_nsec / 1000000000L;
    next.tv_nsec %= 1000000000L;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double ms = double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    if (i > 0) gaps.push_back(ms - last);
    last = ms;
  }
  return gaps;
}

// Starts the program's generator at its current setting, times flips intervals from the trace
// and as many of a precise QTimer and of a bare sleeping loop in this process meanwhile, and
// stops the generator.
void Generator(Desktop& desktop, const SimProcess& sim, int interval_ms, int flips) {
  const size_t mark = sim.events("COM1", "dtr").size();
  std::vector<double> bare_gaps;
  std::thread bare([&] { bare_gaps = BareSleeps(interval_ms, flips); });
  std::vector<Clock::time_point> ticks;
  QTimer floor;
  floor.setTimerType(Qt::PreciseTimer);
  floor.setInterval(interval_ms);
  QObject::connect(&floor, &QTimer::timeout, [&] {
    ticks.push_back(Clock::now());
    if (int(ticks.size()) > flips) floor.stop();
  });
  QVERIFY(desktop.Click(kStartX, kStartY));
  ticks.push_back(Clock::now());
  floor.start();
  const bool done = RunUntil(
      [&] { return sim.events("COM1", "dtr").size() >= mark + flips + 1 && !floor.isActive(); },
      (flips + 1) * interval_ms * 3 + 20000);
  bare.join();
  QVERIFY(desktop.Click(kStartX, kStartY));  // Stop
  QVERIFY2(done, "the generator did not flip DTR as often as asked");
  QTest::qWait(interval_ms + 300);  // a flip under way when Stop came
  const auto events = sim.events("COM1", "dtr");
  std::vector<double> gaps, floor_gaps;
  for (size_t i = mark + 1; i <= mark + size_t(flips); ++i) {
    gaps.push_back(double(events[i].time_us - events[i - 1].time_us) / 1000.0);
  }
  for (size_t i = 2; i < ticks.size(); ++i) {
    floor_gaps.push_back(
        std::chrono::duration<double, std::milli>(ticks[i] - ticks[i - 1]).count());
  }
  const Scatter g = Of(gaps), f = Of(floor_gaps), b = Of(bare_gaps);
  std::printf(
      "generator setting %5d ms  %3zu intervals  mean %9.3f ms (%+.3f)  sd %.3f ms  "
      "p99 %9.3f ms (%+.3f)  | Qt precise timer: mean %9.3f ms  sd %.3f ms  p99 %9.3f ms  "
      "| bare clock_nanosleep floor: sd %.3f ms  p99 %9.3f ms\n",
      interval_ms, gaps.size(), g.mean, g.mean - interval_ms, g.sd, g.p99, g.p99 - interval_ms,
      f.mean, f.sd, f.p99, b.sd, b.p99);
  // The setting is made by mouse; a mean far off it says the window was not where expected.
  if (std::fabs(g.mean - interval_ms) > 0.05 * interval_ms) {
    std::printf("generator: the mean is far from %d ms: the setting did not take\n", interval_ms);
  }
  std::fflush(stdout);
}

}  // namespace

class Bench : public QObject {
  Q_OBJECT

 private slots:
  void counter() {
    Counter(10, 20);
    Counter(100, 20);
    Counter(1000, 5);  // each measured period takes two, so 20 would take 80 s
  }
  void generator() {
    const std::string missing = vindrel::bench::missing_tools();
    if (!missing.empty()) QSKIP(missing.c_str());
    SimProcess sim({{"COM1", "loopback"}}, SimProcess::Trace::on);
    QVERIFY2(sim.error().empty(), sim.error().c_str());
    Desktop desktop(sim);
    QVERIFY2(desktop.up(), "the program's window did not appear");
    // The window is shown once the start-up has set the outputs; then the first paint.
    QTest::qWait(500);
    // The scroll bar (a step a wheel notch or an arrow click): to its low end, up by its arrow,
    // to its high end.
    QVERIFY(desktop.Wheel(4, 400));
    Generator(desktop, sim, 10, 200);
    QVERIFY(desktop.Click(kRightArrowX, kScrollY, 90));
    Generator(desktop, sim, 100, 50);
    QVERIFY(desktop.Wheel(5, 2100));
    Generator(desktop, sim, 2000, 8);
    QVERIFY2(desktop.running(), "the program ended during the run");
  }
};

VINDREL_TEST_MAIN(Bench)
#include "vindrel_bench.moc"

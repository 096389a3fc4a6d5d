// On demand, not a test: the frequency counter's poll rate and its errors against a square
// wave on DSR, and the pulse generator's flip intervals, both over the simulator in-process.
//   vindrel_bench [counter] [generator]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <QTest>
#include <QTimer>

#include "support/app_test.h"
#include "support/sim_rig.h"
#include "vindrel_window.h"

using vindrel::VindrelWindow;
using vindrel::test::SimRig;

namespace {

// Takes its own copy to sort. An even count averages the middle two, and an empty list gives NAN.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? NAN : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Returns the value farthest from zero with its sign kept: -3 out of {1, -3, 2}. An empty list
// gives 0.
double Worst(const std::vector<double>& v) {
  double w = 0;
  for (double x : v) w = std::fabs(x) > std::fabs(w) ? x : w;
  return w;
}

double Quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return NAN;
  // Nearest rank, counted from zero: for q 0.99 and 50 values, 49.5 rounds up to 50, so index 49,
  // the largest, is taken.
  const size_t i = size_t(std::ceil(q * double(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}

// Measures a wave of known timing: with half_ms 10 both halves last 10 ms and the true frequency
// is 1000 / 20 = 50 Hz. Errors are reading minus truth, so a positive one reads too long or too
// high.
void Counter(int half_ms, int periods) {
  const std::string device =
      "squarewave,high=" + std::to_string(half_ms) + ",low=" + std::to_string(half_ms);
  SimRig rig({{"COM1", device}});
  VindrelWindow w;
  w.Load();
  std::vector<double> high, low, freq;
  const double truth_hz = 1000.0 / (2.0 * half_ms);
  QObject::connect(&w, &VindrelWindow::measured, [&] {
    if (w.Command4->text() != QLatin1String("Stop")) return;  // readings cut short by Stop
    const double rate = double(w.TicksPerSecond);
    high.push_back(double(w.FallTicks - w.RiseTicks) / rate * 1000 - half_ms);
    low.push_back(double(w.NextRiseTicks - w.FallTicks) / rate * 1000 - half_ms);
    freq.push_back(rate / double(w.NextRiseTicks - w.RiseTicks) - truth_hz);
    // The click that stops the counter has to come from inside this slot, because the click that
    // starts it below has not returned yet.
    if (int(high.size()) == periods) QTest::mouseClick(w.Command4, Qt::LeftButton);
  });
  const uint64_t polls0 = w.polls();
  const auto t0 = std::chrono::steady_clock::now();
  QTest::mouseClick(w.Command4, Qt::LeftButton);  // returns after the last period
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The rate covers the whole run from click to return, including any wait before the first full
  // period.
  const double rate = double(w.polls() - polls0) / seconds;
  std::printf(
      "counter  half-period %5d ms  %2d periods  %8.0f polls/s  "
      "high err median %+.3f worst %+.3f ms  low err median %+.3f worst %+.3f ms  "
      "freq err median %+.4f worst %+.4f Hz\n",
      half_ms, periods, rate, Median(high), Worst(high), Median(low), Worst(low), Median(freq),
      Worst(freq));
  std::fflush(stdout);
}

void Generator(int interval_ms, int flips) {
  SimRig rig({{"COM1", "loopback"}});
  VindrelWindow w;
  w.Load();
  w.HScroll1->setValue(interval_ms);
  // Clears away DTR changes from the start-up, which would otherwise add a false first interval.
  rig.sim().clear_trace();
  QTest::mouseClick(w.Command5, Qt::LeftButton);
  while (int(rig.Events("COM1", {"dtr"}).size()) < flips + 1) QTest::qWait(5);
  QTest::mouseClick(w.Command5, Qt::LeftButton);
  // flips + 1 events bound flips intervals. The list is read again after the stop, so it may hold
  // a few more, and the divisions below use the real count.
  const auto events = rig.Events("COM1", {"dtr"});
  std::vector<double> gaps;
  for (size_t i = 1; i < events.size(); ++i) {
    gaps.push_back(double(events[i].time_us - events[i - 1].time_us) / 1000.0);
  }
  double mean = 0;
  for (double g : gaps) mean += g;
  mean /= double(gaps.size());
  double var = 0;
  for (double g : gaps) var += (g - mean) * (g - mean);
  // Divides by one less than the count, as for a sample; a single interval has no spread and gives
  // 0.
  const double sd = gaps.size() > 1 ? std::sqrt(var / double(gaps.size() - 1)) : 0;
  std::printf(
      "generator setting %5d ms  %3zu intervals  mean %9.3f ms (%+.3f)  sd %.3f ms  "
      "p99 %9.3f ms (%+.3f)\n",
      interval_ms, gaps.size(), mean, mean - interval_ms, sd, Quantile(gaps, 0.99),
      Quantile(gaps, 0.99) - interval_ms);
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
    // Fewer flips are asked for as the interval grows, which keeps the runs short: about 2 s, 5 s
    // and 16 s at the nominal settings.
    Generator(10, 200);
    Generator(100, 50);
    Generator(2000, 8);
  }
};

VINDREL_TEST_MAIN(Bench)
#include "bench.moc"

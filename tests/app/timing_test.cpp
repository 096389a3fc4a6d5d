// The frequency counter and the pulse generator against the simulator. Their bounds are wide:
// the machines are shared; real figures come from the benchmark.
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <QTimer>

#include "support/app_test.h"
#include "support/sim_rig.h"
#include "vindrel_window.h"

using vindrel::VindrelWindow;
using vindrel::test::SimRig;

namespace {

// Runs the counter (its Start click returns only when the run has ended) while watch is asked
// every few ms, from inside the run, whether to click Stop; Stop is clicked after limit_ms in
// any case. Returns how long the Start click took.
qint64 RunCounter(VindrelWindow& w, const std::function<bool()>& watch, int limit_ms) {
  QTimer watcher;
  watcher.setInterval(5);
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    if (w.Command4->text() == QLatin1String("Stop") && watch()) {
      watcher.stop();
      QTest::mouseClick(w.Command4, Qt::LeftButton);
    }
  });
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, [&] {
    watcher.stop();
    if (w.Command4->text() == QLatin1String("Stop")) QTest::mouseClick(w.Command4, Qt::LeftButton);
  });
  watcher.start();
  limit.start(limit_ms);
  QElapsedTimer took;
  took.start();
  QTest::mouseClick(w.Command4, Qt::LeftButton);
  return took.elapsed();
}

struct Shown {
  int high, low;
  double freq;
};

// "High :  12 ms" CR LF "Low  :  7 ms" CR LF "Freq :  50", exactly in this form.
std::optional<Shown> Parse(const QString& text) {
  static const QRegularExpression form(QStringLiteral(
      "^High :  (\\d+) ms\\r\\nLow  :  (\\d+) ms\\r\\nFreq :  (\\d+(?:\\.\\d{1,2})?)$"));
  const auto m = form.match(text);
  if (!m.hasMatch()) return std::nullopt;
  return Shown{m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toDouble()};
}

const QString kWaiting = QStringLiteral("Warte auf 1.Impuls\r\noder STOP");

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The high and low times and periods of the DSR edges the simulator sent.
struct Wave {
  std::vector<double> high_ms, low_ms, period_ms;
};
Wave SentWave(const std::vector<vindrel::test::TraceEvent>& edges) {
  Wave w;
  for (size_t i = 1; i < edges.size(); ++i) {
    const double ms = (edges[i].time_us - edges[i - 1].time_us) / 1000.0;
    (edges[i - 1].value == 1 ? w.high_ms : w.low_ms).push_back(ms);
    if (i >= 2 && edges[i].value == 1) {
      w.period_ms.push_back((edges[i].time_us - edges[i - 2].time_us) / 1000.0);
    }
  }
  return w;
}

}  // namespace

class TimingTest : public QObject {
  Q_OBJECT

 private slots:
  void counterMeasuresSquareWave() {
    // Ten times slower than a 50 Hz wave of 12.4 and 7.6 ms: the counter polls, and a busy
    // machine takes its turn from it for some milliseconds now and then.
    SimRig rig({{"COM1", "squarewave,high=124.4,low=75.6"}});
    VindrelWindow w;
    w.Load();
    const int input_loads = w.Image7->Loads();
    bool monitor_ran = false;
    QStringList shown;
    std::vector<double> rise_gaps_ms;
    int64_t last_rise = 0;
    connect(&w, &VindrelWindow::measured, [&] {
      if (w.Command4->text() != QLatin1String("Stop")) return;  // cut short by the Stop
      shown << w.Text1->text();
      if (last_rise != 0) rise_gaps_ms.push_back((w.RiseTicks - last_rise) / 1e6);
      last_rise = w.RiseTicks;
    });
    RunCounter(
        w,
        [&] {
          monitor_ran = monitor_ran || w.Timer1->isActive();
          return shown.size() >= 5;
        },
        15000);
    QVERIFY2(!monitor_ran, "the monitor must be off while the counter runs");
    QCOMPARE(w.Image7->Loads(), input_loads);
    QVERIFY(shown.size() >= 5);
    // Each text in its exact form; the values, whose edges carry the machine's noise, by median.
    std::vector<double> high, low, freq;
    for (const QString& text : shown) {
      const auto r = Parse(text);
      QVERIFY2(r.has_value(), qPrintable(text));
      high.push_back(r->high);
      low.push_back(r->low);
      freq.push_back(r->freq);
    }
    // The counter is judged by the edges the simulator sent (later than the nominal ones on a
    // loaded machine), shown as whole ms cut down; a few ms either way are the machine's.
    const Wave sent = SentWave(rig.Events("COM1", {"dsr"}));
    QVERIFY(sent.high_ms.size() >= 5);
    const double sent_high = Median(sent.high_ms), sent_low = Median(sent.low_ms),
                 sent_period = Median(sent.period_ms);
    const QString context = QStringLiteral("sent %1 / %2 / %3 ms; shown ")
                                .arg(sent_high)
                                .arg(sent_low)
                                .arg(sent_period) +
                            shown.join(" / ").replace(QStringLiteral("\r\n"), " | ");
    QVERIFY2(std::abs(Median(high) - std::floor(sent_high)) <= 8, qPrintable(context));
    QVERIFY2(std::abs(Median(low) - std::floor(sent_low)) <= 8, qPrintable(context));
    QVERIFY2(std::abs(Median(freq) - 1000 / sent_period) < 0.05 * 1000 / sent_period,
             qPrintable(context));
    // Every second period is measured: rising edges two periods apart.
    QVERIFY2(std::abs(Median(rise_gaps_ms) - 2 * sent_period) < 20,
             qPrintable(QString::number(Median(rise_gaps_ms)) + "; " + context));
    // Stopped: box emptied, caption back, monitor on again.
    QCOMPARE(w.Text1->text(), QString());
    QCOMPARE(w.Command4->text(), QStringLiteral("Start"));
    QVERIFY(w.Timer1->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(w.Image7->Loads() > input_loads, 2000);
  }

  void stopWhileWaiting() {
    SimRig rig({{"COM1", "loopback"}});  // DTR off after the start-up, so DSR stays off
    VindrelWindow w;
    w.Load();
    bool saw_waiting = false;
    const qint64 took = RunCounter(
        w,
        [&] {
          saw_waiting = w.Text1->text() == kWaiting;
          return saw_waiting;
        },
        15000);
    QVERIFY(saw_waiting);
    QVERIFY2(took < 10000, "Stop must end the run at once");
    QCOMPARE(w.Text1->text(), QString());
    QCOMPARE(w.Command4->text(), QStringLiteral("Start"));
    QVERIFY(w.Timer1->isActive());
  }

  // Closing the window ends a run, which otherwise would keep polling after the window is gone,
  // and with it the program's event loop.
  void closeWhileCounting() {
    SimRig rig({{"COM1", "loopback"}});  // DSR stays off: the run waits for ever
    VindrelWindow w;
    w.Load();
    bool run_ended = false;
    QTimer::singleShot(0, &w, [&] {
      QTest::mouseClick(w.Command4, Qt::LeftButton);
      run_ended = true;
    });
    QTimer::singleShot(300, &w, [&] { w.close(); });
    QTimer limit;  // only for a failing program: without it the test would hang
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, [&] {
      w.Command4->setText(QStringLiteral("Start"));
      QCoreApplication::exit(2);
    });
    limit.start(15000);
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(run_ended);
    QVERIFY(!w.isVisible());
  }

  void generatorAt100ms() {
    SimRig rig({{"COM1", "loopback"}});
    VindrelWindow w;
    w.Load();
    QTest::qWait(300);
    const int input_loads = w.Image7->Loads();
    rig.sim().clear_trace();
    QTest::mouseClick(w.Command5, Qt::LeftButton);
    QCOMPARE(w.Command5->text(), QStringLiteral("Stop"));
    QVERIFY(!w.Timer1->isActive());
    QCOMPARE(w.PulseInterval, 100);
    // The scroll bar changes the box at once, the rate only at the next Start.
    w.HScroll1->setValue(2000);
    QCOMPARE(w.Text2->text(), QStringLiteral(" 2000 ms"));
    w.HScroll1->setValue(10);
    QCOMPARE(w.Text2->text(), QStringLiteral(" 10 ms"));
    QCOMPARE(w.PulseInterval, 100);

    QTest::qWait(1250);
    auto flips = rig.Events("COM1", {"dtr"});
    QVERIFY2(flips.size() >= 6, qPrintable(QString::number(flips.size())));
    std::vector<double> gaps;
    for (size_t i = 1; i < flips.size(); ++i) {
      QCOMPARE(flips[i].value, 1 - flips[i - 1].value);  // each flip inverts DTR
      gaps.push_back((flips[i].time_us - flips[i - 1].time_us) / 1000.0);
    }
    // The rate is the timer's: never faster, and no more flips than 1250 ms hold. A loaded
    // machine only makes the flips later and fewer, so that side is not judged.
    QVERIFY2(Median(gaps) > 85, qPrintable(QString::number(Median(gaps))));
    QVERIFY2(flips.size() <= 14, qPrintable(QString::number(flips.size())));
    QCOMPARE(int(w.DtrState), flips.back().value);
    QCOMPARE(w.Image1->Picture(), QLatin1String(w.DtrState ? "Ledron.bmp" : "Ledroff.bmp"));
    QCOMPARE(w.Image2->Picture(), QLatin1String(w.DtrState ? "Ledgoff.bmp" : "Ledgon.bmp"));
    QCOMPARE(w.Image7->Loads(), input_loads);  // the input lamps stand still

    // One click inverts the phase: the next tick goes back to the level before the click.
    const int16_t before = w.DtrState;
    QTest::mouseClick(w.Command1, Qt::LeftButton);
    QCOMPARE(w.DtrState, int16_t(1 - before));
    const size_t seen = rig.Events("COM1", {"dtr"}).size();
    QTRY_VERIFY_WITH_TIMEOUT(rig.Events("COM1", {"dtr"}).size() > seen, 3000);
    QCOMPARE(rig.Events("COM1", {"dtr"})[seen].value, int(before));

    QTest::mouseClick(w.Command5, Qt::LeftButton);
    QCOMPARE(w.Command5->text(), QStringLiteral("Start"));
    QVERIFY(!w.Timer2->isActive());
    QVERIFY(w.Timer1->isActive());
    // Stop leaves DTR where the last flip put it; the monitor brings DSR up to date.
    const char* dsr = w.DtrState ? "Ledron.bmp" : "Ledroff.bmp";
    QTRY_COMPARE_WITH_TIMEOUT(w.Image7->Picture(), QLatin1String(dsr), 2000);
  }

  // The timer wakes shortly before each flip and the flip waits for its time on the clock, so
  // the flips keep the clock's schedule rather than the timer's scatter. One tick of ten that
  // waited a millisecond shows it; a loaded machine may make the others late. A window held
  // up for more than an interval starts the schedule afresh, without a burst of flips.
  void generatorWaitsForEachFlipOnTheClock() {
    SimRig rig({{"COM1", "loopback"}});
    VindrelWindow w;
    w.Load();
    // The window's own handler of the tick, between two probes of the test. The event loop
    // runs as the program's does (QTest::qWait sleeps between its looks at the events).
    QObject::disconnect(w.Timer2, &QTimer::timeout, nullptr, nullptr);
    std::vector<double> waited_ms;
    QElapsedTimer took;
    QEventLoop loop;
    connect(w.Timer2, &QTimer::timeout, &w, [&] {
      took.start();
      w.Timer2_Timer();
      waited_ms.push_back(double(took.nsecsElapsed()) / 1e6);
      if (waited_ms.size() == 4) {
        QTimer::singleShot(0, &w, [] { QThread::msleep(350); });  // the window held up
      }
      if (waited_ms.size() == 10) loop.quit();
    });
    rig.sim().clear_trace();
    QTest::mouseClick(w.Command5, Qt::LeftButton);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);  // only for a failing program
    loop.exec();
    QTest::mouseClick(w.Command5, Qt::LeftButton);
    QCOMPARE(waited_ms.size(), size_t(10));
    QString all;
    for (double ms : waited_ms) all += QString::number(ms, 'f', 3) + QLatin1Char(' ');
    QVERIFY2(*std::max_element(waited_ms.begin(), waited_ms.end()) >= 1.0,
             qPrintable(QStringLiteral("no tick came before its flip: ") + all));
    const auto flips = rig.Events("COM1", {"dtr"});
    QVERIFY(flips.size() >= 10);
    for (size_t i = 1; i < flips.size(); ++i) {
      const double gap = (flips[i].time_us - flips[i - 1].time_us) / 1000.0;
      QVERIFY2(gap >= 25, qPrintable(QStringLiteral("flips %1 ms apart").arg(gap)));
    }
  }

  // DTR is wired to DSR: the counter measures the generator.
  void counterMeasuresGenerator() {
    SimRig rig({{"COM1", "loopback"}});
    VindrelWindow w;
    w.Load();
    QTest::mouseClick(w.Command5, Qt::LeftButton);
    QString shown;
    RunCounter(
        w,
        [&] {
          shown = w.Text1->text();
          return shown.contains(QStringLiteral("Freq"));
        },
        20000);
    QTest::mouseClick(w.Command5, Qt::LeftButton);
    const auto r = Parse(shown);
    QVERIFY2(r.has_value(), qPrintable(shown));
    QVERIFY2(r->high >= 70 && r->high <= 140, qPrintable(shown));
    QVERIFY2(r->low >= 70 && r->low <= 140, qPrintable(shown));
    QVERIFY2(r->freq > 3.5 && r->freq < 6.5, qPrintable(shown));
  }
};

VINDREL_TEST_MAIN(TimingTest)
#include "timing_test.moc"

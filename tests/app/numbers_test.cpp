// NumberText and the frequency counter's arithmetic: four decimals, ties to even, CR LF texts.
#include <cmath>
#include <limits>
#include <optional>

#include <QTest>

#include "numbers.h"
#include "support/app_test.h"

using vindrel::Fixed4;

// Fixed4 holds a count of ten-thousandths in raw, so 52.6 is 526000. The tests take the number
// texts and the rounding first, then the counter's whole path from edge readings to the box's
// text.
class NumbersTest : public QObject {
  Q_OBJECT

 private slots:
  void numberText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // The rows call NumberText while the table is built, so one test function serves its int64_t,
    // double and Fixed4 forms. Zero and above get a blank where the minus sign would stand.
    QTest::newRow("whole") << vindrel::NumberText(int64_t{100}) << " 100";
    QTest::newRow("zero") << vindrel::NumberText(int64_t{0}) << " 0";
    QTest::newRow("negative whole") << vindrel::NumberText(int64_t{-2000}) << "-2000";
    // This value has no positive counterpart in int64_t, so dropping the sign by negating it would
    // overflow.
    QTest::newRow("int64 min") << vindrel::NumberText(std::numeric_limits<int64_t>::min())
                               << "-9223372036854775808";
    QTest::newRow("double fraction") << vindrel::NumberText(52.6) << " 52.6";
    QTest::newRow("double whole") << vindrel::NumberText(12.0) << " 12";
    QTest::newRow("double negative") << vindrel::NumberText(-52.6) << "-52.6";
    QTest::newRow("double below one") << vindrel::NumberText(0.25) << " 0.25";
    QTest::newRow("double above minus one") << vindrel::NumberText(-0.5) << "-0.5";
    QTest::newRow("double minus zero") << vindrel::NumberText(-0.0) << " 0";
    QTest::newRow("double large, no exponent")
        << vindrel::NumberText(1e20) << " 100000000000000000000";
    QTest::newRow("fixed fraction") << vindrel::NumberText(Fixed4{526000}) << " 52.6";
    QTest::newRow("fixed whole") << vindrel::NumberText(Fixed4{500000}) << " 50";
    QTest::newRow("fixed smallest") << vindrel::NumberText(Fixed4{1}) << " 0.0001";
    // In integer division -2500 / 10000 is 0, which loses the sign, so the whole part alone cannot
    // supply the minus.
    QTest::newRow("fixed below one, negative") << vindrel::NumberText(Fixed4{-2500}) << "-0.25";
    QTest::newRow("fixed negative") << vindrel::NumberText(Fixed4{-521200}) << "-52.12";
  }
  void numberText() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
  }

  void rounding_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<qint64>("raw");  // expected, x 10000
    // With 4 decimals the second rounding has nothing left to do, so these two rows test ToFixed4:
    // 0.00005 is half a unit and goes to the even 0.
    QTest::newRow("4 decimals rounds up") << 6.99996 << 4 << qint64(70000);
    QTest::newRow("4 decimals, tie to even down") << 0.00005 << 4 << qint64(0);
    // 52.125 becomes raw 521250, or 5212.5 hundredths, a tie that goes to the even 5212, hence
    // 521200. 52.135 has no exact double, but its raw 521350 is an exact tie and goes up to 5214.
    QTest::newRow("2 decimals, tie to even down") << 52.125 << 2 << qint64(521200);
    QTest::newRow("2 decimals, tie to even up") << 52.135 << 2 << qint64(521400);
    QTest::newRow("2 decimals, negative tie") << -52.125 << 2 << qint64(-521200);
    QTest::newRow("2 decimals, negative tie up") << -52.135 << 2 << qint64(-521400);
    QTest::newRow("2 decimals, above the tie") << 52.1251 << 2 << qint64(521300);
    QTest::newRow("0 decimals, 2.5 to 2") << 2.5 << 0 << qint64(20000);
    QTest::newRow("0 decimals, 3.5 to 4") << 3.5 << 0 << qint64(40000);
  }
  void rounding() {
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(qint64, raw);
    const std::optional<Fixed4> fixed = vindrel::ToFixed4(value);
    QVERIFY(fixed.has_value());
    QCOMPARE(vindrel::RoundHalfEven(*fixed, decimals).raw, raw);
  }

  void outOfRange() {
    QVERIFY(!vindrel::ToFixed4(std::nan("")).has_value());
    QVERIFY(!vindrel::ToFixed4(1e300).has_value());
    QVERIFY(!vindrel::ToFixed4(-std::numeric_limits<double>::infinity()).has_value());
    QCOMPARE(vindrel::FloorWhole(Fixed4{69999}), int64_t{6});
    // Floor goes down, not towards zero: -0.5 gives -1 where integer division would give 0.
    QCOMPARE(vindrel::FloorWhole(Fixed4{-5000}), int64_t{-1});
  }

  // The box's text from three edge readings and the counter's rate.
  void resultText_data() {
    QTest::addColumn<qint64>("rise");
    QTest::addColumn<qint64>("fall");
    QTest::addColumn<qint64>("nextRise");
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<QString>("expected");
    constexpr qint64 ns = 1'000'000'000;
    // The readings are ticks and rate is ticks per second: 12'400'000 ticks at this rate are 12.4
    // ms, cut to 12, and the period of 20'000'000 gives 50 Hz.
    QTest::newRow("12.4 ms on, 7.6 ms off") << qint64(0) << qint64(12'400'000) << qint64(20'000'000)
                                            << ns << "High :  12 ms\r\nLow  :  7 ms\r\nFreq :  50";
    // The low time is rounded to 4 decimals before it is cut to whole ms; the high time is not.
    QTest::newRow("6.99996 ms each") << qint64(5) << qint64(5 + 6'999'960) << qint64(5 + 13'999'920)
                                     << ns << "High :  6 ms\r\nLow  :  7 ms\r\nFreq :  71.43";
    // These ticks and rates make exact ties: 417 / 8 is 52.125 and goes to 52.12, while 10427 /
    // 200 in the next row is 52.135 and goes to 52.14. The high time here is 4 / 417 s, about 9.59
    // ms, cut to 9.
    QTest::newRow("52.125 Hz") << qint64(0) << qint64(4) << qint64(8) << qint64(417)
                               << "High :  9 ms\r\nLow  :  9 ms\r\nFreq :  52.12";
    QTest::newRow("52.135 Hz") << qint64(0) << qint64(100) << qint64(200) << qint64(10427)
                               << "High :  9 ms\r\nLow  :  9 ms\r\nFreq :  52.14";
    QTest::newRow("slowest wave") << qint64(0) << qint64(2 * ns) << qint64(4 * ns) << ns
                                  << "High :  2000 ms\r\nLow  :  2000 ms\r\nFreq :  0.25";
  }
  void resultText() {
    QFETCH(qint64, rise);
    QFETCH(qint64, fall);
    QFETCH(qint64, nextRise);
    QFETCH(qint64, rate);
    QFETCH(QString, expected);
    const auto m = vindrel::Measure(rise, fall, nextRise, rate);
    // An empty result must stop the test here, before the value is taken out of it.
    QVERIFY(m.has_value());
    QCOMPARE(vindrel::ResultText(*m), expected);
  }

  void noValueWithoutDivision() {
    QVERIFY(!vindrel::Measure(7, 9, 7, 1000).has_value());  // equal readings bound the period
    QVERIFY(!vindrel::Measure(0, 5, 10, 0).has_value());    // a rate of 0
  }
};

VINDREL_TEST_MAIN(NumbersTest)
#include "numbers_test.moc"

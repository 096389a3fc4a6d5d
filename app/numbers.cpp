/*
 * Does the counter's arithmetic and turns numbers into text. Measure converts three tick readings
 * into times and a frequency, with the low time and the frequency held as Fixed4; HighText,
 * LowText and FreqText then reduce them to the precision shown. Fixed4 values are rounded in
 * integers, so ties are exact, and the NumberText forms share Signed for the sign column.
 */
#include "numbers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace vindrel {

namespace {

constexpr int64_t kScale = 10000;

uint64_t Magnitude(int64_t v) {
  // Subtracting in unsigned arithmetic also works for the smallest int64_t, whose plain negation
  // would overflow.
  return v < 0 ? uint64_t{0} - uint64_t(v) : uint64_t(v);
}

QString Signed(bool negative, const QString& digits) {
  return (negative ? QStringLiteral("-") : QStringLiteral(" ")) + digits;
}

}  // namespace

std::optional<Fixed4> ToFixed4(double v) {
  // The default rounding mode rounds ties to even.
  const double scaled = std::nearbyint(v * double(kScale));
  // 2^63 is exact as a double; everything below it fits.
  constexpr double kLimit = 9223372036854775808.0;
  // Tested before the cast, because converting a double outside the range of int64_t is undefined.
  // -2^63 itself fits, hence the strict test below.
  if (!std::isfinite(scaled) || scaled >= kLimit || scaled < -kLimit) return std::nullopt;
  return Fixed4{int64_t(scaled)};
}

Fixed4 RoundHalfEven(Fixed4 v, int decimals) {
  static constexpr std::array<int64_t, 5> kUnit = {10000, 1000, 100, 10, 1};
  const int64_t unit = kUnit[std::clamp(decimals, 0, 4)];
  if (unit == 1) return v;
  int64_t q = v.raw / unit;  // towards zero
  const int64_t r = v.raw % unit;
  const uint64_t twice = Magnitude(r) * 2;
  // With 2 decimals the unit is 100. Raw 12350 gives q 123 and a tie; 123 is odd, so the result is
  // 12400. Raw 12450 ties on the even 124 and also gives 12400.
  if (twice > uint64_t(unit) || (twice == uint64_t(unit) && q % 2 != 0)) q += v.raw < 0 ? -1 : 1;
  return Fixed4{q * unit};
}

int64_t FloorWhole(Fixed4 v) {
  int64_t q = v.raw / kScale;
  // Division truncates towards zero: raw -5000 gives 0, and the negative remainder takes it to -1.
  if (v.raw % kScale < 0) --q;
  return q;
}

QString NumberText(int64_t v) {
  return Signed(v < 0, QString::number(Magnitude(v)));
}

QString NumberText(double v) {
  // Negative zero equals zero, so it gets no minus either.
  if (v == 0 || std::isnan(v)) return NumberText(int64_t{0});
  std::array<char, 400> buf{};
  // Shortest text that reads back as the same double, never in exponent form.
  const auto res =
      std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(v), std::chars_format::fixed);
  return Signed(v < 0, QString::fromLatin1(buf.data(), int(res.ptr - buf.data())));
}

QString NumberText(Fixed4 v) {
  const uint64_t m = Magnitude(v.raw);
  QString text = QString::number(m / kScale);
  uint64_t frac = m % kScale;
  if (frac != 0) {
    // Leading zeros count: raw 10500 leaves 500, padded to 0500 and trimmed to 05, so the text is
    // 1.05.
    QString digits = QString::number(frac).rightJustified(4, QLatin1Char('0'));
    while (digits.endsWith(QLatin1Char('0'))) digits.chop(1);
    text += QLatin1Char('.') + digits;
  }
  return Signed(v.raw < 0, text);
}

std::optional<Measurement> Measure(int64_t rise, int64_t fall, int64_t next_rise,
                                   int64_t ticks_per_second) {
  if (ticks_per_second == 0 || next_rise == rise) return std::nullopt;
  const double rate = double(ticks_per_second);
  Measurement m;
  // At 1,000,000,000 ticks a second, readings 0, 2,500,000 and 10,000,000 give 2.5 ms high, 7.5 ms
  // low, a period of 10 ms and 100 Hz.
  m.high_ms = double(fall - rise) / rate * 1000;
  const auto low = ToFixed4(double(next_rise - fall) / rate * 1000);
  m.period_ms = double(next_rise - rise) / rate * 1000;
  const auto freq = ToFixed4(1 / (m.period_ms / 1000));
  if (!low || !freq || !std::isfinite(m.high_ms)) return std::nullopt;
  m.low_ms = *low;
  m.frequency_hz = *freq;
  return m;
}

QString HighText(const Measurement& m) {
  return QStringLiteral("High : ") + NumberText(std::floor(m.high_ms)) + QStringLiteral(" ms\r\n");
}

QString LowText(const Measurement& m) {
  return QStringLiteral("Low  : ") + NumberText(FloorWhole(m.low_ms)) + QStringLiteral(" ms\r\n");
}

QString FreqText(const Measurement& m) {
  return QStringLiteral("Freq : ") + NumberText(RoundHalfEven(m.frequency_hz, 2));
}

QString ResultText(const Measurement& m) {
  return HighText(m) + LowText(m) + FreqText(m);
}

}  // namespace vindrel

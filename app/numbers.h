// How the program turns numbers into text, and the counter's arithmetic on its readings.
#pragma once

#include <cstdint>
#include <optional>

#include <QString>

namespace vindrel {

// A number with four decimals, held as value x 10000 (the counter's low time and frequency).
struct Fixed4 {
  int64_t raw = 0;
  bool operator==(const Fixed4&) const = default;
};

// v rounded to four decimals, ties to even; nothing when v is not finite or out of range.
std::optional<Fixed4> ToFixed4(double v);
// v rounded to the given number of decimals (0 to 4), ties to even.
Fixed4 RoundHalfEven(Fixed4 v, int decimals);
// The largest whole number not above v.
int64_t FloorWhole(Fixed4 v);

// A blank in place of a plus sign (a minus for negatives), then the digits; "." as decimal
// separator, no trailing zeros, no grouping, a "0" before the point for values below 1.
QString NumberText(int64_t v);
QString NumberText(double v);
QString NumberText(Fixed4 v);

struct Measurement {
  double high_ms = 0;    // rise to fall
  Fixed4 low_ms;         // fall to next rise
  double period_ms = 0;  // rise to next rise
  Fixed4 frequency_hz;
};

// The results of one period from its three edge readings; nothing when the readings give no
// value (a rate of 0, equal readings bounding the period, or a result out of range).
std::optional<Measurement> Measure(int64_t rise, int64_t fall, int64_t next_rise,
                                   int64_t ticks_per_second);
// The three pieces of the counter's box, in the order they are appended, and all three.
QString HighText(const Measurement& m);
QString LowText(const Measurement& m);
QString FreqText(const Measurement& m);
QString ResultText(const Measurement& m);

}  // namespace vindrel

// The kind-0 inputs and RC at chosen clock readings, through the clock seam.
#include <gtest/gtest.h>

#include <functional>

#include "interface/interface.h"
#include "platform/clock.h"
#include "state.h"
#include "test_seams.h"
#include "volmik.h"

using volmik::platform::clock_ms;
using volmik::platform::shift_clock_for_tests;

namespace {

// Runs f while the clock reads exactly `reading` (retrying when a tick falls inside).
int32_t at_clock(uint32_t reading, const std::function<int32_t()>& f) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    shift_clock_for_tests(0);
    shift_clock_for_tests(reading - clock_ms());
    const uint32_t before = clock_ms();
    const int32_t value = f();
    if (before == reading && clock_ms() == reading) return value;
  }
  ADD_FAILURE() << "the clock never held still for one call";
  return INT32_MIN;
}

class Simulation : public ::testing::Test {
 protected:
  void SetUp() override {
    CLOSECOM();
    volmik::reset_state_for_tests();
  }
  void TearDown() override { volmik::reset_state_for_tests(); }
};

TEST_F(Simulation, ChannelsFollowTheClockTruncatedTowardZero) {
  volmik::g.T0 = 777777;  // the raw clock counts, not the stopwatch
  struct Case {
    uint32_t ms;
    int32_t ch[4];
  };
  // 253.9999999 (channel 1 at 10 s) and 126.98 (channel 4 at 30 s) show truncation.
  for (Case c : {Case{0, {127, 254, 127, 254}}, Case{10000, {253, 119, 253, 127}},
                 Case{12345, {245, 72, 241, 81}}, Case{30000, {0, 150, 2, 126}},
                 Case{4294967295u, {139, 205, 27, 253}}}) {
    for (int32_t channel = 1; channel <= 4; ++channel) {
      EXPECT_EQ(at_clock(c.ms, [&] { return AIN(channel); }), c.ch[channel - 1])
          << "channel " << channel << " at " << c.ms << " ms";
    }
    EXPECT_EQ(at_clock(c.ms, [] { return DIN(); }), c.ch[0]) << "DIN is channel 1";
  }
}

TEST_F(Simulation, OtherChannelsGiveMinusOneAndDoutGivesOne) {
  for (int32_t channel : {0, 5, -1, INT32_MIN, INT32_MAX}) EXPECT_EQ(AIN(channel), -1);
  EXPECT_EQ(DOUT(5), 1);
  EXPECT_EQ(AOUT(1, 5), 0);
  EXPECT_EQ(REGEIN(1), -1);
}

TEST_F(Simulation, EveryValueLiesWithinZeroTo254) {
  int32_t low = 255, high = -1;
  for (uint32_t ms = 0; ms < 90000; ms += 3) {
    for (int32_t channel = 1; channel <= 4; ++channel) {
      const int32_t v = volmik::simulated_channel(channel, ms);
      low = std::min(low, v);
      high = std::max(high, v);
    }
  }
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 254);
}

TEST_F(Simulation, RcDischargesOnTheStopwatch) {
  struct Case {
    uint32_t elapsed_ms;
    int32_t value;
  };
  for (Case c : {Case{0, 255}, Case{1, 254}, Case{1000, 93}, Case{3000, 12}, Case{5541, 1},
                 Case{5542, 0}, Case{60000, 0}, Case{2147483648u, 0}}) {
    // Origin at an arbitrary reading near the wrap, so RC must work from TIMEREAD.
    shift_clock_for_tests(0);
    shift_clock_for_tests(4294960000u - clock_ms());
    const uint32_t origin = static_cast<uint32_t>(TIMEINIT());
    EXPECT_EQ(at_clock(origin + c.elapsed_ms, [] { return RC(); }), c.value)
        << c.elapsed_ms << " ms";
  }
}

}  // namespace

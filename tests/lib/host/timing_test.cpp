// Millisecond waits and the stopwatch, with the clock seam for the wrap-around cases.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "state.h"
#include "test_seams.h"
#include "volmik.h"

using volmik::platform::clock_ms;
using volmik::platform::shift_clock_for_tests;

namespace {

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Shifts the clock so that it reads about `reading` now.
void clock_reads(uint32_t reading) {
  shift_clock_for_tests(0);
  shift_clock_for_tests(reading - clock_ms());
}

class Timing : public ::testing::Test {
 protected:
  void SetUp() override { volmik::reset_state_for_tests(); }
  void TearDown() override { volmik::reset_state_for_tests(); }
};

TEST_F(Timing, DelayWaitsAtLeastItsTimeAndReturnsTheEndingReading) {
  for (int32_t ms : {0, 1, 2, 100}) {
    uint32_t start = clock_ms();
    auto t0 = std::chrono::steady_clock::now();
    auto end = static_cast<uint32_t>(DELAY(ms));
    double waited = ms_since(t0);
    EXPECT_GE(waited, ms) << ms;
    // Only a wait far too long is the code's; a busy machine may wake it late.
    EXPECT_LT(waited, ms + 1000.0) << ms;
    EXPECT_GE(end - start, static_cast<uint32_t>(ms)) << ms;
  }
}

TEST_F(Timing, DelayWhoseEndWrapsReturnsAtOnce) {
  clock_reads(0xFFFFFFFFu - 20);
  auto t0 = std::chrono::steady_clock::now();
  DELAY(1000);  // end wraps to a small number the reading already exceeds
  DELAY(-5);    // a wait above 2^31 ms from a signed caller
  DELAY(INT32_MIN);
  EXPECT_LT(ms_since(t0), 100.0);
}

TEST_F(Timing, DelayEndsWhenTheClockPassesTheWrapPointUnseen) {
  // The wait's end lies just before the wrap point, and the clock is next read beyond it
  // (a thread kept off the processor there). Should the wait not end, the clock is put back
  // at its end after 3 s and the check below fails.
  uint32_t offset = 0;
  auto reads = [&](uint32_t reading) {
    offset += reading - clock_ms();
    shift_clock_for_tests(offset);
  };
  reads(0xFFFFFFFFu - 300);
  std::atomic<bool> done{false};
  std::thread jump([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    reads(100);
    for (int i = 0; i < 300 && !done; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done) reads(0xFFFFFFFFu - 140);
  });
  auto t0 = std::chrono::steady_clock::now();
  DELAY(150);
  done = true;
  double waited = ms_since(t0);
  jump.join();
  EXPECT_GE(waited, 150.0);
  EXPECT_LT(waited, 1500.0);
}

TEST_F(Timing, StopwatchCountsFromTheLatestTimeInit) {
  clock_reads(123456);
  EXPECT_NEAR(TIMEREAD(), 123456, 50) << "before any TIMEINIT it counts from the clock's zero";
  EXPECT_NEAR(TIME(), 123.456, 0.05);
  int32_t t0 = TIMEINIT();
  EXPECT_EQ(static_cast<uint32_t>(t0), volmik::g.T0);
  EXPECT_LE(TIMEREAD(), 5);
  DELAY(250);
  EXPECT_NEAR(TIMEREAD(), 250, 40);
  EXPECT_NEAR(TIME(), 0.25, 0.04);
}

TEST_F(Timing, StopwatchSurvivesTheClockWrapping) {
  clock_reads(0xFFFFFFFFu - 999);
  TIMEINIT();
  clock_reads(1000);  // 2000 ms later, across the wrap
  EXPECT_NEAR(TIMEREAD(), 2000, 50);
  EXPECT_NEAR(TIME(), 2.0, 0.05);
}

TEST_F(Timing, LongSpansReadNegativeAsIntegersButPositiveAsSeconds) {
  clock_reads(0);
  TIMEINIT();
  clock_reads(3000000000u);
  EXPECT_LT(TIMEREAD(), 0);
  EXPECT_NEAR(TIME(), 3000000.0, 1.0);
}

// The waits of the back ends: no end is -1 for poll, a passed end 0, and what is left is
// rounded up, so that a poll never wakes before the end and spins.
TEST(Deadline, GivesPollItsWait) {
  using volmik::platform::Deadline;
  using volmik::platform::monotonic_ns;
  EXPECT_EQ(Deadline().poll_ms(), -1);
  EXPECT_FALSE(Deadline().ns_left());
  const Deadline passed = Deadline::at_ns(monotonic_ns() - 1);
  EXPECT_EQ(passed.poll_ms(), 0);
  EXPECT_EQ(passed.ns_left(), 0u);

  const Deadline far = Deadline::after_ms(60000);
  EXPECT_GT(far.poll_ms(), 59000);
  EXPECT_LE(far.poll_ms(), 60000);
  // Rounded up: a wait never ends before the deadline does.
  EXPECT_GE(uint64_t(far.poll_ms()) * 1'000'000, far.ns_left().value());
  const Deadline near = Deadline::at_ns(monotonic_ns() + 500'000);
  const int near_ms = near.poll_ms();
  if (near.ns_left().value() > 0) {
    EXPECT_EQ(near_ms, 1);  // not yet passed when polled
  }

  EXPECT_EQ(Deadline().earlier(far).poll_ms(), far.poll_ms());
  EXPECT_EQ(far.earlier(Deadline()).poll_ms(), far.poll_ms());
  EXPECT_EQ(far.earlier(passed).poll_ms(), 0);
  EXPECT_EQ(passed.earlier(far).poll_ms(), 0);
}

}  // namespace

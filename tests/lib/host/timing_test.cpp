// Millisecond waits and the stopwatch, with the clock seam for the wrap-around cases; the
// caller's own signals during a wait.
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "host/host.h"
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

TEST_F(Timing, WaitsWhoseEndPassesTheWrapLastTheirLength) {
  // The caller's wait and the library's own pause after a byte alike.
  const struct {
    const char* what;
    uint32_t ms;
    void (*wait)(uint32_t);
  } cases[] = {
      {"DELAY", 100, [](uint32_t ms) { DELAY(static_cast<int32_t>(ms)); }},
      {"the pause after a byte", 2, volmik::PAUSE},
      {"a pause of the interface protocols", 50, volmik::PAUSE},
  };
  for (const auto& c : cases) {
    clock_reads(0xFFFFFFFFu - c.ms / 2);
    auto t0 = std::chrono::steady_clock::now();
    c.wait(c.ms);
    EXPECT_GE(ms_since(t0), c.ms) << c.what;
  }
  clock_reads(0xFFFFFFFFu - 20);
  const uint32_t start = clock_ms();
  EXPECT_GE(static_cast<uint32_t>(DELAY(100)) - start, 100u) << "the reading that ended it";
}

// Signals that stop the program: only these end a caller's wait early.
volatile sig_atomic_t g_caught = 0;
void count_signal(int) {
  g_caught = g_caught + 1;
}

// The handler while it lives; the one before after.
class Handler {
 public:
  Handler(int sig, int flags) : sig_(sig) {
    struct sigaction sa {};
    sa.sa_handler = count_signal;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, &before_);
    g_caught = 0;
  }
  ~Handler() { sigaction(sig_, &before_, nullptr); }

 private:
  int sig_;
  struct sigaction before_ {};
};

TEST_F(Timing, DelayOfMinusOneWaitsUntilASignalThatStopsTheProgram) {
  // -1 is 49.7 days, wherever the clock stands; each of the four ends it early.
  clock_reads(0xFFFFFFFFu - 5);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    const Handler handler(sig, SA_RESTART);
    std::atomic<bool> done{false};
    std::thread waiter([&] {
      DELAY(-1);
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done) << strsignal(sig);
    if (!done) pthread_kill(waiter.native_handle(), sig);
    waiter.join();
    EXPECT_EQ(g_caught, 1) << strsignal(sig);
  }
}

TEST_F(Timing, DelayTakesItsWholeTimeThroughTheCallersOtherSignals) {
  // A watchdog's SIGALRM every 40 ms, with and without SA_RESTART: its handler runs after the
  // wait, and the wait is not cut short.
  for (int flags : {0, SA_RESTART}) {
    const Handler handler(SIGALRM, flags);
    itimerval every{{0, 40000}, {0, 40000}};
    setitimer(ITIMER_REAL, &every, nullptr);
    auto t0 = std::chrono::steady_clock::now();
    DELAY(300);
    const double waited = ms_since(t0);
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    EXPECT_GE(waited, 300.0) << "flags " << flags;
    EXPECT_GE(g_caught, 1) << "flags " << flags;
  }
}

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

TEST_F(Timing, ThePauseAfterEachByteSleepsMostOfIt) {
  // 250 pauses of 2 ms: their whole length, with the processor kept only for their last part
  // (the bound is generous: the machine may be loaded).
  const double cpu0 = thread_cpu_ms();
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 250; ++i) volmik::PAUSE(2);
  const double waited = ms_since(t0), busy = thread_cpu_ms() - cpu0;
  EXPECT_GE(waited, 500.0);
  EXPECT_LT(busy, 0.5 * waited) << busy << " ms of processor time in " << waited << " ms";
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

// Millisecond waiting and the stopwatch, all on the library's millisecond clock.
#include "host/host.h"
#include "platform/clock.h"
#include "state.h"
#include "volmik.h"

namespace volmik {

namespace {

constexpr uint32_t kSpinMs = 2;

// Waits ms on the clock; a signal whose handler ran ends the wait early where the caller
// asks for that.
uint32_t wait_ms(uint32_t wait, bool signal_ends_it) {
  const uint32_t start = platform::clock_ms();
  const uint32_t end = start + wait;
  // The millisecond clock alone would end a wait up to 1 ms early (the start reading may lie
  // just before a tick), so an unwrapped wait also runs its full length on the fine clock.
  const bool wrapped = end < start;
  const uint64_t fine_end = platform::monotonic_ns() + static_cast<uint64_t>(wait) * 1000000u;
  // The coarse part sleeps, the last part spins, as a sleep may wake late.
  const uint64_t sleep_end = fine_end - static_cast<uint64_t>(kSpinMs) * 1000000u;
  if (!wrapped && wait > kSpinMs) {
    if (signal_ends_it) {
      // A signal that comes just before the sleep waits for it rather than being missed.
      const platform::SignalsHeldOff held;
      if (!held.sleep_until_ns(sleep_end)) return platform::clock_ms();
    } else {
      while (!platform::sleep_until_ns(sleep_end)) {
      }
    }
  }
  // A reading below the start of an unwrapped wait means the clock passed the wrap point
  // (and the end) between two readings: the wait is over, not 49 days away.
  uint32_t now;
  do {
    now = platform::clock_ms();
  } while ((now < end && (wrapped || now >= start)) ||
           (!wrapped && platform::monotonic_ns() < fine_end));
  return now;
}

}  // namespace

void PAUSE(uint32_t ms) {
  wait_ms(ms, false);
}

}  // namespace volmik

using namespace volmik;

extern "C" {

// The caller's wait ends early once a signal handler has run (Python then raises
// KeyboardInterrupt).
int32_t DELAY(int32_t ms) {
  return static_cast<int32_t>(wait_ms(static_cast<uint32_t>(ms), true));
}

int32_t TIMEINIT() {
  g.T0 = platform::clock_ms();
  return static_cast<int32_t>(g.T0);
}

int32_t TIMEREAD() {
  return static_cast<int32_t>(platform::clock_ms() - g.T0);
}

double TIME() {
  return static_cast<double>(platform::clock_ms() - g.T0) * 0.001;
}

}  // extern "C"

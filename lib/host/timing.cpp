// Millisecond waiting and the stopwatch, all on the library's millisecond clock.
#include "host/host.h"
#include "platform/clock.h"
#include "state.h"
#include "volmik.h"

namespace volmik {

namespace {

constexpr uint64_t kNsPerMs = 1000000;
// The last stretch of a wait spins, as a sleep may wake late (a bare clock_nanosleep wakes up
// to about 0.1 ms late with the usual timer slack): the pause after each byte sleeps 90 % of
// its 2 ms and still ends on time.
constexpr uint64_t kSpinNs = 200000;

// Waits ms on the clock, also across the wrap of the millisecond clock; with stoppable, a
// signal that stops the program ends the wait early.
uint32_t wait_ms(uint32_t wait, bool stoppable) {
  const uint32_t start = platform::clock_ms();
  const uint64_t fine_end = platform::monotonic_ns() + wait * kNsPerMs;
  if (wait * kNsPerMs > kSpinNs) {
    const uint64_t sleep_end = fine_end - kSpinNs;
    if (stoppable) {
      const platform::SignalsHeldOff held;
      if (!held.sleep_until_ns(sleep_end)) return platform::clock_ms();
    } else {
      while (!platform::sleep_until_ns(sleep_end)) {
      }
    }
  }
  // The wait ends on the fine clock, and the millisecond clock must have moved on by the wait
  // too (on Windows it is another clock). Its readings are summed step by step, so that its
  // wrap neither ends a wait early nor lengthens it.
  uint64_t elapsed = 0;
  uint32_t last = start, now;
  do {
    now = platform::clock_ms();
    elapsed += static_cast<uint32_t>(now - last);
    last = now;
  } while (elapsed < wait || platform::monotonic_ns() < fine_end);
  return now;
}

}  // namespace

void PAUSE(uint32_t ms) {
  wait_ms(ms, false);
}

}  // namespace volmik

using namespace volmik;

extern "C" {

// The caller's wait, taken as unsigned (-1 is 49.7 days); a signal that stops the program ends
// it early (Python then raises KeyboardInterrupt), the caller's other handlers run after it.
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

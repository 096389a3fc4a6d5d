// Keyboard polling: the key status table is read and cleared before the pump runs, so a key
// that reaches the table in this call's pump is reported by the next call.
#include "host/host.h"
#include "platform/clock.h"
#include "platform/keyboard/keys.h"
#include "state.h"
#include "volmik.h"

namespace volmik {

namespace {

constexpr uint16_t kPumpInterval = 10;       // ms
constexpr uint64_t kTastePauseNs = 1000000;  // between two looks of TASTE

// Codes never read and never cleared: the mouse buttons left and right, the common Shift
// code, and the three lock keys.
constexpr uint8_t kKeptCodes[] = {1, 2, 16, 20, 144, 145};

bool kept(int code) {
  for (uint8_t k : kKeptCodes) {
    if (k == code) return true;
  }
  return false;
}

// Clears every watched code; true when one of them was hit.
bool clear_watched() {
  platform::read_key_table(per_thread.KEYS);
  bool hit = false;
  for (int code = 0; code < 256; ++code) {
    if (kept(code)) continue;
    hit = hit || per_thread.KEYS[code] != 0;
    per_thread.KEYS[code] = 0;
  }
  platform::write_key_table(per_thread.KEYS);
  return hit;
}

uint16_t tick() {
  return static_cast<uint16_t>(platform::tick_count());
}

int32_t pump(platform::PumpScope scope) {
  if (static_cast<uint16_t>(tick() - g.PUMPTICK) < kPumpInterval) return 0;
  platform::pump_user_events(per_thread.KEYS, scope);
  g.PUMPTICK = tick();
  return 1;
}

}  // namespace

int32_t MSGPUMP() {
  return pump(platform::PumpScope::Full);
}

void KBHIT_AT_ENTRY() {
  clear_watched();
  pump(platform::PumpScope::OpenSourcesOnly);
}

}  // namespace volmik

using namespace volmik;

extern "C" {

int32_t KBHIT() {
  if (g.REFUSED) return 0;
  const bool hit = clear_watched();
  MSGPUMP();
  return hit ? -1 : 0;
}

int32_t KBRESET() {
  if (!g.REFUSED) clear_watched();
  return 0;
}

int32_t TASTE() {
  // A refused process has no keys to wait for. Between the looks a short sleep, which only a
  // signal that stops the program cuts short: then the wait ends without a key (0), so that
  // Python can raise KeyboardInterrupt. Such a signal is held during the looks, so that none
  // is missed; the caller's other handlers run between the looks.
  const platform::SignalsHeldOff held;
  while (!g.REFUSED && KBHIT() == 0) {
    if (!held.sleep_until_ns(platform::monotonic_ns() + kTastePauseNs)) return 0;
    held.run_held();
  }
  return 1;
}

}  // extern "C"

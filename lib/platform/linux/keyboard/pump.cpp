/*
 * Runs the key sources in turn: terminal and display get the key table to mark, and in a full pump
 * the caller's GLib events follow. The scope also decides whether closed sources may be opened.
 */
#include "platform/clock.h"
#include "platform/keyboard/keys.h"
#include "platform/linux/keyboard/sources.h"

namespace volmik::platform {

void read_key_table(KeyTable&) {}
void write_key_table(const KeyTable&) {}

uint32_t tick_count() {
  return clock_ms();
}

void pump_user_events(KeyTable& keys, PumpScope scope) {
  const bool full = scope == PumpScope::Full;
  keys::read_terminal(keys, full);
  keys::read_display(keys, full);
  if (full) keys::dispatch_glib();
}

void release_key_sources() {
  keys::release_terminal();
  keys::release_display();
  keys::release_glib();
}

}  // namespace volmik::platform

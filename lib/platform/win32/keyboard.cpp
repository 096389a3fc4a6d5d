// Keyboard polling on Windows: the system's key status table of the calling thread, and its
// message queue.
#include <windows.h>

#include "platform/keyboard/keys.h"

namespace volmik::platform {

void read_key_table(KeyTable& keys) {
  GetKeyboardState(keys);
}

void write_key_table(const KeyTable& keys) {
  SetKeyboardState(const_cast<BYTE*>(keys));
}

uint32_t tick_count() {
  return GetTickCount();
}

void pump_user_events(KeyTable&, PumpScope scope) {
  // Nothing of the program runs inside the loader: the load and unload routine takes no
  // message from the queue.
  if (scope != PumpScope::Full) return;
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

void release_key_sources() {}

}  // namespace volmik::platform

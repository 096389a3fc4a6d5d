// The individual key sources of the pump.
#pragma once

#include <cstddef>

#include "platform/keyboard/keys.h"

namespace volmik::platform::keys {

// The terminal on stdin, while this process is in its foreground.
void read_terminal(KeyTable& keys, bool may_take);
void release_terminal();
// Marks the key presses in bytes a terminal sent (each key once, escape sequences included).
void mark_terminal_bytes(KeyTable& keys, const uint8_t* bytes, size_t n);

// The X display named by DISPLAY, on a connection of the library's own.
void read_display(KeyTable& keys, bool may_connect);
void release_display();

// The caller's GLib main context, where GLib is loaded already.
void dispatch_glib();
void release_glib();

}  // namespace volmik::platform::keys

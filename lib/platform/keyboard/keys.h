// The key sources behind the library's key status table: the terminal, the X display and,
// for the caller's windows, the GLib main context. Each is read without waiting.
#pragma once

#include <cstdint>

namespace volmik::platform {

// Virtual-key codes the sources report (those with a key of their own; every other key is
// kOtherKey).
namespace vk {
inline constexpr uint8_t kLeftButton = 1, kRightButton = 2, kMiddleButton = 4, kXButton1 = 5,
                         kXButton2 = 6, kBack = 8, kTab = 9, kReturn = 13, kShift = 16,
                         kControl = 17, kMenu = 18, kCapital = 20, kEscape = 27, kSpace = 32,
                         kEnd = 35, kHome = 36, kLeft = 37, kUp = 38, kRight = 39, kDown = 40,
                         kF1 = 112, kNumLock = 144, kScroll = 145, kLeftShift = 160,
                         kRightShift = 161, kLeftControl = 162, kRightControl = 163,
                         kLeftMenu = 164, kRightMenu = 165, kOtherKey = 255;
}

// A key status table: one byte per code, bit 7 while down, bit 0 set by each press (a second
// press before the byte is cleared leaves it set, so that no press is lost).
using KeyTable = uint8_t[256];

inline void mark_press(KeyTable& keys, uint8_t code) {
  keys[code] |= 0x81;
}
inline void mark_release(KeyTable& keys, uint8_t code) {
  keys[code] &= 0x7F;
}

enum class PumpScope {
  // The program's own call: the sources are opened where the process has them, and the
  // caller's GLib events are dispatched.
  Full,
  // The load and unload routine: only sources already open are read, and no event of the
  // caller is dispatched (nothing of the program runs inside the loader).
  OpenSourcesOnly,
};

// The calling thread's key status table is copied into keys, and written back from it. On
// Windows that is the system's table; elsewhere the library keeps its own, keys itself, and
// both do nothing.
void read_key_table(KeyTable& keys);
void write_key_table(const KeyTable& keys);

// The tick count the pump is throttled by, in ms (GetTickCount on Windows, the library's
// millisecond clock elsewhere).
uint32_t tick_count();

// Takes in what the sources have pending, without waiting, and marks each key press in keys.
void pump_user_events(KeyTable& keys, PumpScope scope);

// Closes the sources: the terminal gets its settings back, the display connection is closed.
void release_key_sources();

}  // namespace volmik::platform

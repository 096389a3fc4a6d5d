// Host services of the library: message boxes shown to the user, keyboard polling, pauses.
#pragma once

#include <cstdint>

namespace volmik {

// Shows `text` in a modal information box titled "VOLMIK32.DLL" and waits until it is closed.
// Always returns 1.
int32_t MES(const char* text);

// Lets pending user-interface events run and takes in key presses, at most once every 10 ms
// (by the low 16 bits of the tick count, across their wrap). 1 = pumped, 0 = skipped.
int32_t MSGPUMP();

// KBHIT as the load and unload routine runs it: the table is cleared, and only the key
// sources already open are read (nothing of the program runs inside the loader).
void KBHIT_AT_ENTRY();

// DELAY for the library's own pauses between bytes: the whole pause always, for a signal
// that a handler took (a child's end, a window resize) must not cut short what a device needs.
void PAUSE(uint32_t ms);

}  // namespace volmik

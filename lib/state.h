// The library's global state: one set for the whole library, hidden from callers.
#pragma once

#include <cstdint>

namespace volmik {

extern int32_t COM;         // handle of the single port; 0 = none open
extern int32_t HARD;        // kind of measurement interface; 0 = none (simulated)
extern int32_t READLENGTH;  // bytes STRREAD reads
extern int32_t READTIME;    // read time-out last given to TIMEOUT, in ms
extern int32_t DMCOM[8];    // handles of the indexed ports; 0 = not open
extern int32_t DMOUT[8];    // read time-out last set per index, in ms
extern int32_t DMLEN[8];    // bytes IX_STRREAD reads per index
extern uint32_t T0;         // stopwatch origin, a millisecond clock reading
// The file dialogs' remembered names, one each, zero-terminated; empty at load.
extern char PROGSAVE_NAME[256];
extern char PROGLOAD_NAME[256];

// Keyboard polling: the calling thread's key status table (one byte per virtual-key code,
// bit 7 while down, bit 0 set by a press) and the low 16 bits of the tick count read just
// after the last completed message pump.
extern thread_local uint8_t KEYS[256];
extern uint16_t PUMPTICK;

// True in a process that was refused the library because another process holds it: every
// export then does nothing and gives its no-port result.
extern bool REFUSED;

}  // namespace volmik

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

}  // namespace volmik

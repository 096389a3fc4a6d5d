// The library's global state: one set for the whole library, hidden from callers. Every value
// starts as written here when the library is loaded; `g = {}` puts them all back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ext/routines.h"

namespace volmik {

// What STRREAD and IX_STRREAD read, and the read time-out, before any call sets them.
inline constexpr int32_t kReadLength = 14;
inline constexpr int32_t kReadTimeMs = 30;

inline constexpr int32_t kIndexedPorts = 8;

// One indexed port: its entries of the tables DMCOM, DMOUT and DMLEN.
struct IndexedPort {
  int32_t DMCOM = 0;            // handle; 0 = not open
  int32_t DMOUT = kReadTimeMs;  // read time-out last set, in ms
  int32_t DMLEN = kReadLength;  // bytes IX_STRREAD reads
};

struct State {
  int32_t COM = 0;                   // handle of the single port; 0 = none open
  int32_t HARD = 0;                  // kind of measurement interface; 0 = none (simulated)
  int32_t READLENGTH = kReadLength;  // bytes STRREAD reads
  int32_t READTIME = kReadTimeMs;    // read time-out last given to TIMEOUT, in ms
  IndexedPort ix[kIndexedPorts];     // the indexed ports by index, 0 to 7
  uint32_t T0 = 0;                   // stopwatch origin, a millisecond clock reading
  // The low 16 bits of the tick count read just after the last completed message pump.
  uint16_t PUMPTICK = 0;
  // True in a process that was refused the library because another process holds it: every
  // export then does nothing and gives its no-port result.
  bool REFUSED = false;
  // The file dialogs' remembered names, one each, zero-terminated.
  char PROGSAVE_NAME[256] = {};
  char PROGLOAD_NAME[256] = {};
  // The port ("COM2") where the last FINDHARD found an interface; empty when it found none.
  char last_found[5] = {};
  // Told the progress of a read-back or an upload; none unless a program sets one.
  ext::ProgressHook progress_hook = nullptr;
};

// What each thread has of its own: its key status table (one byte per virtual-key code, bit 7
// while down, bit 0 set by a press).
struct ThreadState {
  uint8_t KEYS[256] = {};
};

extern constinit State g;
extern constinit thread_local ThreadState per_thread;

}  // namespace volmik

// The single port's internal routines, used by every subsystem that talks to a port.
#pragma once

#include <cstdint>

namespace volmik {

// Closes any open port, then opens and configures the port the configuration string names
// by its first four characters. 1 = open and configured; 0 = failure (the port stays open
// when only the settings or time-outs were refused).
int32_t OPEN_COM(const char* config);
// Closes the single port if one is open; COM and HARD become 0 either way.
void CLOSE_COM();
// Sends the low 8 bits of byte, then waits 2 ms. -1 without a port, else non-zero = sent.
int32_t SENDE(int32_t byte);
// One byte as 0 to 255, or -1 (no port, or nothing within the read time-out).
int32_t EMPFANG();

}  // namespace volmik

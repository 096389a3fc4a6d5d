// Host services of the library: message boxes shown to the user.
#pragma once

#include <cstdint>

namespace volmik {

// Shows `text` in a modal information box titled "VOLMIK32.DLL" and waits until it is closed.
// Always returns 1.
int32_t MES(const char* text);

}  // namespace volmik

// The clocks the library reads.
#pragma once

#include <cstdint>

namespace volmik::platform {

// Milliseconds of CLOCK_MONOTONIC, reduced to 32 bits (wraps about every 49.7 days).
uint32_t clock_ms();

// Nanoseconds of CLOCK_MONOTONIC, never shifted; for waits that must not end early.
uint64_t monotonic_ns();

}  // namespace volmik::platform

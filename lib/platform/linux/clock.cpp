// The clocks on Linux: CLOCK_MONOTONIC for both.
#include <ctime>

#include "platform/clock.h"

namespace volmik::platform {

uint64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

uint32_t system_clock_ms() {
  return static_cast<uint32_t>(monotonic_ns() / 1000000u);
}

}  // namespace volmik::platform

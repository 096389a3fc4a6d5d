// The clocks on Linux: CLOCK_MONOTONIC for both.
#include <cerrno>
#include <ctime>

#include "platform/clock.h"

namespace volmik::platform {

uint64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

bool sleep_until_ns(uint64_t end_ns) {
  const timespec end{static_cast<time_t>(end_ns / 1000000000u),
                     static_cast<long>(end_ns % 1000000000u)};
  // An absolute end: a sleep cut short by a handler is not restarted, whatever SA_RESTART says.
  return clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr) != EINTR;
}

uint32_t system_clock_ms() {
  return static_cast<uint32_t>(monotonic_ns() / 1000000u);
}

}  // namespace volmik::platform

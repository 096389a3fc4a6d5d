// The clocks on Windows: the multimedia timer's milliseconds, and the performance counter
// for the fine waits.
#include <windows.h>
// After windows.h, which it needs.
#include <mmsystem.h>

#include "platform/clock.h"

namespace volmik::platform {

uint32_t system_clock_ms() {
  return timeGetTime();
}

// Sleep wakes on the system's timer tick (15.6 ms unless a program changes it, which the
// library never does): the waits stay busy.
bool sleep_until_ns(uint64_t) {
  return true;
}

SignalsHeldOff::SignalsHeldOff() = default;
SignalsHeldOff::~SignalsHeldOff() = default;
bool SignalsHeldOff::sleep_until_ns(uint64_t end_ns) const {
  return platform::sleep_until_ns(end_ns);
}
void SignalsHeldOff::run_held() const {}

uint64_t monotonic_ns() {
  static const uint64_t frequency = [] {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    return static_cast<uint64_t>(f.QuadPart);
  }();
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  const auto ticks = static_cast<uint64_t>(now.QuadPart);
  // In two steps, so that the product cannot overflow.
  return ticks / frequency * 1000000000u + ticks % frequency * 1000000000u / frequency;
}

}  // namespace volmik::platform

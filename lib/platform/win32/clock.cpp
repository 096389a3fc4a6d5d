// The clocks on Windows: the multimedia timer's milliseconds, and the performance counter
// for the fine waits.
#include <windows.h>
// After windows.h, which it needs.
#include <mmsystem.h>

#include <algorithm>

#include "platform/clock.h"

namespace volmik::platform {

uint32_t system_clock_ms() {
  return timeGetTime();
}

// Sleep wakes on the system's timer tick (15.6 ms unless a program changes it, which the
// library never does): it sleeps only up to two ticks before the end, and the wait spins the
// rest, so that short waits stay busy and long ones cost no processor.
bool sleep_until_ns(uint64_t end_ns) {
  constexpr uint64_t kTicksNs = 32000000;
  const uint64_t now = monotonic_ns();
  if (end_ns <= now + kTicksNs) return true;
  // INFINITE is the one value Sleep does not take as a time.
  Sleep(static_cast<DWORD>(std::min<uint64_t>((end_ns - now - kTicksNs) / 1000000u, INFINITE - 1)));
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

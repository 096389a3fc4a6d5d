#include "platform/clock.h"

#include <atomic>
#include <ctime>

#include "test_seams.h"

namespace volmik::platform {

namespace {
std::atomic<uint32_t> g_offset_ms{0};
}

uint64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

uint32_t clock_ms() {
  return static_cast<uint32_t>(monotonic_ns() / 1000000u) + g_offset_ms.load();
}

void shift_clock_for_tests(uint32_t offset_ms) {
  g_offset_ms.store(offset_ms);
}

}  // namespace volmik::platform

/*
 * Adds an atomic offset to the millisecond clock, while deadlines count on the unshifted
 * nanosecond clock, so a shift leaves waits alone.
 */
#include "platform/clock.h"

#include <algorithm>
#include <atomic>
#include <climits>

#include "test_seams.h"

namespace volmik::platform {

namespace {
std::atomic<uint32_t> g_offset_ms{0};
constexpr uint64_t kNsPerMs = 1000000;
}  // namespace

uint32_t clock_ms() {
  return system_clock_ms() + g_offset_ms.load();
}

Deadline Deadline::at_ns(uint64_t end_ns) {
  Deadline d;
  d.end_ns_ = end_ns;
  return d;
}

Deadline Deadline::after_ms(uint64_t ms) {
  return at_ns(monotonic_ns() + ms * kNsPerMs);
}

std::optional<uint64_t> Deadline::ns_left() const {
  if (!end_ns_) return std::nullopt;
  // One reading serves both the test and the subtraction, so the unsigned difference cannot wrap.
  uint64_t now = monotonic_ns();
  return now >= *end_ns_ ? 0 : *end_ns_ - now;
}

int Deadline::poll_ms() const {
  auto left = ns_left();
  if (!left) return -1;
  // 1 ns left gives 1 ms, 1000001 ns give 2, and 0 stays 0.
  uint64_t ms = (*left + kNsPerMs - 1) / kNsPerMs;
  // Without the cap a huge wait could turn negative, which poll takes as endless.
  return static_cast<int>(std::min<uint64_t>(ms, INT_MAX));
}

Deadline Deadline::earlier(const Deadline& other) const {
  if (!end_ns_) return other;
  if (!other.end_ns_) return *this;
  return *end_ns_ <= *other.end_ns_ ? *this : other;
}

void shift_clock_for_tests(uint32_t offset_ms) {
  g_offset_ms.store(offset_ms);
}

}  // namespace volmik::platform

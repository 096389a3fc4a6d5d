/*
 * Turns the time-outs of a transfer into end times on the monotonic clock, then into the
 * milliseconds a poll may still wait. Each poll_ms call measures afresh, so waits shrink as time
 * passes; byte_arrived restarts the interval limit.
 */
#include "platform/serial/device.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "platform/clock.h"

namespace volmik::platform {

namespace {

constexpr uint64_t kNsPerMs = 1000000;

int ms_left(uint64_t end_ns) {
  uint64_t now = monotonic_ns();
  if (now >= end_ns) return 0;
  // Round up so that a poll never wakes before the deadline and spins.
  uint64_t ms = (end_ns - now + kNsPerMs - 1) / kNsPerMs;
  return static_cast<int>(std::min<uint64_t>(ms, INT_MAX));
}

}  // namespace

int move_above_stdio(int fd) {
  if (fd < 0 || fd >= 3) return fd;
  // Takes the lowest free descriptor from 3 up. The original is closed even if this fails, leaving
  // the caller none.
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

ReadWait::ReadWait(const Timeouts& t, uint32_t n) {
  // Widened before multiplying, so 32 bits cannot overflow: 100 bytes at 10 ms plus 200 give 1200
  // ms.
  uint64_t total_ms = static_cast<uint64_t>(t.read_multiplier) * n + t.read_constant;
  if (total_ms > 0) {
    has_total_ = true;
    total_end_ns_ = monotonic_ns() + total_ms * kNsPerMs;
  }
  interval_ns_ = static_cast<uint64_t>(t.read_interval) * kNsPerMs;
}

void ReadWait::byte_arrived() {
  if (interval_ns_ == 0) return;
  interval_running_ = true;
  interval_end_ns_ = monotonic_ns() + interval_ns_;
}

int ReadWait::poll_ms() const {
  int wait = -1;
  if (has_total_) wait = ms_left(total_end_ns_);
  if (interval_running_) {
    int w = ms_left(interval_end_ns_);
    // -1 means no limit and must stay out of the min, where it would beat a real wait.
    wait = wait < 0 ? w : std::min(wait, w);
  }
  return wait;
}

WriteWait::WriteWait(const Timeouts& t, uint32_t n) {
  uint64_t total_ms = static_cast<uint64_t>(t.write_multiplier) * n + t.write_constant;
  if (total_ms > 0) {
    has_end_ = true;
    end_ns_ = monotonic_ns() + total_ms * kNsPerMs;
  }
}

int WriteWait::poll_ms() const {
  return has_end_ ? ms_left(end_ns_) : -1;
}

}  // namespace volmik::platform

/*
 * Moves descriptors clear of the standard streams and turns a call's time-outs and byte count into
 * the deadline it waits by.
 */
#include "platform/serial/device.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace volmik::platform {

int move_above_stdio(int fd) {
  if (fd < 0 || fd >= 3) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  // close may change errno, so the one fcntl left is kept for the caller. The old fd is closed
  // even when the move fails.
  int err = errno;
  close(fd);
  errno = err;
  return moved;
}

namespace {

// The multiplier for each of n bytes plus the constant: none when that comes to 0.
Deadline total_deadline(uint32_t multiplier, uint32_t constant, uint32_t n) {
  // Widened before multiplying, or large values would wrap. 20 bytes at 10 plus 50 give 250 ms.
  uint64_t ms = static_cast<uint64_t>(multiplier) * n + constant;
  return ms > 0 ? Deadline::after_ms(ms) : Deadline();
}

}  // namespace

ReadWait::ReadWait(const Timeouts& t, uint32_t n)
    : total_(total_deadline(t.read_multiplier, t.read_constant, n)),
      interval_ms_(t.read_interval) {}

void ReadWait::byte_arrived() {
  if (interval_ms_ != 0) interval_ = Deadline::after_ms(interval_ms_);
}

Deadline write_deadline(const Timeouts& t, uint32_t n) {
  return total_deadline(t.write_multiplier, t.write_constant, n);
}

}  // namespace volmik::platform

/*
 * Opens a pseudo-terminal master and exchanges raw bytes over it, throwing when it cannot be set
 * up or a write fails. The slave's path is read once the master is granted and unlocked.
 */
#include "support/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

namespace volmik::testing {

Pty::Pty() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  slave_ = ptsname(master_);
}

Pty::~Pty() {
  unplug();
}

void Pty::send(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) throw std::runtime_error("pty write failed");
    done += static_cast<size_t>(n);
  }
}

void Pty::send(const std::string& text) {
  send(std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> Pty::receive(size_t max, int timeout_ms) {
  std::vector<uint8_t> out;
  while (out.size() < max) {
    pollfd p{master_, POLLIN, 0};
    // The timeout starts anew for each piece, so the whole call can take longer than timeout_ms.
    if (poll(&p, 1, timeout_ms) <= 0 || !(p.revents & POLLIN)) break;
    uint8_t buf[256];
    ssize_t n = read(master_, buf, std::min(sizeof buf, max - out.size()));
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

void Pty::unplug() {
  if (master_ >= 0) close(master_);
  // Lets the destructor call unplug() again without closing a descriptor number reused since.
  master_ = -1;
}

}  // namespace volmik::testing

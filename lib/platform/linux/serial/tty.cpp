// The tty back end: a serial device file driven through termios2, so that any baud rate
// the driver supports can be set.
#include <asm/termios.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/serial/ports.h"

// <sys/ioctl.h> clashes with <asm/termbits.h>; ioctl itself is all that is needed from it.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace volmik::platform {

namespace {

LineSettings from_termios(const termios2& t) {
  LineSettings s;
  s.baud = t.c_ospeed;
  switch (t.c_cflag & CSIZE) {
    case CS5:
      s.data_bits = 5;
      break;
    case CS6:
      s.data_bits = 6;
      break;
    case CS7:
      s.data_bits = 7;
      break;
    default:
      s.data_bits = 8;
      break;
  }
  if (!(t.c_cflag & PARENB)) {
    s.parity = Parity::None;
  } else if (t.c_cflag & CMSPAR) {
    s.parity = (t.c_cflag & PARODD) ? Parity::Mark : Parity::Space;
  } else {
    s.parity = (t.c_cflag & PARODD) ? Parity::Odd : Parity::Even;
  }
  if (t.c_cflag & CSTOPB) {
    s.stop_bits = s.data_bits == 5 ? StopBits::OnePointFive : StopBits::Two;
  }
  if (t.c_cflag & CRTSCTS) {
    s.flow = Flow::Hardware;
  } else if (t.c_iflag & (IXON | IXOFF)) {
    s.flow = Flow::XonXoff;
  }
  return s;
}

class TtyDevice final : public SerialDevice {
 public:
  explicit TtyDevice(int fd) : fd_(fd) {}
  ~TtyDevice() override {
    ioctl(fd_, TIOCNXCL);
    close(fd_);  // also drops the flock
  }

  // Raw 8-bit transfer, no flow control, no modem-line handshake; reads never block.
  bool make_raw() {
    termios2 t{};
    if (ioctl(fd_, TCGETS2, &t) != 0) return false;
    t.c_iflag &=
        ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~(CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD;
    // VMIN 1 makes an empty non-blocking read say EAGAIN; with 0 it returns 0, which could
    // not be told apart from a hang-up.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (ioctl(fd_, TCSETS2, &t) != 0) return false;
    settings_ = from_termios(t);
    return true;
  }

  int fd() const override { return fd_; }

  // Linux keeps no error flags to clear: what is left to say is whether the device is there.
  bool clear_errors() override { return !gone(); }

  LineSettings settings() const override { return settings_; }

  bool apply_settings(const LineSettings& s) override {
    termios2 t{};
    if (ioctl(fd_, TCGETS2, &t) != 0) return false;
    // No input rate of its own (CIBAUD 0): the line receives at the rate it sends.
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CBAUD | CIBAUD);
    static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= kSizes[s.data_bits - 5];
    switch (s.parity) {
      case Parity::Even:
        t.c_cflag |= PARENB;
        break;
      case Parity::Odd:
        t.c_cflag |= PARENB | PARODD;
        break;
      case Parity::Mark:
        t.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
      case Parity::Space:
        t.c_cflag |= PARENB | CMSPAR;
        break;
      case Parity::None:
        break;
    }
    // termios has one "more stop bits" flag: 2 stop bits, or 1.5 with 5 data bits.
    if (!stop_bits_fit(s)) return false;
    if (s.stop_bits != StopBits::One) t.c_cflag |= CSTOPB;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cflag &= ~CRTSCTS;
    if (s.flow == Flow::XonXoff) t.c_iflag |= IXON | IXOFF;
    if (s.flow == Flow::Hardware) t.c_cflag |= CRTSCTS;
    t.c_cflag |= BOTHER;
    t.c_ispeed = s.baud;
    t.c_ospeed = s.baud;
    if (ioctl(fd_, TCSETS2, &t) != 0) return false;
    settings_ = s;
    return true;
  }

  bool set_timeouts(const Timeouts& t) override {
    if (gone()) return false;
    timeouts_ = t;
    return true;
  }

  bool set_dtr(bool on) override { return modem_bits(TIOCM_DTR, on); }
  bool set_rts(bool on) override { return modem_bits(TIOCM_RTS, on); }
  bool set_break(bool on) override { return ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) == 0; }

  bool modem_status(uint32_t& bits) override {
    int m = 0;
    if (ioctl(fd_, TIOCMGET, &m) != 0) return false;
    bits = 0;
    if (m & TIOCM_CTS) bits |= kStatusCts;
    if (m & TIOCM_DSR) bits |= kStatusDsr;
    if (m & TIOCM_RI) bits |= kStatusRing;
    if (m & TIOCM_CD) bits |= kStatusRlsd;
    return true;
  }

  bool purge(Buffer b) override {
    return ioctl(fd_, TCFLSH, b == Buffer::Receive ? TCIFLUSH : TCOFLUSH) == 0;
  }

  bool transmit_char(uint8_t byte) override { return write(&byte, 1) == 1; }

  uint32_t read(uint8_t* buffer, uint32_t n) override {
    ReadWait wait(timeouts_, n);
    uint32_t got = 0;
    while (got < n) {
      ssize_t r = ::read(fd_, buffer + got, n - got);
      if (r > 0) {
        got += static_cast<uint32_t>(r);
        wait.byte_arrived();
        continue;
      }
      if (r == 0 || (errno != EAGAIN && errno != EINTR)) break;  // hung up or gone
      if (!wait_for(POLLIN, wait.poll_ms())) break;
    }
    return got;
  }

  uint32_t write(const uint8_t* data, uint32_t n) override {
    Deadline wait = write_deadline(timeouts_, n);
    uint32_t done = 0;
    while (done < n) {
      ssize_t r = ::write(fd_, data + done, n - done);
      if (r > 0) {
        done += static_cast<uint32_t>(r);
        continue;
      }
      if (r < 0 && errno != EAGAIN && errno != EINTR) break;
      if (!wait_for(POLLOUT, wait.poll_ms())) break;
    }
    return done;
  }

 private:
  // A device that has gone (unplugged, its pseudo-terminal's master closed) is hung up: poll
  // reports it at once, and the terminal's own settings can no longer be read.
  bool gone() {
    pollfd p{fd_, 0, 0};
    if (poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return true;
    termios2 t{};
    return ioctl(fd_, TCGETS2, &t) != 0;
  }

  bool modem_bits(int bit, bool on) { return ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0; }

  // Waits for events until ms run out (-1: no limit). False when the time is up or the
  // device reports a hang-up or an error, so that a vanished device ends the transfer.
  bool wait_for(short events, int ms) {
    if (ms == 0) return false;
    pollfd p{fd_, events, 0};
    int r = poll(&p, 1, ms);
    if (r < 0) return errno == EINTR;
    if (r == 0) return false;
    return (p.revents & events) != 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
  }

  int fd_;
  LineSettings settings_;
  Timeouts timeouts_ = kOpenTimeouts;
};

}  // namespace

namespace {
// The exchanges here are byte by byte: a USB adapter that holds received bytes for its latency
// timer stretches each one many times. Asking needs no privilege; a driver or a
// pseudo-terminal that refuses (ENOTTY, EINVAL) keeps what it had, and the open goes on.
void ask_low_latency(int fd) {
  const int saved = errno;
  serial_struct serial{};
  if (ioctl(fd, TIOCGSERIAL, &serial) == 0 && !(serial.flags & ASYNC_LOW_LATENCY)) {
    serial.flags |= ASYNC_LOW_LATENCY;
    ioctl(fd, TIOCSSERIAL, &serial);
  }
  errno = saved;
}
}  // namespace

std::unique_ptr<SerialDevice> open_tty(const std::string& path) {
  // errno from open: ENOENT, EACCES, EBUSY (held under TIOCEXCL).
  int fd = move_above_stdio(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd < 0) return nullptr;
  termios2 probe{};
  int err = 0;
  // flock keeps out every other opener, root included; TIOCEXCL adds the kernel's own guard.
  if (ioctl(fd, TCGETS2, &probe) != 0) {
    err = ENOTTY;
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    err = errno == EWOULDBLOCK ? EBUSY : errno;
  }
  if (err != 0) {
    close(fd);
    errno = err;
    return nullptr;
  }
  ioctl(fd, TIOCEXCL);
  ask_low_latency(fd);
  auto device = std::make_unique<TtyDevice>(fd);
  if (!device->make_raw()) {
    err = errno;
    device.reset();
    errno = err;
    return nullptr;
  }
  return device;
}

}  // namespace volmik::platform

// One serial device, whatever carries it (a tty, a network serial port, a test fake).
#pragma once

#include <cstdint>

#include "platform/clock.h"
#include "protocol/line_settings.h"

namespace volmik::platform {

// A device's line settings are the protocol code's, so that a network port passes them on
// as they are.
using protocol::Flow;
using protocol::LineSettings;
using protocol::Parity;
using protocol::StopBits;

// Read and write time-outs in ms; 0 means "not used", as in the library's time-out record.
struct Timeouts {
  uint32_t read_interval = 0;
  uint32_t read_multiplier = 0;
  uint32_t read_constant = 0;
  uint32_t write_multiplier = 0;
  uint32_t write_constant = 0;
};

// The time-outs every open sets: 200 ms between bytes, 10 ms a byte + 200 ms for a read,
// 10 ms a byte + 20 ms for a write. A device starts with them too, so that a port whose
// configuration was refused (and which keeps the time-outs it had) cannot hang a transfer.
inline constexpr Timeouts kOpenTimeouts{200, 10, 200, 10, 20};

// Bits of the modem status word.
inline constexpr uint32_t kStatusCts = 0x10;
inline constexpr uint32_t kStatusDsr = 0x20;
inline constexpr uint32_t kStatusRing = 0x40;
inline constexpr uint32_t kStatusRlsd = 0x80;

enum class Buffer { Receive, Transmit };

class SerialDevice {
 public:
  virtual ~SerialDevice() = default;

  // A descriptor the device owns for its whole life (3 or above); it serves as the handle.
  virtual int fd() const = 0;

  // Both false, and the time-outs kept, once the device has gone (unplugged, hung up,
  // its connection ended).
  virtual bool clear_errors() = 0;
  virtual bool set_timeouts(const Timeouts& timeouts) = 0;
  virtual LineSettings settings() const = 0;
  virtual bool apply_settings(const LineSettings& settings) = 0;
  virtual bool set_dtr(bool on) = 0;
  virtual bool set_rts(bool on) = 0;
  virtual bool set_break(bool on) = 0;
  // The present input lines as kStatus* bits; false when they cannot be read.
  virtual bool modem_status(uint32_t& bits) = 0;
  virtual bool purge(Buffer buffer) = 0;
  // Sends one byte at once, ahead of anything queued where the carrier allows it.
  virtual bool transmit_char(uint8_t byte) = 0;
  // Reads up to n bytes under the read time-outs; returns how many arrived.
  virtual uint32_t read(uint8_t* buffer, uint32_t n) = 0;
  // Writes n bytes under the write time-outs; returns how many were taken.
  virtual uint32_t write(const uint8_t* data, uint32_t n) = 0;
};

// Moves fd to 3 or above (closing the original), so that a device never takes the place of
// stdin, stdout or stderr should one of them be closed. -1 when it cannot.
int move_above_stdio(int fd);

// The waits of one read of n bytes under the time-outs: the total time-out runs from the
// start, the interval time-out from the latest byte (and only once a byte has come).
class ReadWait {
 public:
  ReadWait(const Timeouts& timeouts, uint32_t n);
  void byte_arrived();
  // Milliseconds a poll may wait now: -1 without limit, 0 when the read is over.
  int poll_ms() const { return total_.earlier(interval_).poll_ms(); }

 private:
  Deadline total_;
  uint32_t interval_ms_ = 0;
  Deadline interval_;  // none until a byte has come
};

// The end of a write of n bytes under the time-outs; none when they set no limit.
Deadline write_deadline(const Timeouts& timeouts, uint32_t n);

}  // namespace volmik::platform

// The port routines used by every subsystem that talks to a port, and the steps the single
// port and the indexed ports share (each step works on the handle it is given).
#pragma once

#include <cstddef>
#include <cstdint>

namespace volmik {

// Closes any open port, then opens and configures the port the configuration string names
// by its first four characters. 1 = open and configured; 0 = failure (the port stays open
// when only the settings or time-outs were refused).
int32_t OPEN_COM(const char* config);
// Closes the single port if one is open; COM and HARD become 0 either way.
void CLOSE_COM();
// Sends the low 8 bits of byte, then waits 2 ms. -1 without a port, else non-zero = sent.
int32_t SENDE(int32_t byte);
// One byte as 0 to 255, or -1 (no port, or nothing within the read time-out).
int32_t EMPFANG();

namespace port_steps {

// Each step that fails leaves errno telling why, and the opens return at once, so that the
// caller finds it there.
// Opens the device named by the string's first four characters for exclusive use; its
// handle, or 0 (also for a null string: EINVAL; in a refused process: EBUSY).
int32_t open_device(const char* config);
// Clears the error flags, reads the port's settings, applies the whole configuration string
// and writes the settings back; false (EINVAL) when the string or the settings were refused.
bool configure(int32_t handle, const char* config);
// The time-outs every open sets; false (EIO: the device has gone) when refused.
bool set_open_timeouts(int32_t handle);
// The lines every open leaves: RTS off, then DTR on.
void switch_open_lines(int32_t handle);
// Read time-out t with the write time-outs of TIMEOUT; false when refused (or no port).
bool set_read_timeout(int32_t handle, int32_t t);
// Clears the error flags, sends the low 8 bits, waits 2 ms: 1 = sent, 0 = refused.
int32_t send_byte(int32_t handle, int32_t byte);
// Clears the error flags and reads one byte: 0 to 255, or -1 when none came in time.
int32_t receive_byte(int32_t handle);
// One write of the text up to its terminator; the number of bytes written.
int32_t send_text(int32_t handle, const char* text);
// One read of as many bytes as the text is long, into the text; the number read.
int32_t receive_text(int32_t handle, char* text);
// Reads count bytes into buffer with read_byte and terminates them; "Fehler" at the start
// on the first byte that does not come.
template <class ReadByte>
void read_fixed(char* buffer, int32_t count, ReadByte read_byte);
// 1 when the status bit mask is set, 0 when not or when the status cannot be read.
int32_t input(int32_t handle, uint32_t mask);

}  // namespace port_steps

template <class ReadByte>
void port_steps::read_fixed(char* buffer, int32_t count, ReadByte read_byte) {
  static constexpr char kError[] = "Fehler";
  for (int32_t i = 0; i < count; ++i) {
    int32_t b = read_byte();
    if (b < 0) {
      for (size_t k = 0; k < sizeof kError; ++k) buffer[k] = kError[k];
      return;
    }
    buffer[i] = static_cast<char>(b);
  }
  if (count > 0) buffer[count] = 0;
}

}  // namespace volmik

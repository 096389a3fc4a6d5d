// Byte and string transfer over the single port.
#include <cstring>

#include "host/host.h"
#include "platform/serial/ports.h"
#include "serial/serial.h"
#include "state.h"
#include "volmik.h"

namespace volmik {

// The pause also runs after a refused byte, so a series of sends keeps its pacing either way. The
// mask keeps the low 8 bits: 0x141 goes out as 0x41, and -1 as 255.
int32_t port_steps::send_byte(int32_t handle, int32_t byte) {
  platform::port_clear_errors(handle);
  bool sent = platform::port_transmit_char(handle, static_cast<uint8_t>(byte & 0xFF));
  PAUSE(2);
  return sent ? 1 : 0;
}

int32_t port_steps::receive_byte(int32_t handle) {
  platform::port_clear_errors(handle);
  uint8_t byte = 0;
  // The byte is unsigned, so a received 0xFF returns as 255 and can't be mistaken for the -1 of a
  // failed read.
  if (platform::port_read(handle, &byte, 1) != 1) return -1;
  return byte;
}

int32_t port_steps::send_text(int32_t handle, const char* text) {
  auto n = static_cast<uint32_t>(std::strlen(text));
  if (n == 0) return 0;
  return static_cast<int32_t>(
      platform::port_write(handle, reinterpret_cast<const uint8_t*>(text), n));
}

// The caller fills the text beforehand, since its length sets the request: "abc" asks for up to 3
// bytes. The old terminator stays in place.
int32_t port_steps::receive_text(int32_t handle, char* text) {
  auto n = static_cast<uint32_t>(std::strlen(text));
  if (n == 0) return 0;
  // The text's own length is the amount wanted; nothing is written beyond it.
  return static_cast<int32_t>(platform::port_read(handle, reinterpret_cast<uint8_t*>(text), n));
}

bool port_steps::set_read_timeout(int32_t handle, int32_t t) {
  return platform::port_set_timeouts(handle,
                                     platform::Timeouts{0, 1, static_cast<uint32_t>(t), 10, 20});
}

int32_t SENDE(int32_t byte) {
  if (g.COM == 0) return -1;
  return port_steps::send_byte(g.COM, byte);
}

int32_t EMPFANG() {
  if (g.COM == 0) return -1;
  return port_steps::receive_byte(g.COM);
}

}  // namespace volmik

using namespace volmik;

extern "C" {

int32_t SENDBYTE(int32_t byte) {
  return SENDE(byte);
}

int32_t READBYTE() {
  return EMPFANG();
}

int32_t SENDSTRING(const char* text) {
  if (g.COM == 0 || text == nullptr) return -1;
  return port_steps::send_text(g.COM, text);
}

int32_t READSTRING(char* text) {
  if (g.COM == 0 || text == nullptr) return -1;
  return port_steps::receive_text(g.COM, text);
}

int32_t TIMEOUT(int32_t ms) {
  if (g.COM == 0) return -1;
  if (!port_steps::set_read_timeout(g.COM, ms)) return -1;
  // The stored value changes only once the port has accepted the new one. After loading,
  // TIMEOUT(200) returns 30 and the next successful call returns 200.
  int32_t old = g.READTIME;
  g.READTIME = ms;
  return old;
}

int32_t STRLENGTH(int32_t length) {
  int32_t old = g.READLENGTH;
  g.READLENGTH = length;
  return old;
}

// The buffer needs READLENGTH + 1 bytes, and at least 7 for "Fehler" with its terminator. The
// result is 0 even then, so callers must look at the text.
int32_t STRREAD(char* buffer) {
  if (buffer == nullptr) return -1;
  // A length of 0 or less makes read_fixed write nothing, so this leaves an empty string.
  buffer[0] = 0;
  port_steps::read_fixed(buffer, g.READLENGTH, EMPFANG);
  return 0;
}

}  // extern "C"

// Byte and string transfer over the single port.
#include <cstring>

#include "platform/serial/ports.h"
#include "serial/serial.h"
#include "state.h"
#include "volmik.h"

namespace volmik {

int32_t SENDE(int32_t byte) {
  if (COM == 0) return -1;
  platform::port_clear_errors(COM);
  bool sent = platform::port_transmit_char(COM, static_cast<uint8_t>(byte & 0xFF));
  DELAY(2);
  return sent ? 1 : 0;
}

int32_t EMPFANG() {
  if (COM == 0) return -1;
  platform::port_clear_errors(COM);
  uint8_t byte = 0;
  if (platform::port_read(COM, &byte, 1) != 1) return -1;
  return byte;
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
  if (COM == 0 || text == nullptr) return -1;
  auto n = static_cast<uint32_t>(std::strlen(text));
  if (n == 0) return 0;
  return static_cast<int32_t>(platform::port_write(COM, reinterpret_cast<const uint8_t*>(text), n));
}

int32_t READSTRING(char* text) {
  if (COM == 0 || text == nullptr) return -1;
  auto n = static_cast<uint32_t>(std::strlen(text));
  if (n == 0) return 0;
  // The text's own length is the amount wanted; nothing is written beyond it.
  return static_cast<int32_t>(platform::port_read(COM, reinterpret_cast<uint8_t*>(text), n));
}

int32_t TIMEOUT(int32_t ms) {
  if (COM == 0) return -1;
  platform::Timeouts t{0, 1, static_cast<uint32_t>(ms), 10, 20};
  if (!platform::port_set_timeouts(COM, t)) return -1;
  int32_t old = READTIME;
  READTIME = ms;
  return old;
}

int32_t STRLENGTH(int32_t length) {
  int32_t old = READLENGTH;
  READLENGTH = length;
  return old;
}

int32_t STRREAD(char* buffer) {
  if (buffer == nullptr) return -1;
  buffer[0] = 0;
  for (int32_t i = 0; i < READLENGTH; ++i) {
    int32_t b = EMPFANG();
    if (b < 0) {
      std::memcpy(buffer, "Fehler", 7);
      return 0;
    }
    buffer[i] = static_cast<char>(b);
  }
  if (READLENGTH > 0) buffer[READLENGTH] = 0;
  return 0;
}

}  // extern "C"

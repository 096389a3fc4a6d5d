// The modem lines of the single port. No copy of any line is kept: every call asks the port.
#include "platform/serial/ports.h"
#include "state.h"
#include "volmik.h"

namespace volmik {

namespace {

// 1 when the input's bit is set, 0 when not (also when the status cannot be read, as on a
// pseudo-terminal, which has no modem lines), -1 without a port.
int32_t input(uint32_t mask) {
  if (COM == 0) return -1;
  uint32_t bits = 0;
  if (!platform::port_modem_status(COM, bits)) return 0;
  return (bits & mask) != 0 ? 1 : 0;
}

}  // namespace

}  // namespace volmik

using namespace volmik;

extern "C" {

int32_t DSR() {
  return input(platform::kStatusDsr);
}
int32_t CTS() {
  return input(platform::kStatusCts);
}
int32_t RI() {
  return input(platform::kStatusRing);
}
int32_t DCD() {
  return input(platform::kStatusRlsd);
}

int32_t RTS(int32_t on) {
  if (COM != 0) platform::port_set_rts(COM, on != 0);
  return 0;
}

int32_t DTR(int32_t on) {
  if (COM != 0) platform::port_set_dtr(COM, on != 0);
  return 0;
}

int32_t TXD(int32_t on) {
  if (COM != 0) platform::port_set_break(COM, on != 0);
  return 0;
}

}  // extern "C"

// The modem lines of the single port. No copy of any line is kept: every call asks the port.
#include "platform/serial/ports.h"
#include "serial/serial.h"
#include "state.h"
#include "volmik.h"

namespace volmik {

// A pseudo-terminal has no modem lines: its status cannot be read, and the inputs read 0.
int32_t port_steps::input(int32_t handle, uint32_t mask) {
  uint32_t bits = 0;
  if (!platform::port_modem_status(handle, bits)) return 0;
  return (bits & mask) != 0 ? 1 : 0;
}

namespace {

// The single port's inputs: -1 without a port.
int32_t input(uint32_t mask) {
  if (g.COM == 0) return -1;
  return port_steps::input(g.COM, mask);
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
  if (g.COM != 0) platform::port_set_rts(g.COM, on != 0);
  return 0;
}

int32_t DTR(int32_t on) {
  if (g.COM != 0) platform::port_set_dtr(g.COM, on != 0);
  return 0;
}

int32_t TXD(int32_t on) {
  if (g.COM != 0) platform::port_set_break(g.COM, on != 0);
  return 0;
}

}  // extern "C"

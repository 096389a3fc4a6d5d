// The single port: opening, closing, purging.
#include <errno.h>

#include "host/host.h"
#include "platform/failure.h"
#include "platform/serial/ports.h"
#include "protocol/port_name.h"
#include "serial/serial.h"
#include "state.h"
#include "volmik.h"

namespace volmik {

namespace {
bool fail(int err) {
  platform::set_reason(err);
  return false;
}
}  // namespace

int32_t port_steps::open_device(const char* config) {
  // A process refused the library is told apart from a busy device: nothing here is busy.
  if (config == nullptr || g.REFUSED) return fail(config == nullptr ? EINVAL : EPERM);
  return platform::port_open(protocol::device_name(config));
}

bool port_steps::configure(int32_t handle, const char* config) {
  return platform::port_configure(handle, config) || fail(EINVAL);
}

bool port_steps::set_open_timeouts(int32_t handle) {
  return platform::port_set_timeouts(handle, platform::kOpenTimeouts) || fail(EIO);
}

void port_steps::switch_open_lines(int32_t handle) {
  platform::port_set_rts(handle, false);
  platform::port_set_dtr(handle, true);
}

void CLOSE_COM() {
  if (g.COM != 0) platform::port_close(g.COM);
  g.COM = 0;
  g.HARD = 0;
}

int32_t OPEN_COM(const char* config) {
  CLOSE_COM();
  g.COM = port_steps::open_device(config);
  if (g.COM == 0) return 0;
  // A refused string, settings or time-outs leave the port open as the library's port.
  if (!port_steps::configure(g.COM, config)) return 0;
  if (!port_steps::set_open_timeouts(g.COM)) return 0;
  port_steps::switch_open_lines(g.COM);
  return 1;
}

}  // namespace volmik

using namespace volmik;

extern "C" {

int32_t OPENCOM(const char* config) {
  return OPEN_COM(config);
}

int32_t CLOSECOM() {
  PAUSE(1);
  CLOSE_COM();
  return 0;
}

int32_t GETCOM() {
  return g.COM;
}

int32_t FLUSHIN() {
  return platform::port_purge(g.COM, platform::Buffer::Receive) ? 1 : 0;
}

int32_t FLUSHOUT() {
  return platform::port_purge(g.COM, platform::Buffer::Transmit) ? 1 : 0;
}

int32_t CLEARERROR() {
  if (g.COM == 0) return -1;
  return platform::port_clear_errors(g.COM) ? 1 : 0;
}

}  // extern "C"

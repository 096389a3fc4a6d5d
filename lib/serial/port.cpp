// The single port: opening, closing, purging.
#include <cstring>
#include <string>

#include "platform/serial/ports.h"
#include "serial/serial.h"
#include "state.h"
#include "volmik.h"

namespace volmik {

void CLOSE_COM() {
  if (COM != 0) platform::port_close(COM);
  COM = 0;
  HARD = 0;
}

int32_t OPEN_COM(const char* config) {
  CLOSE_COM();
  if (config == nullptr) return 0;
  std::string name(config, strnlen(config, 4));
  platform::PortHandle h = platform::port_open(name);
  if (h == 0) return 0;
  COM = h;
  platform::port_clear_errors(COM);
  platform::LineSettings settings;
  platform::port_get_settings(COM, settings);
  // A refused string, settings or time-outs leave the port open as the library's port.
  if (!platform::parse_config_string(config, settings)) return 0;
  if (!platform::port_set_settings(COM, settings)) return 0;
  if (!platform::port_set_timeouts(COM, platform::kOpenTimeouts)) return 0;
  platform::port_set_rts(COM, false);
  platform::port_set_dtr(COM, true);
  return 1;
}

}  // namespace volmik

using namespace volmik;

extern "C" {

int32_t OPENCOM(const char* config) {
  return OPEN_COM(config);
}

int32_t CLOSECOM() {
  DELAY(1);
  CLOSE_COM();
  return 0;
}

int32_t GETCOM() {
  return COM;
}

int32_t FLUSHIN() {
  return platform::port_purge(COM, platform::Buffer::Receive) ? 1 : 0;
}

int32_t FLUSHOUT() {
  return platform::port_purge(COM, platform::Buffer::Transmit) ? 1 : 0;
}

int32_t CLEARERROR() {
  if (COM == 0) return -1;
  return platform::port_clear_errors(COM) ? 1 : 0;
}

}  // extern "C"

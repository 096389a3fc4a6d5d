/*
 * Keeps the table of open ports and passes calls on a handle to the device behind it. Opening
 * resolves the name through the port map, picks a back end by the scheme of the target and files
 * the device under its own descriptor, which becomes the handle. The table owns the devices:
 * closing a handle destroys its device, so a pointer from port_device must not be used after that.
 */
#include "platform/serial/ports.h"

#include <errno.h>

#include <map>

#include "platform/lasting.h"
#include "platform/linux/diagnostics.h"
#include "platform/linux/port_map.h"

namespace volmik::platform {

namespace {

struct OpenPortsTag;
std::map<PortHandle, std::unique_ptr<SerialDevice>>& open_ports() {
  return lasting<OpenPortsTag, std::map<PortHandle, std::unique_ptr<SerialDevice>>>();
}

// Every back end by the scheme its targets start with; device paths have none.
std::map<std::string, BackendFactory>& backends() {
  // Made at first use, so a back end can be registered even before main starts.
  static std::map<std::string, BackendFactory> table{
      {kDevicePathScheme, open_tty},
      {"rfc2217", open_rfc2217},
  };
  return table;
}

std::unique_ptr<SerialDevice> open_target(const std::string& target) {
  auto sep = target.find("://");
  auto it = backends().find(sep == std::string::npos ? std::string(kDevicePathScheme)
                                                     : target.substr(0, sep));
  if (it == backends().end()) {
    report_once("port map target " + excerpt(target) + ": no such kind of port");
    errno = EPROTONOSUPPORT;
    return nullptr;
  }
  // Cleared so that an errno left from earlier is not taken for the back end's reason.
  errno = 0;
  auto device = it->second(target);
  if (!device && errno == 0) errno = ENXIO;  // a back end that gave no reason
  return device;
}

PortHandle fail(int err) {
  errno = err;
  return 0;
}

}  // namespace

void register_backend(const std::string& scheme, BackendFactory factory) {
  // A scheme already in the table gets the new factory in place of the old one.
  backends()[scheme] = std::move(factory);
}

PortHandle port_open(const std::string& name) {
  auto target = lookup_port(name);
  if (!target) return fail(ENODEV);
  auto device = open_target(*target);
  // errno still holds the reason open_target gave.
  if (!device) return 0;
  PortHandle h = device->fd();
  // 0 means failure to the caller, so it cannot serve as a handle, and a number already in the
  // table must not replace the device filed there.
  if (h <= 0 || open_ports().count(h)) {
    // Destroyed before errno is set, as closing the device may change it.
    device.reset();
    return fail(EBUSY);
  }
  open_ports()[h] = std::move(device);
  return h;
}

void port_close(PortHandle h) {
  // A handle that is not in the table is ignored.
  open_ports().erase(h);
}

SerialDevice* port_device(PortHandle h) {
  auto it = open_ports().find(h);
  return it == open_ports().end() ? nullptr : it->second.get();
}

namespace {
// Runs f on the device behind h; false when there is none.
template <class F>
bool on_device(PortHandle h, F f) {
  SerialDevice* d = port_device(h);
  return d != nullptr && f(*d);
}
}  // namespace

// The present settings are loaded first and config is parsed over them; nothing is applied when
// the parse fails. The first two results can go unchecked, as without a device the final set fails
// too.
bool port_configure(PortHandle h, const char* config) {
  port_clear_errors(h);
  LineSettings settings;
  port_get_settings(h, settings);
  return parse_config_string(config, settings) && port_set_settings(h, settings);
}

bool port_clear_errors(PortHandle h) {
  return on_device(h, [](SerialDevice& d) { return d.clear_errors(); });
}
bool port_get_settings(PortHandle h, LineSettings& s) {
  // The comma makes the result true after the copy; s is left as it was when there is no device.
  return on_device(h, [&](SerialDevice& d) { return s = d.settings(), true; });
}
bool port_set_settings(PortHandle h, const LineSettings& s) {
  return on_device(h, [&](SerialDevice& d) { return d.apply_settings(s); });
}
bool port_set_timeouts(PortHandle h, const Timeouts& t) {
  return on_device(h, [&](SerialDevice& d) { return d.set_timeouts(t); });
}
bool port_set_dtr(PortHandle h, bool on) {
  return on_device(h, [&](SerialDevice& d) { return d.set_dtr(on); });
}
bool port_set_rts(PortHandle h, bool on) {
  return on_device(h, [&](SerialDevice& d) { return d.set_rts(on); });
}
bool port_set_break(PortHandle h, bool on) {
  return on_device(h, [&](SerialDevice& d) { return d.set_break(on); });
}
bool port_modem_status(PortHandle h, uint32_t& bits) {
  return on_device(h, [&](SerialDevice& d) { return d.modem_status(bits); });
}
bool port_purge(PortHandle h, Buffer b) {
  return on_device(h, [&](SerialDevice& d) { return d.purge(b); });
}
bool port_transmit_char(PortHandle h, uint8_t byte) {
  return on_device(h, [&](SerialDevice& d) { return d.transmit_char(byte); });
}
// 0 may mean an unknown handle as well as no bytes read, and the result does not tell them apart.
uint32_t port_read(PortHandle h, uint8_t* buffer, uint32_t n) {
  SerialDevice* d = port_device(h);
  return d ? d->read(buffer, n) : 0;
}
uint32_t port_write(PortHandle h, const uint8_t* data, uint32_t n) {
  SerialDevice* d = port_device(h);
  return d ? d->write(data, n) : 0;
}

}  // namespace volmik::platform

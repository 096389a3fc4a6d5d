// The serial services the library's port functions stand on: a port is opened by its name
// (COM1, ...) through the port map and is known from then on by a handle, never 0.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/serial/device.h"

namespace volmik::platform {

using PortHandle = int32_t;

// Opens the device the port map names for name, for exclusive use; 0 when it cannot, with
// errno telling why: ENODEV (not in the map, the map unusable, or no device in the automatic map),
// EPROTONOSUPPORT (unknown scheme), or what the back end left (ENOENT, EACCES, EBUSY,
// ENOTTY; for a network port the connect's errno or EPROTO).
PortHandle port_open(const std::string& name);
// Releases the port; an unknown handle is ignored.
void port_close(PortHandle h);
// The open device behind h, or nullptr.
SerialDevice* port_device(PortHandle h);

// The configuration of an open: the pending errors cleared, the present settings read, the
// whole configuration string applied to them ("COM2:19200,N,8,2"), the result written to
// the port. False when the string is refused or the port does not take the settings.
bool port_configure(PortHandle h, const char* config);

bool port_clear_errors(PortHandle h);
bool port_get_settings(PortHandle h, LineSettings& settings);
bool port_set_settings(PortHandle h, const LineSettings& settings);
bool port_set_timeouts(PortHandle h, const Timeouts& timeouts);
bool port_set_dtr(PortHandle h, bool on);
bool port_set_rts(PortHandle h, bool on);
bool port_set_break(PortHandle h, bool on);
bool port_modem_status(PortHandle h, uint32_t& bits);
bool port_purge(PortHandle h, Buffer buffer);
bool port_transmit_char(PortHandle h, uint8_t byte);
uint32_t port_read(PortHandle h, uint8_t* buffer, uint32_t n);
uint32_t port_write(PortHandle h, const uint8_t* data, uint32_t n);

// The back ends, one table by the scheme of the port-map target ("scheme://rest"): the tty
// back end under kDevicePathScheme for targets that are device paths, the network back end
// under "rfc2217", and any that register_backend adds or replaces (the tests' fake). The
// factory gets the whole target and returns nullptr when the device cannot be opened (absent,
// busy, unreachable), with errno telling why.
using BackendFactory = std::function<std::unique_ptr<SerialDevice>(const std::string& target)>;
inline constexpr const char* kDevicePathScheme = "";
void register_backend(const std::string& scheme, BackendFactory factory);

// The tty back end, for targets that are device paths.
std::unique_ptr<SerialDevice> open_tty(const std::string& path);
// The network back end, for targets "rfc2217://host:port".
std::unique_ptr<SerialDevice> open_rfc2217(const std::string& target);

}  // namespace volmik::platform

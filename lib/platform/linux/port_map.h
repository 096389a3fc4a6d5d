// The port map: which device a port name such as COM1 stands for.
#pragma once

#include <optional>
#include <string>

namespace volmik::platform {

// The map file in force: $VOLMIK_PORTS, else $XDG_CONFIG_HOME/volmik/ports (default
// ~/.config/volmik/ports), else /etc/volmik/ports. Empty when none of them exists.
std::string port_map_file();

// The target for name ("/dev/ttyUSB0", "rfc2217://host:port", ...). The map is read anew at
// each call. With a map file, only the names it lists exist; without one, COMn is
// /dev/ttyS<n-1> unless that is an active system console. A malformed map makes every
// lookup fail and is reported once on stderr.
std::optional<std::string> lookup_port(const std::string& name);

}  // namespace volmik::platform

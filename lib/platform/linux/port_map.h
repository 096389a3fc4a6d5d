// The port map: which device a port name such as COM1 stands for.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace volmik::platform {

// The map file in force: $VOLMIK_PORTS, else $XDG_CONFIG_HOME/volmik/ports (default
// ~/.config/volmik/ports), else /etc/volmik/ports. Empty when none of them exists.
std::string port_map_file();

// The target for name ("/dev/ttyUSB0", "rfc2217://host:port", ...). The map is read anew at
// each call. With a map file, only the names it lists exist; without one, the automatic map
// below stands in. A malformed map makes every lookup fail and is reported once on stderr.
std::optional<std::string> lookup_port(const std::string& name);

// What a map file holds as the opens see it: why it cannot be used ("port map FILE:LINE: why";
// empty when it can), and the names of its entries no open can reach (COM10, LAB: an open reads
// four characters). Nothing is printed.
struct MapCheck {
  std::string problem;
  std::vector<std::string> unreachable;
};
MapCheck check_port_map(const std::string& file);

// Makes name stand for target before any map, in this process only: how the `volmik` tool
// takes a device path or a network target where a port name is asked. An empty target
// undoes it.
void pin_port(const std::string& name, const std::string& target);

// One entry of the automatic map.
struct AutoEntry {
  int number;          // n of COMn, 1 to 9
  std::string target;  // the device path the port opens
  std::string tty;     // ttyUSB0
  bool adapter;        // a USB or ACM adapter; else a built-in UART
};
// The map in force when no map file exists, made afresh from the devices there are (nothing
// is stored): each built-in UART with hardware behind it keeps COMn = /dev/ttyS<n-1>, and the
// USB and ACM adapters take the lowest numbers left free, in the order of their by-id names
// (their target is the link that keeps naming them, SerialTty::lasting: by-id, or by-path for
// identical adapters without a serial number, so a frozen map keeps meaning the same adapter
// or socket). COM1 to COM9 only: an open reads four characters of the name.
std::vector<AutoEntry> automatic_map();

// One line of a map file. A '#' starts a comment at the start of a line or after a blank (space
// or tab), so that one inside a target, as in a /dev/serial/by-id name, is part of it.
struct MapLine {
  enum Kind { blank, entry, malformed } kind;
  std::string name, target;  // of an entry
};
MapLine parse_map_line(const std::string& line);
// The line "name = target" for a map file, or nullopt when it would not read back as that
// entry (a target with a line end, blanks at its ends or a comment in it).
std::optional<std::string> map_entry_line(const std::string& name, const std::string& target);

}  // namespace volmik::platform

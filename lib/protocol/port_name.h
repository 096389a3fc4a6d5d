// How a port is named, in one place: the device name an open takes from a configuration
// string, the COM names the programs offer, and the targets (device paths, scheme://) that may
// stand where a port name is asked. The library's opens, the port map and every program read
// names through these.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace volmik::protocol {

// An open names its device by the first four characters of the configuration string (fewer
// when the string is shorter): "COM2:19200,N,8,2" opens COM2, and "COM12..." opens COM1.
inline constexpr size_t kDeviceNameLength = 4;
// The COM numbers a name of four characters can carry.
inline constexpr int kFirstCom = 1;
inline constexpr int kLastCom = 9;

// The device name an open takes from config (not NULL).
std::string device_name(const char* config);

// Port names are the same in either case, as Windows device names are (ASCII folding,
// whatever the caller's locale).
std::string folded(std::string_view name);
bool same_name(std::string_view a, std::string_view b);
// An order of names in which names that are the same compare equal.
struct NameLess {
  bool operator()(std::string_view a, std::string_view b) const;
};

// n of "COMn" (any case) for COM1 to COM9; 0 for anything else.
int com_number(std::string_view name);
// "COMn".
std::string com_name(int n);

// The length of the port prefix a configuration string starts with ("COM", digits, a colon:
// "COM2:" in "COM2:9600,N,8,1"), 0 when it has none; the settings follow it.
size_t config_prefix_length(std::string_view config);

// Whether an open can ever reach a port-map entry of this name: it must be the whole device
// name of a configuration string that the settings parser takes, so four characters, "COM"
// and a digit or a colon ("COM0" and "COM:" too). "COM10" and "LAB" are never reached.
bool reachable_by_open(std::string_view name);

// What a program's port argument is: a COM name (COM1 to COM9), a target that stands for a
// port (a device path such as /dev/ttyUSB0, or scheme://rest such as rfc2217://host:port;
// whether the scheme is known is the open's to say), or neither.
enum class PortArgument { com, target, invalid };
PortArgument classify_port_argument(std::string_view arg);

// A target's scheme ("rfc2217" of "rfc2217://host:port"); empty for a device path.
std::string_view target_scheme(std::string_view target);

}  // namespace volmik::protocol

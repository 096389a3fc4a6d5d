// A network port's target as the library's network back end reads it: "rfc2217://host:port".
#pragma once

#include <optional>
#include <string>

namespace volmik::ext {

struct NetworkTarget {
  std::string host;  // a name or an address (an IPv6 one without its brackets)
  std::string port;  // 1 to 65535
};
// The host and port of target; nothing for a target that is no network port's (a device path)
// or not of that form.
std::optional<NetworkTarget> network_target(const std::string& target);

}  // namespace volmik::ext

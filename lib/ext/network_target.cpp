/*
 * Hands the target to the RFC 2217 client's parser and repackages its host and port.
 */
#include "ext/network_target.h"

#include "protocol/rfc2217_client.h"

namespace volmik::ext {

std::optional<NetworkTarget> network_target(const std::string& target) {
  const auto t = protocol::rfc2217::parse_target(target);
  if (!t) return std::nullopt;
  return NetworkTarget{t->host, t->port};
}

}  // namespace volmik::ext

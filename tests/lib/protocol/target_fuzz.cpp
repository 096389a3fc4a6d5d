// libFuzzer target: any text as an rfc2217:// target. What is taken is a host and a port from
// 1 to 65535 that write the same target back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/rfc2217_client.h"

using volmik::protocol::rfc2217::parse_target;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto t = parse_target(text);
  if (!t) return 0;
  if (t->host.empty() || t->port.empty() || t->port.size() > 5) __builtin_trap();
  for (char c : t->port) {
    if (c < '0' || c > '9') __builtin_trap();
  }
  unsigned long port = std::stoul(t->port);
  if (port < 1 || port > 65535) __builtin_trap();
  if (text != "rfc2217://" + t->host + ":" + t->port &&
      text != "rfc2217://[" + t->host + "]:" + t->port) {
    __builtin_trap();
  }
  return 0;
}

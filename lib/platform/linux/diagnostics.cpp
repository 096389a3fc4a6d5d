#include "platform/linux/diagnostics.h"

#include <cstdio>
#include <mutex>
#include <set>

namespace volmik::platform {

namespace {

// How much of a bad line a report quotes.
constexpr size_t kExcerpt = 60;
// The reports remembered, so that each is said once; past this many, memory starts afresh.
constexpr size_t kMaxRemembered = 256;

}  // namespace

std::string excerpt(const std::string& text) {
  std::string out;
  for (unsigned char c : text.substr(0, kExcerpt)) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return text.size() > kExcerpt ? out + "..." : out;
}

void report_once(const std::string& what) {
  static std::mutex mu;
  static std::set<std::string> seen;
  std::lock_guard<std::mutex> lock(mu);
  if (seen.size() >= kMaxRemembered) seen.clear();
  if (seen.insert(what).second) std::fprintf(stderr, "volmik: %s\n", what.c_str());
}

}  // namespace volmik::platform

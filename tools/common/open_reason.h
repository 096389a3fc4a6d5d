// Words for the errno a failed OPENCOM or IX_OPENCOM leaves, for the programs that tell a
// user why a port did not open (vindrel's box, `volmik ports`).
#pragma once

#include <errno.h>

#include <cstring>
#include <string>

namespace volmik::words {

struct OpenReason {
  int err;
  const char* text;
};

// The rows of the Python package's table (python/volmik/_open_reasons.py), made by the build.
inline constexpr OpenReason kOpenReasons[] = {
#include "open_reason_rows.inc"
};

// The words for err; the system's own for any other errno.
inline std::string open_reason(int err) {
  for (const auto& r : kOpenReasons) {
    if (r.err == err) return r.text;
  }
  return std::strerror(err);
}

}  // namespace volmik::words

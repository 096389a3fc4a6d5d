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

inline constexpr OpenReason kOpenReasons[] = {
    {ENOENT, "no such device (is the adapter plugged in?)"},
    {EACCES,
     "permission denied (add yourself to the group dialout: sudo adduser $USER dialout, "
     "then log in again)"},
    {EBUSY, "busy: another program, or this one, holds it"},
    {ENOTTY, "not a serial device"},
    {ENODEV, "not in the port map, the map cannot be used, or it is the system console"},
    {EPROTONOSUPPORT, "the port map names a scheme the library does not know"},
    {EHOSTUNREACH, "the host cannot be reached"},
    {ECONNREFUSED, "the host refused the connection"},
    {ETIMEDOUT, "the host did not answer"},
    {EPROTO, "the server does not speak RFC 2217"},
    {EINVAL, "the settings were refused"},
};

// The words for err; the system's own for any other errno.
inline std::string open_reason(int err) {
  for (const auto& r : kOpenReasons) {
    if (r.err == err) return r.text;
  }
  return std::strerror(err);
}

}  // namespace volmik::words

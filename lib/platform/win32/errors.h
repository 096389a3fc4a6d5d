// errno from what the system last reported, so that a failed open leaves errno set as it
// does on Linux.
#pragma once

#include <windows.h>

#include <cerrno>

namespace volmik::platform {

inline void set_errno_from_system() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      errno = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      errno = EACCES;
      break;
    default:
      errno = EIO;
  }
}

}  // namespace volmik::platform

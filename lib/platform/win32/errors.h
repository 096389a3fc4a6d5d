// The reasons of failures on Windows: errno as on Linux, and the thread's last-error value,
// which callers read whatever C runtime they use (platform/failure.h).
#pragma once

#include <windows.h>

namespace volmik::platform {

// The reason for what the system last reported (GetLastError): errno for it, and the
// system's own code stays the last-error value.
void set_reason_from_system();

// Keeps both forms of the reason across clean-up calls made after a failure (closing,
// deleting), which may set either.
class KeepReason {
 public:
  KeepReason();
  ~KeepReason();
  KeepReason(const KeepReason&) = delete;
  KeepReason& operator=(const KeepReason&) = delete;

 private:
  int errno_;
  DWORD code_;
};

}  // namespace volmik::platform

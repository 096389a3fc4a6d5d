// The errno values of the library's failures and the Windows codes for the same reasons;
// volmik.h lists the table for callers (the errno side, each with the code of its first row).
#include <cerrno>

#include "platform/failure.h"
#include "platform/win32/errors.h"

// Not in every SDK's headers: "An operation is not supported on a directory."
#ifndef ERROR_DIRECTORY_NOT_SUPPORTED
#define ERROR_DIRECTORY_NOT_SUPPORTED 336L
#endif

namespace volmik::platform {

namespace {

struct Reason {
  int err;
  DWORD code;
};

// One table for both ways: an errno gives the code of its first row, a code the errno of its
// first row (so ERROR_ACCESS_DENIED from the system reads as EACCES, while EBUSY, the port
// another program holds, gives ERROR_ACCESS_DENIED, as Windows reports that port).
constexpr Reason kReasons[] = {
    {EINVAL, ERROR_INVALID_PARAMETER},
    {EFAULT, ERROR_INVALID_PARAMETER},
    {EIO, ERROR_IO_DEVICE},
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOENT, ERROR_PATH_NOT_FOUND},
    {ENOENT, ERROR_INVALID_NAME},
    {EACCES, ERROR_ACCESS_DENIED},
    {EACCES, ERROR_SHARING_VIOLATION},
    {EBUSY, ERROR_ACCESS_DENIED},
    {ENODEV, ERROR_BAD_UNIT},
    {EISDIR, ERROR_DIRECTORY_NOT_SUPPORTED},
    {EEXIST, ERROR_FILE_EXISTS},
    {EEXIST, ERROR_ALREADY_EXISTS},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENOSPC, ERROR_DISK_FULL},
    {ENOSPC, ERROR_HANDLE_DISK_FULL},
    {EROFS, ERROR_WRITE_PROTECT},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
};

// What neither side has a row for.
constexpr int kOtherErrno = EIO;
constexpr DWORD kOtherCode = ERROR_GEN_FAILURE;

DWORD code_for(int err) {
  for (const Reason& r : kReasons) {
    if (r.err == err) return r.code;
  }
  return kOtherCode;
}

int errno_for(DWORD code) {
  for (const Reason& r : kReasons) {
    if (r.code == code) return r.err;
  }
  return kOtherErrno;
}

}  // namespace

void set_reason(int err) {
  errno = err;
  SetLastError(code_for(err));
}

void set_reason_from_system() {
  const DWORD code = GetLastError();
  // A failure the system gave no code for must not read as success.
  if (code == ERROR_SUCCESS) return set_reason(kOtherErrno);
  errno = errno_for(code);
  SetLastError(code);
}

KeepReason::KeepReason() : errno_(errno), code_(GetLastError()) {}

KeepReason::~KeepReason() {
  errno = errno_;
  SetLastError(code_);
}

}  // namespace volmik::platform

// Files on Windows: the old file services for reading, and for writing a file that is
// written beside its final name and moved into place once complete.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/failure.h"
#include "platform/files.h"
#include "platform/win32/errors.h"

namespace volmik::platform {

namespace {

HANDLE as_handle(int file) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(file));
}

}  // namespace

InputFile::InputFile(const char* path) {
  if (path == nullptr) {
    set_reason(EFAULT);
    return;
  }
  // Only a file on a disk: a folder, a port or a pipe is refused before it is opened (opening
  // a port would switch its lines).
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    set_reason_from_system();
    return;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    set_reason(EISDIR);
    return;
  }
  const HFILE file = _lopen(path, OF_READ);
  if (file == HFILE_ERROR) {
    set_reason_from_system();
    return;
  }
  if (GetFileType(as_handle(file)) != FILE_TYPE_DISK) {
    _lclose(file);
    set_reason(EINVAL);
    return;
  }
  fd_ = file;
}

InputFile::~InputFile() {
  if (fd_ < 0) return;
  const KeepReason kept;
  _lclose(fd_);
}

long InputFile::read(uint8_t* into, size_t n) {
  if (fd_ < 0) return -1;
  size_t done = 0;
  while (done < n) {
    const UINT want = static_cast<UINT>(std::min<size_t>(n - done, 1u << 30));
    const UINT got = _lread(fd_, into + done, want);
    if (got == static_cast<UINT>(HFILE_ERROR)) {
      set_reason_from_system();
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return static_cast<long>(done);
}

namespace {

// A name of its own beside the final file for each file written by this process.
std::string temp_name(const std::string& final_path) {
  static LONG counter = 0;
  const auto slash = final_path.find_last_of("\\/:");
  const std::string folder = slash == std::string::npos ? "" : final_path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? final_path : final_path.substr(slash + 1);
  return folder + "." + base + "." + std::to_string(GetCurrentProcessId()) + "." +
         std::to_string(InterlockedIncrement(&counter)) + ".part";
}

}  // namespace

bool OutputFile::would_open(const char* path, Access access) {
  return OutputFile(path, access).is_open();  // made beside the old file, and removed again
}

OutputFile::OutputFile(const char* path, Access) {
  if (path == nullptr || path[0] == '\0') {
    set_reason(path ? ENOENT : EFAULT);
    return;
  }
  final_path_ = path;
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    set_reason(EISDIR);
    return;
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp_path_ = temp_name(final_path_);
    HANDLE file = CreateFileA(temp_path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      fd_ = static_cast<int>(reinterpret_cast<intptr_t>(file));
      return;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  // Another error, or a name beside the file free at none of the attempts.
  set_reason_from_system();
}

OutputFile::~OutputFile() {
  abandon();
}

void OutputFile::abandon() {
  if (fd_ < 0) return;
  const KeepReason kept;
  CloseHandle(as_handle(fd_));
  DeleteFileA(temp_path_.c_str());
  fd_ = -1;
}

bool OutputFile::write(const void* data, size_t n) {
  if (fd_ < 0 || failed_) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < n) {
    const DWORD want = static_cast<DWORD>(std::min<size_t>(n - done, 1u << 30));
    DWORD put = 0;
    const bool written = WriteFile(as_handle(fd_), bytes + done, want, &put, nullptr);
    if (!written || put == 0) {
      // A write that took nothing without a failure has no code of its own.
      if (written) {
        set_reason(EIO);
      } else {
        set_reason_from_system();
      }
      failed_ = true;
      return false;
    }
    done += put;
  }
  return true;
}

bool OutputFile::commit() {
  if (fd_ < 0) return false;
  // A full disk may show only at the flush to the medium or at the close.
  if (failed_ || !FlushFileBuffers(as_handle(fd_))) {
    if (!failed_) set_reason_from_system();
    abandon();
    return false;
  }
  const HANDLE file = as_handle(fd_);
  fd_ = -1;
  if (!CloseHandle(file) || !MoveFileExA(temp_path_.c_str(), final_path_.c_str(),
                                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    set_reason_from_system();
    const KeepReason kept;
    DeleteFileA(temp_path_.c_str());
    return false;
  }
  return true;
}

void name_to_oem(char* name) {
  if (name == nullptr) return;
  std::string converted(name);
  CharToOemA(name, converted.data());
  for (size_t i = 0; i < converted.size(); ++i) {
    if (name[i] != converted[i]) name[i] = converted[i];
  }
}

}  // namespace volmik::platform

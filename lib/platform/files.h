// Files for the library's data, table and program image files: POSIX in place of the old
// file services.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace volmik::platform {

// An existing regular file, open for reading. A directory, a FIFO or a device is refused
// without blocking (a FIFO with no writer would otherwise hold the open).
class InputFile {
 public:
  explicit InputFile(const char* path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  // The descriptor while open (non-negative), else -1.
  int handle() const { return fd_; }
  // Reads up to n bytes, fewer only at the end of the file; -1 on a read error.
  long read(uint8_t* into, size_t n);

 private:
  int fd_ = -1;
};

// A file written beside its final name and renamed into place by commit(), so that an earlier
// file under that name stays whole unless the new one was written completely. A file that is
// replaced keeps its permissions (a symbolic link keeps pointing at it); a new one gets 0666
// less the umask. A name that is a directory, a FIFO or a device is refused.
class OutputFile {
 public:
  explicit OutputFile(const char* path);
  ~OutputFile();  // an uncommitted file is removed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  // Writes all n bytes; false on a failure, and every later write and commit fail too.
  bool write(const void* data, size_t n);
  // Puts the file in place. False, with the earlier file untouched, when anything failed.
  bool commit();

 private:
  void abandon();

  int fd_ = -1;
  bool failed_ = false;
  std::string final_path_;
  std::string temp_path_;
};

// Converts a file name in place from the system's Windows character set to its OEM set, as
// the table file's name is. Only bytes that change are written (a name that stays the same
// may be read-only). Linux has one character set: the name stays as it is.
void name_to_oem(char* name);

}  // namespace volmik::platform

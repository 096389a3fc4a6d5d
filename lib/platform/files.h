// Files for the library's data, table and program image files: POSIX in place of the old
// file services.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct stat;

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

// A file for saving. Where it can, it is written beside its final name and renamed into place
// by commit(), so that an earlier file under that name stays whole unless the new one was
// written completely; the new file is private: it takes the old file's owner and group as soon
// as it is made, and the old file's mode (without set-user-ID and set-group-ID, as after a
// write by the owner) only just before the rename. Only where a rename would not keep what the
// old file had (a folder that is not writable, several hard links, an owner or group that
// cannot be kept, an access control list, a file mounted on a name of its own) is the old file
// emptied and written in place instead; any other failure to make the file beside it (a full
// disk, no inode left) leaves the old file whole and the OutputFile closed. Symbolic links are
// followed, a dangling one too (its target is made); a loop of links, a name that is a
// directory, a FIFO or a device, and a file the caller may not write, are refused.
class OutputFile {
 public:
  // A private file (links with secrets in them) is 0600 whatever was there, is never written in
  // place, and a symbolic link at its name is replaced, not followed.
  enum class Access { shared, private_to_owner };
  explicit OutputFile(const char* path, Access access = Access::shared);
  // An uncommitted file beside the old one is removed; one written in place stays as it is.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Whether a save of path would start now, asked before its content is at hand (a recording
  // that takes a minute): the same checks and the same opening, with the file made beside the
  // old one removed again and an old file to be written in place left as it was. False with
  // errno as the constructor would leave it.
  static bool would_open(const char* path, Access access = Access::shared);

  bool is_open() const { return fd_ >= 0; }
  // Writes all n bytes; false on a failure, and every later write and commit fail too.
  bool write(const void* data, size_t n);
  // Puts the file in place (or, written in place, flushes it to the medium). False when
  // anything failed; then an earlier file replaced by rename is untouched.
  bool commit();

 private:
  enum class Purpose { save, probe };  // a probe opens as a save does, and changes nothing
  OutputFile(const char* path, Access access, Purpose purpose);
  bool open_beside(const std::string& folder);
  void open_in_place(const struct stat& expected);
  void abandon();

  int fd_ = -1;
  bool failed_ = false;
  bool in_place_ = false;    // writing into the old file itself
  bool probe_ = false;       // opened to ask whether it would, never written
  unsigned final_mode_ = 0;  // the mode the file is given at commit
  std::string final_path_;
  std::string temp_path_;
};

// Converts a file name in place from the system's Windows character set to its OEM set, as
// the table file's name is. Only bytes that change are written (a name that stays the same
// may be read-only). Linux has one character set: the name stays as it is.
void name_to_oem(char* name);

}  // namespace volmik::platform

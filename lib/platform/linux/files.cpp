#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace volmik::platform {

InputFile::InputFile(const char* path) {
  if (path == nullptr) {
    errno = EFAULT;
    return;
  }
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int why = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    close(fd);
    errno = why;
    return;
  }
  fd_ = fd;
}

InputFile::~InputFile() {
  if (fd_ >= 0) close(fd_);
}

long InputFile::read(uint8_t* into, size_t n) {
  if (fd_ < 0) return -1;
  size_t done = 0;
  while (done < n) {
    const ssize_t got = ::read(fd_, into + done, n - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<long>(done);
}

namespace {

// The umask, read without changing it (another thread may be creating files meanwhile).
mode_t current_umask() {
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[128];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status) != nullptr) {
      found = std::sscanf(line, "Umask: %o", &mask) == 1;
    }
    std::fclose(status);
    if (found) return static_cast<mode_t>(mask & 0777);
  }
  const mode_t mask = umask(022);
  umask(mask);
  return mask;
}

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A short name of fixed length, so that the longest valid final name can still be saved.
std::string temp_name() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<unsigned> counter{0};
  uint8_t noise[8] = {};
  if (getrandom(noise, sizeof noise, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof noise)) {
    uint64_t mix = static_cast<uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull + counter.fetch_add(1);
    std::memcpy(noise, &mix, sizeof noise);
  }
  std::string name = ".vmk";
  for (uint8_t n : noise) name += kLetters[n % (sizeof kLetters - 1)];
  return name + ".tmp";
}

// Whether the caller may change the file: its permissions, and for root (whom they do not
// stop) a file without any write bit, as a read-only file is kept from everyone.
bool writable(const char* path, const struct stat& st) {
  return faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0 && (st.st_mode & 0222) != 0;
}

// A rename would drop what the old file has beyond its mode and owner: other names, or an
// access control list.
bool rename_keeps(const char* path, const struct stat& st) {
  if (st.st_nlink != 1) return false;
  const ssize_t acl = getxattr(path, "system.posix_acl_access", nullptr, 0);
  return acl < 0 || acl == 0;
}

}  // namespace

OutputFile::OutputFile(const char* path, Access access) : OutputFile(path, access, Purpose::save) {}

bool OutputFile::would_open(const char* path, Access access) {
  return OutputFile(path, access, Purpose::probe).is_open();
}

OutputFile::OutputFile(const char* path, Access access, Purpose purpose)
    : probe_(purpose == Purpose::probe) {
  if (path == nullptr || path[0] == '\0') {
    errno = path ? ENOENT : EFAULT;
    return;
  }
  final_path_ = path;
  const bool private_file = access == Access::private_to_owner;
  struct stat st {};
  const bool exists =
      private_file ? lstat(path, &st) == 0 && !S_ISLNK(st.st_mode) : stat(path, &st) == 0;
  if (exists) {
    if (!S_ISREG(st.st_mode)) {
      errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
      return;
    }
    if (!writable(path, st)) {
      errno = EACCES;
      return;
    }
    // Replace the file a symbolic link points at, not the link.
    if (char* real = realpath(path, nullptr)) {
      final_path_ = real;
      free(real);
    }
    final_mode_ = st.st_mode & 07777;
  } else {
    final_mode_ = 0666 & ~current_umask();
  }
  if (private_file) {
    final_mode_ = 0600;
    open_beside(folder_of(final_path_));
    return;
  }
  const std::string folder = folder_of(final_path_);
  const bool by_rename =
      !exists || (rename_keeps(final_path_.c_str(), st) &&
                  faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0);
  if (by_rename && open_beside(folder)) {
    if (!exists) return;
    struct stat made {};
    if (fstat(fd_, &made) == 0 && ((made.st_uid == st.st_uid && made.st_gid == st.st_gid) ||
                                   fchown(fd_, st.st_uid, st.st_gid) == 0)) {
      return;
    }
    abandon();  // the owner cannot be kept: write into the old file instead
  } else if (!exists) {
    return;
  }
  open_in_place(st);
}

bool OutputFile::open_beside(const std::string& folder) {
  // Private from the start, and never wider than the mode it is given at the end.
  const mode_t mode = 0600 & final_mode_;
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp_path_ = folder + "/" + temp_name();
    fd_ = open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
               mode);
    if (fd_ >= 0) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

void OutputFile::open_in_place(const struct stat& expected) {
  // The name is resolved already: a link or another file put there since is not written.
  const int fd =
      open(final_path_.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != expected.st_dev ||
      st.st_ino != expected.st_ino) {
    close(fd);
    errno = EINVAL;
    return;
  }
  if (probe_) {
    fd_ = fd;  // closed, not emptied
    in_place_ = true;
    return;
  }
  if (fcntl(fd, F_SETFL, 0) != 0 || ftruncate(fd, 0) != 0) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return;
  }
  fd_ = fd;
  in_place_ = true;
}

OutputFile::~OutputFile() {
  abandon();
}

void OutputFile::abandon() {
  if (fd_ < 0) return;
  const int saved = errno;
  close(fd_);
  if (!in_place_) unlink(temp_path_.c_str());
  fd_ = -1;
  errno = saved;
}

bool OutputFile::write(const void* data, size_t n) {
  if (fd_ < 0 || failed_) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < n) {
    const ssize_t put = ::write(fd_, bytes + done, n - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      failed_ = true;
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return true;
}

void name_to_oem(char*) {}

bool OutputFile::commit() {
  if (fd_ < 0) return false;
  const int fd = fd_;
  if (in_place_) {
    // A full disk may show only at the flush to the medium or at the close.
    fd_ = -1;
    const bool written = !failed_ && fsync(fd) == 0;
    const int saved = errno;
    const bool closed = close(fd) == 0;
    if (!written) errno = saved;
    return written && closed;
  }
  if (failed_ || fchmod(fd, final_mode_) != 0 || fsync(fd) != 0) {
    abandon();
    return false;
  }
  fd_ = -1;
  if (close(fd) != 0 || rename(temp_path_.c_str(), final_path_.c_str()) != 0) {
    const int saved = errno;
    unlink(temp_path_.c_str());
    errno = saved;
    return false;
  }
  // The new name is on the medium too, not only the new bytes.
  const int folder = open(folder_of(final_path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return true;
}

}  // namespace volmik::platform

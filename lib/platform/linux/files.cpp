#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <climits>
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

// A file mounted on a name of its own (a bind mount) cannot be renamed over: rename gives
// EBUSY. Where the kernel cannot say, a file on another device than its folder is one.
bool mounted_on_its_own(const char* path, const std::string& folder, const struct stat& st) {
  struct statx sx {};
  if (statx(AT_FDCWD, path, 0, STATX_BASIC_STATS, &sx) == 0 &&
      (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  struct stat above {};
  return stat(folder.c_str(), &above) == 0 && above.st_dev != st.st_dev;
}

// Whether a file renamed into place keeps what the old file has beyond its mode and owner:
// its other names, an access control list, its own mount; and whether the folder lets a new
// name be made at all. These are the only reasons to write into the old file instead.
bool rename_keeps(const char* path, const std::string& folder, const struct stat& st) {
  if (st.st_nlink != 1) return false;
  if (getxattr(path, "system.posix_acl_access", nullptr, 0) > 0) return false;
  return faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0 &&
         !mounted_on_its_own(path, folder, st);
}

// A folder that refuses a new name to this caller although the access check let it pass (a
// security module, a file system with rules of its own). Any other failure (no room, no
// inode left, a read-only medium) is no reason to touch the old file.
bool folder_refused(int error) {
  return error == EACCES || error == EPERM;
}

// The name a save writes: path with the symbolic links at its end followed, also to a file
// that is not there yet, so that the link stays and its target is made. Empty with ELOOP when
// the links go round.
std::string followed(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) return path;  // stat then says why
    target.resize(static_cast<size_t>(n));
    path = target[0] == '/' ? target : folder_of(path) + "/" + target;
  }
  errno = ELOOP;
  return {};
}

// New content does not keep set-user-ID and set-group-ID, as a write by the owner drops them.
constexpr mode_t kSetIds = S_ISUID | S_ISGID;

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
  const bool private_file = access == Access::private_to_owner;
  // A private file's name is replaced, a link standing there included; other saves follow
  // the links to the file they name.
  final_path_ = private_file ? std::string(path) : followed(path);
  if (final_path_.empty()) return;
  struct stat st {};
  bool exists = (private_file ? lstat : stat)(final_path_.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return;
  if (exists && S_ISLNK(st.st_mode)) exists = false;  // a link at a private file's name
  if (exists) {
    if (!S_ISREG(st.st_mode)) {
      errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
      return;
    }
    if (!writable(final_path_.c_str(), st)) {
      errno = EACCES;
      return;
    }
    final_mode_ = st.st_mode & 07777 & ~kSetIds;
  } else {
    final_mode_ = 0666 & ~current_umask();
  }
  if (private_file) {
    final_mode_ = 0600;
    open_beside(folder_of(final_path_));
    return;
  }
  const std::string folder = folder_of(final_path_);
  if (exists && !rename_keeps(final_path_.c_str(), folder, st)) {
    open_in_place(st);
    return;
  }
  if (!open_beside(folder)) {
    if (exists && folder_refused(errno)) open_in_place(st);
    return;
  }
  if (!exists) return;
  struct stat made {};
  if (fstat(fd_, &made) == 0 && ((made.st_uid == st.st_uid && made.st_gid == st.st_gid) ||
                                 fchown(fd_, st.st_uid, st.st_gid) == 0)) {
    return;
  }
  abandon();  // the owner cannot be kept: write into the old file instead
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
  // The owner's own write would drop these bits; where this caller may not change the mode,
  // the kernel drops them at the first write.
  if ((st.st_mode & 07777) != final_mode_) fchmod(fd, final_mode_);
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

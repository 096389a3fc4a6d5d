#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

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

// A name of its own beside the final file for each file written by this process.
std::string temp_name(const std::string& final_path) {
  static std::atomic<unsigned> counter{0};
  const auto slash = final_path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : final_path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? final_path : final_path.substr(slash + 1);
  return folder + "." + base + "." + std::to_string(getpid()) + "." +
         std::to_string(counter.fetch_add(1)) + ".part";
}

}  // namespace

OutputFile::OutputFile(const char* path) {
  if (path == nullptr || path[0] == '\0') {
    errno = path ? ENOENT : EFAULT;
    return;
  }
  final_path_ = path;
  struct stat st {};
  const bool exists = stat(path, &st) == 0;
  if (exists) {
    if (!S_ISREG(st.st_mode)) {
      errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
      return;
    }
    // Replace the file a symbolic link points at, not the link.
    if (char* real = realpath(path, nullptr)) {
      final_path_ = real;
      free(real);
    }
  }
  for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
    temp_path_ = temp_name(final_path_);
    fd_ = open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST) return;
  }
  if (fd_ >= 0 && exists && fchmod(fd_, st.st_mode & 07777) != 0) abandon();
}

OutputFile::~OutputFile() {
  abandon();
}

void OutputFile::abandon() {
  if (fd_ < 0) return;
  const int saved = errno;
  close(fd_);
  unlink(temp_path_.c_str());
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
  // A full disk may show only at the flush to the medium or at the close.
  if (failed_ || fsync(fd_) != 0) {
    abandon();
    return false;
  }
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0 || rename(temp_path_.c_str(), final_path_.c_str()) != 0) {
    const int saved = errno;
    unlink(temp_path_.c_str());
    errno = saved;
    return false;
  }
  return true;
}

}  // namespace volmik::platform

#include "platform/linux/process_lock.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace volmik::platform {

namespace {

int g_lock_fd = -1;

// The lock file, if it is a plain file of this user's own that no one else can write. Not
// inherited by programs this one starts, and never a symbolic link.
int open_lock_file(const char* path) {
  const int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
    close(fd);
    return -1;
  }
  if ((st.st_mode & 077) != 0 && fchmod(fd, 0600) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int open_lock() {
  char path[PATH_MAX];
  const char* dir = getenv("XDG_RUNTIME_DIR");
  if (dir != nullptr && dir[0] == '/') {
    const int n = std::snprintf(path, sizeof path, "%s/volmik32.lock", dir);
    if (n > 0 && static_cast<size_t>(n) < sizeof path) {
      const int fd = open_lock_file(path);
      if (fd >= 0) return fd;
    }
  }
  std::snprintf(path, sizeof path, "/tmp/volmik32-%u.lock", static_cast<unsigned>(getuid()));
  return open_lock_file(path);
}

// The holder writes its process id into the file, so that a second copy of the library in
// the same process knows the lock as its own.
void write_holder(int fd) {
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%ld\n", static_cast<long>(getpid()));
  if (ftruncate(fd, 0) == 0 && n > 0) {
    ssize_t ignored = pwrite(fd, text, static_cast<size_t>(n), 0);
    (void)ignored;
  }
}

long read_holder(int fd) {
  char text[32] = {};
  const ssize_t n = pread(fd, text, sizeof text - 1, 0);
  return n > 0 ? std::strtol(text, nullptr, 10) : 0;
}

}  // namespace

bool take_process_lock() {
  if (g_lock_fd >= 0) return true;
  const int fd = open_lock();
  if (fd < 0) return true;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    write_holder(fd);
    g_lock_fd = fd;
    return true;
  }
  const bool ours = errno == EWOULDBLOCK && read_holder(fd) == static_cast<long>(getpid());
  close(fd);
  return ours;
}

void release_process_lock() {
  if (g_lock_fd < 0) return;
  close(g_lock_fd);
  g_lock_fd = -1;
}

}  // namespace volmik::platform

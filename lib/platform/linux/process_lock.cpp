#include "platform/linux/process_lock.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace volmik::platform {

namespace {

constexpr char kLockName[] = "volmik32.lock";

int g_lock_fd = -1;

// A child made by fork() shares the holder's open file and so its flock; it closes its copy,
// so that the lock ends with the holder and not with the last of its children.
void forget_lock_in_child() {
  if (g_lock_fd >= 0) close(g_lock_fd);
  g_lock_fd = -1;
}

// A folder of the user's own: a real directory (not a link to one) owned by uid.
bool own_folder(const std::string& path, uid_t uid) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
}

// Makes the folders of path that are missing, each 0700, and gives true when the last one is
// the user's own.
bool make_own_folder(const std::string& path, uid_t uid) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    mkdir(path.substr(0, at).c_str(), 0700);
  }
  mkdir(path.c_str(), 0700);
  return own_folder(path, uid);
}

std::string home_of(uid_t uid) {
  // The account's home, as sudo, cron or a changed environment leave it; $HOME only for a user
  // the account database does not know.
  if (const passwd* pw = getpwuid(uid); pw != nullptr && pw->pw_dir != nullptr) {
    if (pw->pw_dir[0] == '/') return pw->pw_dir;
  }
  const char* home = getenv("HOME");
  return home != nullptr && home[0] == '/' ? home : "";
}

// The places to try, in order. They follow from the user id, so that every program of the
// user finds the same lock whatever its environment: the runtime folder the system made for
// the user, else the user's state folder, and only then the shared /tmp.
std::vector<std::string> lock_places(uid_t uid) {
  if (const char* dir = getenv("VOLMIK_LOCK_DIR"); dir != nullptr && dir[0] == '/') {
    return {std::string(dir) + "/" + kLockName};
  }
  std::vector<std::string> places;
  const std::string runtime = "/run/user/" + std::to_string(uid);
  if (own_folder(runtime, uid)) places.push_back(runtime + "/" + kLockName);
  std::string state;
  if (const char* xdg = getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/') {
    state = xdg;
  } else if (const std::string home = home_of(uid); !home.empty()) {
    state = home + "/.local/state";
  }
  if (!state.empty() && make_own_folder(state + "/volmik", uid)) {
    places.push_back(state + "/volmik/" + kLockName);
  }
  places.push_back("/tmp/volmik32-" + std::to_string(uid) + ".lock");
  return places;
}

// The lock file, if it is a plain file of this user's own that no one else can write. Not
// inherited by programs this one starts, and never a symbolic link or something planted.
int open_lock_file(const std::string& path, uid_t uid) {
  const int fd =
      open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != uid || st.st_nlink != 1) {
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
  const uid_t uid = geteuid();
  for (const std::string& place : lock_places(uid)) {
    const int fd = open_lock_file(place, uid);
    if (fd >= 0) return fd;
  }
  return -1;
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
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    pthread_once(&once, [] { pthread_atfork(nullptr, nullptr, forget_lock_in_child); });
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

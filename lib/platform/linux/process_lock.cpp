#include "platform/linux/process_lock.h"

#include <dirent.h>
#include <fcntl.h>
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
// The places lock_places gives at most: the state folder, the runtime folder, /tmp.
constexpr size_t kMostPlaces = 3;

// The lock files held, one a place at most. Plain data: the unload at exit runs after the
// destructors of this file's objects may have.
struct Held {
  int fds[kMostPlaces];
  int count;
};
Held g_held{};

void close_all(Held& held) {
  for (int i = 0; i < held.count; ++i) close(held.fds[i]);
  held.count = 0;
}

// A child made by fork() shares the holder's open files and so its locks; it closes its
// copies, so that the lock ends with the holder and not with the last of its children.
void forget_lock_in_child() {
  close_all(g_held);
}

// A folder of the user's own: a real directory (not a link to one) owned by uid.
bool own_folder(const std::string& path, uid_t uid) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
}

// The account's home, as the account database has it: the same for every program of the user,
// whatever sudo, cron or a changed environment left in $HOME. $HOME only for a user the
// database does not know (a container's arbitrary uid).
std::string home_of(uid_t uid) {
  if (const passwd* pw = getpwuid(uid); pw != nullptr && pw->pw_dir != nullptr) {
    return pw->pw_dir[0] == '/' ? pw->pw_dir : "";
  }
  const char* home = getenv("HOME");
  return home != nullptr && home[0] == '/' ? home : "";
}

// The folder for the lock under an existing home, its missing parts made 0700; empty when the
// folder that is there is not the user's own.
std::string state_folder(const std::string& home, uid_t uid) {
  struct stat st {};
  if (home.empty() || stat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  std::string path = home;
  for (const char* part : {"/.local", "/state", "/volmik"}) {
    path += part;
    mkdir(path.c_str(), 0700);
  }
  return own_folder(path, uid) ? path : std::string();
}

// The places of the lock, in the order they are taken. The lock is taken in every one of them
// that can be used, so that two programs of the user meet in at least one whatever their
// environment and whenever a login made the runtime folder: the state folder under the
// account's home (a place no other user can take first), the runtime folder the system made
// for the user, and the shared /tmp, for a user with neither.
std::vector<std::string> lock_places(uid_t uid) {
  if (const char* dir = getenv("VOLMIK_LOCK_DIR"); dir != nullptr && dir[0] == '/') {
    return {std::string(dir) + "/" + kLockName};
  }
  std::vector<std::string> places;
  if (const std::string state = state_folder(home_of(uid), uid); !state.empty()) {
    places.push_back(state + "/" + kLockName);
  }
  const std::string runtime = "/run/user/" + std::to_string(uid);
  if (own_folder(runtime, uid)) places.push_back(runtime + "/" + kLockName);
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

// Whether another copy of the library in this same process holds the lock on the file fd
// names: an open file of this process on it whose lock is taken already. A flock belongs to
// the open file, not to a process id (which two PID namespaces both see as 1).
bool held_in_this_process(int fd) {
  struct stat lock {};
  if (fstat(fd, &lock) != 0) return false;
  DIR* open_files = opendir("/proc/self/fd");
  if (open_files == nullptr) return false;
  bool held = false;
  while (const dirent* e = readdir(open_files)) {
    char* end = nullptr;
    const long other = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || other == fd || other == dirfd(open_files)) continue;
    struct stat st {};
    const int candidate = static_cast<int>(other);
    if (fstat(candidate, &st) != 0 || st.st_dev != lock.st_dev || st.st_ino != lock.st_ino) {
      continue;
    }
    // Taking an exclusive lock again on the open file that has it succeeds at once.
    if (flock(candidate, LOCK_EX | LOCK_NB) == 0) {
      held = true;
      break;
    }
  }
  closedir(open_files);
  return held;
}

// The holder writes its process id into the file, for someone who asks who holds it.
void write_holder(int fd) {
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%ld\n", static_cast<long>(getpid()));
  if (ftruncate(fd, 0) == 0 && n > 0) {
    ssize_t ignored = pwrite(fd, text, static_cast<size_t>(n), 0);
    (void)ignored;
  }
}

enum class Taken { kYes, kHeldHere, kHeldElsewhere };

Taken take(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return Taken::kYes;
  return errno == EWOULDBLOCK && held_in_this_process(fd) ? Taken::kHeldHere
                                                          : Taken::kHeldElsewhere;
}

}  // namespace

bool take_process_lock() {
  if (g_held.count > 0) return true;
  const uid_t uid = geteuid();
  Held taken{};
  for (const std::string& place : lock_places(uid)) {
    if (taken.count == static_cast<int>(kMostPlaces)) break;
    const int fd = open_lock_file(place, uid);
    if (fd < 0) continue;  // someone else's file there: not used, and no reason to refuse
    const Taken result = take(fd);
    if (result != Taken::kYes) {
      close(fd);
      close_all(taken);
      return result == Taken::kHeldHere;
    }
    taken.fds[taken.count++] = fd;
  }
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  pthread_once(&once, [] { pthread_atfork(nullptr, nullptr, forget_lock_in_child); });
  for (int i = 0; i < taken.count; ++i) write_holder(taken.fds[i]);
  g_held = taken;
  return true;
}

void release_process_lock() {
  close_all(g_held);
}

}  // namespace volmik::platform

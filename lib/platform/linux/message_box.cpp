// Message boxes: the dialog helper on a desktop, the terminal, or stderr.
#include "platform/message_box.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "command_line.h"
#include "platform/linux/x_display.h"
#include "test_seams.h"

extern char** environ;

namespace volmik::platform {

namespace {

std::string& helper_override() {
  static std::string path;
  return path;
}

bool is_executable_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The folder of the file this code was loaded from: the shared library, or the program that
// links the library statically (the tests).
std::string own_folder() {
  std::string file;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&dialog_helper), &info) != 0 && info.dli_fname &&
      info.dli_fname[0] != '\0') {
    file = info.dli_fname;
  }
  // For the main program dladdr gives argv[0], which may be a bare name found on PATH.
  if (file.find('/') == std::string::npos) file = "/proc/self/exe";
  if (char* real = realpath(file.c_str(), nullptr)) {
    file = real;
    free(real);
  }
  const auto slash = file.rfind('/');
  if (slash == std::string::npos) return {};
  return file.substr(0, slash);
}

// Everything up to the end of input, at most 64 KiB kept.
void read_all(int fd, std::string* into) {
  into->clear();
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    if (into->size() < 65536) into->append(buf, static_cast<size_t>(n));
  }
}

void write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Prints the box on the controlling terminal and waits for a line or the end of input. False
// when the terminal cannot be used.
bool show_on_terminal(const std::string& title, const std::string& text) {
  Terminal tty;
  if (!tty.is_open()) return false;
  tty.write("\n" + title + "\n" + text + "\n[OK: press Enter] ");
  std::string line;
  if (!tty.read_line(&line)) tty.write("\n");
  return true;
}

}  // namespace

struct Terminal::Saved {
  termios settings;
};

Terminal::Terminal() {
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  if (tcgetpgrp(fd) != getpgrp()) {
    close(fd);
    return;
  }
  fd_ = fd;
  // The caller (or the library's keyboard polling) may have left the terminal raw; Enter must
  // still end a line, each line start at the margin, and the settings come back as they were.
  saved_ = new Saved{};
  restore_ = tcgetattr(fd, &saved_->settings) == 0;
  if (restore_) {
    termios line = saved_->settings;
    line.c_lflag |= ICANON | ECHO;
    line.c_iflag |= ICRNL;
    line.c_oflag |= OPOST | ONLCR;
    tcsetattr(fd, TCSANOW, &line);
  }
}

Terminal::~Terminal() {
  if (fd_ >= 0) {
    if (restore_) tcsetattr(fd_, TCSANOW, &saved_->settings);
    close(fd_);
  }
  delete saved_;
}

void Terminal::write(const std::string& text) {
  if (fd_ >= 0) write_all(fd_, text);
}

bool Terminal::read_line(std::string* line) {
  line->clear();
  if (fd_ < 0) return false;
  char c = 0;
  for (;;) {
    const ssize_t n = read(fd_, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    line->push_back(c);
  }
}

bool has_desktop() {
  const char* wayland = getenv("WAYLAND_DISPLAY");
  if (wayland && wayland[0] != '\0') return true;
  // An X server that takes the connection and never answers would hold the helper, and so
  // the modal box, for ever: it counts as none.
  const char* x = getenv("DISPLAY");
  return x && x[0] != '\0' && !x_display_stalls();
}

std::string dialog_helper() {
  if (!helper_override().empty()) {
    return is_executable_file(helper_override()) ? helper_override() : std::string();
  }
  const std::string folder = own_folder();
  if (folder.empty()) return {};
  // Installed: <prefix>/lib or <prefix>/lib/<multiarch> beside <prefix>/libexec/volmik.
  // Build tree: build/lib or build/bin beside build/libexec/volmik (or build/bin).
  for (const char* relative :
       {"/../libexec/volmik/volmik-dialog", "/../../libexec/volmik/volmik-dialog",
        "/../bin/volmik-dialog", "/volmik-dialog"}) {
    std::string candidate = folder + relative;
    if (is_executable_file(candidate)) {
      if (char* real = realpath(candidate.c_str(), nullptr)) {
        candidate = real;
        free(real);
      }
      return candidate;
    }
  }
  return {};
}

int run_dialog_helper(const std::vector<std::string>& args, std::string* output) {
  const std::string helper = dialog_helper();
  if (helper.empty()) return -1;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(helper.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // The helper starts with no signal blocked, whatever the calling thread blocks.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  // What the helper prints comes back through a pipe, when the caller wants it.
  int out[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output) {
    if (pipe2(out, O_CLOEXEC) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      posix_spawnattr_destroy(&attr);
      return -1;
    }
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  }
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, helper.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (output) {
    close(out[1]);
    if (spawned == 0) read_all(out[0], output);
    close(out[0]);
  }
  if (spawned != 0) return -1;

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno == EINTR) continue;
    // A caller that ignores SIGCHLD has the helper reaped for it (ECHILD): the wait lasted
    // until the helper ended, but whether it showed anything is unknown.
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void set_dialog_helper_for_tests(const std::string& path) {
  helper_override() = path;
}

void show_message(const std::string& title, const std::string& text) {
  if (has_desktop() && !dialog_helper().empty() &&
      run_dialog_helper(dialog::message_arguments(title, text, x_active_window())) ==
          dialog::kClosed) {
    return;
  }
  // No desktop, or the helper could not show the box: the message is not lost.
  if (show_on_terminal(title, text)) return;
  write_all(STDERR_FILENO, title + ": " + text + "\n");
}

}  // namespace volmik::platform

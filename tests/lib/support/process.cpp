/*
 * Starts child programs with fork and execve and watches them against deadlines. The constructor
 * sets up the pipes and records the pid; read_line collects output through a buffer, and running()
 * reaps a child that has ended, keeping its status for wait(). Once reaped, pid_ is -1, so no
 * later call signals a process number the system may have given to another. The destructor calls
 * stop().
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <initializer_list>
#include <thread>

extern char** environ;

namespace volmik::testing {

namespace {

using Clock = std::chrono::steady_clock;

// This environment with the changes applied ("NAME=value" sets, "NAME" removes).
std::vector<std::string> environment(const std::vector<std::string>& changes) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) out.emplace_back(*e);
  for (const std::string& change : changes) {
    const std::string name = change.substr(0, change.find('='));
    // Dropping old entries first leaves one value for a changed name. The "=" in the match
    // matters: changing A must not remove AB=1.
    std::erase_if(out, [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
    if (change.find('=') != std::string::npos) out.push_back(change);
  }
  return out;
}

// The pointers lead into strings, which must stay alive and unchanged until execve; the closing
// null is the end mark it needs.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

void close_all(std::initializer_list<int> fds) {
  for (int fd : fds) {
    if (fd >= 0) close(fd);
  }
}

}  // namespace

std::string find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    // Empty entries are skipped. With "/usr/bin:/bin", start goes 0, 9, then 14, past the length
    // of 13, which ends the search.
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

Process::Process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 bool quiet, Stdin in) {
  // Everything the child needs is made before fork: after it, only async-signal-safe calls.
  std::vector<std::string> args = argv, envs = environment(env);
  std::vector<char*> arg_ptrs = pointers(args), env_ptrs = pointers(envs);
  int out[2] = {-1, -1}, to[2] = {-1, -1};
  if (!quiet && pipe2(out, O_CLOEXEC) != 0) return;
  if (in == Stdin::held && pipe2(to, O_CLOEXEC) != 0) {
    close_all({out[0], out[1]});
    return;
  }
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Should the caller die without stopping it, the child still ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no signal would come, so a changed parent pid
    // ends the child here.
    if (getppid() != parent) _exit(127);
    dup2(in == Stdin::held ? to[0] : null_fd, 0);
    dup2(quiet ? null_fd : out[1], 1);
    execve(arg_ptrs[0], arg_ptrs.data(), env_ptrs.data());
    // Reached only if execve failed: started() is still true in the parent then, and wait() gives
    // 127.
    _exit(127);
  }
  // The parent must drop its copy of the write end, or read_line would never see the end of the
  // output.
  close_all({null_fd, out[1], to[0]});
  if (pid < 0) {
    close_all({out[0], to[1]});
    return;
  }
  pid_ = pid;
  from_child_ = out[0];
  to_child_ = to[1];
}

Process::~Process() {
  stop();
}

std::string Process::read_line(int timeout_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const size_t nl = buffered_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0 || from_child_ < 0) return {};
    pollfd p{from_child_, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, where the time left is worked out afresh.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[256];
    const ssize_t r = read(from_child_, buf, sizeof buf);
    if (r <= 0) return {};
    buffered_.append(buf, static_cast<size_t>(r));
  }
}

bool Process::running() {
  if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = -1;
  return pid_ > 0;
}

bool Process::ended_within(int timeout_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (running() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return !running();
}

int Process::wait(int timeout_ms) {
  if (!ended_within(timeout_ms)) {
    stop();
    return -1;
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

void Process::stop() {
  // Closing the pipes first gives a child reading a held stdin its end of input; resetting them to
  // -1 lets stop() be called again.
  close_all({to_child_, from_child_});
  to_child_ = from_child_ = -1;
  if (!running()) return;
  kill(pid_, SIGTERM);
  if (ended_within(2000)) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 int timeout_ms) {
  Process p(argv, env, true);
  // status_ starts at 0, which would read as success, so a process that never started is ruled out
  // first.
  return p.started() && p.wait(timeout_ms) == 0;
}

bool python_module_installed(const std::string& module) {
  return run_program({"/usr/bin/python3", "-c", "import " + module}, {}, 30000);
}

}  // namespace volmik::testing

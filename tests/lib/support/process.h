// Helper programs as separate processes, started with an argument vector (no shell): volmik-sim,
// Xvfb, xdotool, pyserial or ser2net as peers, the program itself. Every process is stopped and
// reaped when its object goes, and told to end with SIGTERM should the caller itself die first.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace volmik::testing {

// The full path of a program on PATH (or name itself if it holds a slash); empty if none.
std::string find_program(const std::string& name);

class Process {
 public:
  // Its stdin: /dev/null, or a pipe held open until stop() for programs that end once their
  // stdin closes.
  enum class Stdin { null, held };
  // argv[0] is a path. env: "NAME=value" sets, "NAME" removes, on top of this environment.
  // With quiet, its stdout goes to /dev/null instead of a pipe to read_line.
  explicit Process(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                   bool quiet = false, Stdin in = Stdin::null);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // One line of its stdout (without the newline), waiting up to timeout_ms; empty if none.
  std::string read_line(int timeout_ms);
  // Whether it has not ended yet.
  bool running();
  // Waits up to timeout_ms for it to end by itself; its exit status, or -1 (then stopped).
  int wait(int timeout_ms);
  // SIGTERM, then SIGKILL if it has not gone within 2 s; reaps it.
  void stop();

 private:
  bool ended_within(int timeout_ms);

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  int status_ = 0;
  std::string buffered_;
};

// Runs argv to its end (at most timeout_ms); whether it exited with 0.
bool run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 int timeout_ms);

// Whether the Python the tests run (/usr/bin/python3) has module, so that a test of a peer
// written in Python can say it is skipped when the module is missing.
bool python_module_installed(const std::string& module);

}  // namespace volmik::testing

// A helper program a test starts with an argument vector (no shell): its stdin and stdout
// are pipes to the test, stderr is the test's own. Stopped and reaped when the object goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace volmik::testing {

class Child {
 public:
  // With quiet, its stdout goes to /dev/null instead (for chatty programs nobody reads).
  explicit Child(const std::vector<std::string>& argv, bool quiet = false);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  // One line of its stdout (without the newline), waiting up to timeout_ms; empty if none.
  std::string read_line(int timeout_ms);
  // SIGTERM, then SIGKILL if it has not gone within 2 s; reaps it.
  void stop();

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string buffered_;
};

}  // namespace volmik::testing

// Progress on stderr for the commands that take a while (block, upload, trace): a bar drawn in
// place on a terminal, at most ten times a second; elsewhere (a log, a pipe) a plain line every
// few seconds.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace volmik::tool {

// True when stderr is a terminal, where bars are drawn in place.
bool bars();

// "[#######.......]": done of total.
std::string bar(size_t done, size_t total);
// "m:ss".
std::string minutes_seconds(long seconds);

class ProgressLine {
 public:
  // Whether to draw now: at most ten times a second on a terminal, every few seconds elsewhere,
  // and always for the last step.
  bool due(bool last);
  // The text in place of the last on a terminal (the last one ends the line), else a line.
  void draw(const std::string& text, bool last) const;

 private:
  std::chrono::steady_clock::time_point drawn_;
  bool shown_ = false;
};

// The cursor hidden where bars are drawn while this lives. With Stop::ends_program, Ctrl-C and
// SIGTERM show it again and then end the program as they would have; with Stop::ends_loop the
// caller's own handlers are in force (StopSignals), and the end of the loop shows it.
class HiddenCursor {
 public:
  enum class Stop { ends_program, ends_loop };
  explicit HiddenCursor(Stop stop);
  ~HiddenCursor();
  HiddenCursor(const HiddenCursor&) = delete;
  HiddenCursor& operator=(const HiddenCursor&) = delete;

 private:
  bool handlers_ = false;
};

}  // namespace volmik::tool

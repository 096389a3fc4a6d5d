// The real program on its own X display (Xvfb) against volmik-sim as its own process, worked by
// xdotool, for the benchmarks that drive it from outside.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include "sim_process.h"

namespace vindrel::bench {

// Points in the window, in pixels at the 96 dpi of Xvfb (the layout is in 1/1440 inch).
inline constexpr char kStartX[] = "216", kStartY[] = "388";      // Command5's middle
inline constexpr char kScrollX[] = "156", kScrollY[] = "352";    // HScroll1's middle
inline constexpr char kRightArrowX[] = "281";                    // HScroll1's right arrow
inline constexpr char kCounterX[] = "428", kCounterY[] = "428";  // Command4's middle

// Empty if Xvfb and xdotool are both installed; otherwise what is missing.
std::string missing_tools();

// The program against sim's port map, stopped with this object (and Xvfb with it).
class Desktop {
 public:
  explicit Desktop(const volmik::bench::SimProcess& sim);
  bool up() const { return !window_.empty(); }
  bool running() { return program_ != nullptr && program_->running(); }
  pid_t program_pid() const { return program_ ? program_->pid() : -1; }
  // Whether the X server still lists a window of that title.
  bool window_listed();
  bool Xdotool(std::vector<std::string> args);
  bool Click(const char* x, const char* y, int times = 1);
  bool Wheel(int button, int notches);

 private:
  std::string xdotool_ = volmik::bench::find_program("xdotool");
  volmik::bench::Process xvfb_;
  QTemporaryDir runtime_;
  std::vector<std::string> env_;
  std::unique_ptr<volmik::bench::Process> program_;
  std::string window_;
};

}  // namespace vindrel::bench

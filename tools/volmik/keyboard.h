// The keyboard of the tool's interactive commands (pins, term): raw while they run, given
// back however they end. A signal that ends a program only stops the command's loop, so the
// terminal is put back on the way out.
#pragma once

#include <signal.h>
#include <termios.h>

namespace volmik::tool {

// True once a signal that ends a program arrived while a StopSignals was in force.
bool stop_requested();
// Ends the loop as such a signal would.
void request_stop();

// SIGINT, SIGTERM, SIGHUP and SIGQUIT stop the loop while this lives; the handlers there were
// come back after.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  static constexpr unsigned kCount = sizeof kSignals / sizeof kSignals[0];
  struct sigaction saved_[kCount] {};
};

// Standard input without line editing and echo while this lives, when it is a terminal.
class RawKeyboard {
 public:
  enum class Mode {
    Keys,  // single keys; Ctrl-C and the like still signal
    Line,  // every byte as it is, for a device: no signals, no flow control, no CR mapping
  };
  explicit RawKeyboard(Mode mode);
  ~RawKeyboard();
  RawKeyboard(const RawKeyboard&) = delete;
  RawKeyboard& operator=(const RawKeyboard&) = delete;
  bool active() const { return active_; }

 private:
  termios saved_{};
  int when_ = TCSANOW;  // a device's keyboard (Line) switches with what is pending dropped
  bool active_ = false;
};

}  // namespace volmik::tool

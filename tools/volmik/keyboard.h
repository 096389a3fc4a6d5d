// The keyboard of the tool's interactive commands (pins, term): raw while they run, given
// back however they end or stop. A signal that ends a program only stops the command's loop,
// so the terminal is put back on the way out; Ctrl-Z gives it back while the command is
// stopped, and fg makes it raw again.
#pragma once

#include <signal.h>
#include <termios.h>

namespace volmik::tool {

// True once a signal that ends a program arrived while a StopSignals was in force.
bool stop_requested();
// Ends the loop as such a signal would.
void request_stop();

// The keys of the commands that switch the outputs (pins, trace): d, r and t switch DTR, RTS
// and TXD; q, Escape and Ctrl-D end the command.
enum class KeyAction { none, dtr, rts, txd, end };
KeyAction key_action(char key);

// SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE (the reader of the output went away) stop the
// loop while this lives; the handlers there were come back after.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
  static constexpr unsigned kCount = sizeof kSignals / sizeof kSignals[0];
  struct sigaction saved_[kCount] {};
};

// Standard input without line editing and echo while this lives, when it is a terminal. A
// stop (SIGTSTP) puts the terminal's settings back before the program stops; continued in the
// foreground (SIGCONT), the program has its raw keyboard again.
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
  // True once after each time the program was continued: what it shows may need drawing
  // again, as the shell wrote on the terminal meanwhile.
  bool continued();

 private:
  void give_back_job_signals();
  int when_ = TCSANOW;  // a device's keyboard (Line) switches with what is pending dropped
  bool active_ = false;
  struct sigaction saved_[2]{};  // the handlers of SIGTSTP and SIGCONT there were
};

}  // namespace volmik::tool

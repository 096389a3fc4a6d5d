/*
 * One flag joins everything here: the signal handler and request_stop set it, and loops poll it
 * through stop_requested. A loop therefore ends by itself and its destructors run. Building a
 * StopSignals clears the flag, so an earlier request is forgotten.
 */
#include "keyboard.h"

#include <unistd.h>

namespace volmik::tool {

namespace {

volatile sig_atomic_t g_stop = 0;

void on_signal(int) {
  g_stop = 1;
}

}  // namespace

bool stop_requested() {
  return g_stop != 0;
}

void request_stop() {
  g_stop = 1;
}

StopSignals::StopSignals() {
  g_stop = 0;
  struct sigaction sa {};
  // No SA_RESTART is set, so a signal also wakes a blocked read with EINTR.
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (unsigned i = 0; i < kCount; ++i) sigaction(kSignals[i], &sa, &saved_[i]);
}

StopSignals::~StopSignals() {
  for (unsigned i = 0; i < kCount; ++i) sigaction(kSignals[i], &saved_[i], nullptr);
}

RawKeyboard::RawKeyboard(Mode mode) {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
  termios raw = saved_;
  raw.c_lflag &= ~(ICANON | ECHO);
  if (mode == Mode::Line) {
    // Output processing stays, so a device's LF still starts a line on the screen.
    raw.c_lflag &= ~(ECHONL | ISIG | IEXTEN);
    raw.c_iflag &= ~(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
  }
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (mode == Mode::Line) when_ = TCSAFLUSH;
  active_ = tcsetattr(STDIN_FILENO, when_, &raw) == 0;
}

RawKeyboard::~RawKeyboard() {
  // Reusing when_ means Line mode drops unread input here too.
  if (active_) tcsetattr(STDIN_FILENO, when_, &saved_);
}

}  // namespace volmik::tool

#include "keyboard.h"

#include <errno.h>
#include <unistd.h>

#include <iterator>

namespace volmik::tool {

namespace {

volatile sig_atomic_t g_stop = 0;

void on_signal(int) {
  g_stop = 1;
}

// The terminal's settings before and while the keyboard is raw, for the handlers of a stop
// and a continue (one RawKeyboard at a time).
termios g_cooked{}, g_raw{};
volatile sig_atomic_t g_continued = 0;

bool in_foreground() {
  return tcgetpgrp(STDIN_FILENO) == getpgrp();
}

void on_continue(int) {
  const int saved_errno = errno;
  // In the background the terminal is the shell's; the next fg continues the program again.
  if (in_foreground()) tcsetattr(STDIN_FILENO, TCSANOW, &g_raw);
  g_continued = 1;
  errno = saved_errno;
}

void catch_signal(int sig, void (*handler)(int), struct sigaction* saved) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, saved);
}

void on_stop(int sig);

// What the raw keyboard handles while it lives.
struct JobSignal {
  int sig;
  void (*handler)(int);
};
constexpr JobSignal kJobSignals[] = {{SIGTSTP, on_stop}, {SIGCONT, on_continue}};

void on_stop(int sig) {
  const int saved_errno = errno;
  if (in_foreground()) tcsetattr(STDIN_FILENO, TCSANOW, &g_cooked);
  // Stopped here by the default action; continued, this handler is in place again.
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  catch_signal(sig, on_stop, nullptr);
  errno = saved_errno;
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
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &g_cooked) != 0) return;
  termios raw = g_cooked;
  raw.c_lflag &= ~(ICANON | ECHO);
  if (mode == Mode::Line) {
    // Output processing stays, so a device's LF still starts a line on the screen.
    raw.c_lflag &= ~(ECHONL | ISIG | IEXTEN);
    raw.c_iflag &= ~(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
  }
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  g_raw = raw;
  if (mode == Mode::Line) when_ = TCSAFLUSH;
  g_continued = 0;
  static_assert(std::size(kJobSignals) == sizeof saved_ / sizeof saved_[0]);
  for (size_t i = 0; i < std::size(kJobSignals); ++i) {
    catch_signal(kJobSignals[i].sig, kJobSignals[i].handler, &saved_[i]);
  }
  active_ = tcsetattr(STDIN_FILENO, when_, &raw) == 0;
  if (!active_) give_back_job_signals();
}

RawKeyboard::~RawKeyboard() {
  if (!active_) return;
  give_back_job_signals();
  tcsetattr(STDIN_FILENO, when_, &g_cooked);
}

void RawKeyboard::give_back_job_signals() {
  for (size_t i = 0; i < std::size(kJobSignals); ++i) {
    sigaction(kJobSignals[i].sig, &saved_[i], nullptr);
  }
}

bool RawKeyboard::continued() {
  if (g_continued == 0) return false;
  g_continued = 0;
  return true;
}

KeyAction key_action(char key) {
  switch (key) {
    case 'd':
    case 'D':
      return KeyAction::dtr;
    case 'r':
    case 'R':
      return KeyAction::rts;
    case 't':
    case 'T':
      return KeyAction::txd;
    case 'q':
    case 'Q':
    case 27:  // Escape
    case 4:   // Ctrl-D
      return KeyAction::end;
    default:
      return KeyAction::none;
  }
}

}  // namespace volmik::tool

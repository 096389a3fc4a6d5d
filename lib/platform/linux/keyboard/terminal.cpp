// The terminal on stdin: read in its foreground only, non-canonical and without echo while
// the library holds it, with ISIG kept so that Ctrl-C and Ctrl-Z still work. Its settings
// come back at release, at exit (the unload routine) and on a fatal signal.
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "platform/linux/keyboard/sources.h"

namespace volmik::platform::keys {

namespace {

// Signals that end the process by default. Where the program ignores one it stays ignored;
// otherwise the terminal is restored first and the program's own handler (or the default
// action) follows. Python's SIGINT handler returns and Python later ends itself with SIGINT
// past every exit handler, so the terminal must come back at the signal itself.
constexpr int kFatalSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGABRT, SIGALRM, SIGUSR1,
                                 SIGUSR2, SIGPIPE, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL};
constexpr size_t kSignalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];

struct Terminal {
  bool taken = false;
  pid_t taker = 0;  // a child forked meanwhile leaves the terminal to the process that took it
  termios saved{};
  bool handler_set[kSignalCount] = {};
  struct sigaction previous[kSignalCount] = {};
  // Set by a signal that restored the terminal while the program goes on: the next pump
  // takes it again.
  volatile sig_atomic_t given_back = 0;
};
Terminal g_terminal;

bool in_foreground() {
  return isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp();
}

// A background process that changes or reads its terminal is stopped (SIGTTOU, SIGTTIN)
// unless the signal is blocked; blocked, the call goes through (a change) or fails (a read).
class BlockedSignal {
 public:
  explicit BlockedSignal(int sig) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~BlockedSignal() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

int signal_index(int sig) {
  for (size_t i = 0; i < kSignalCount; ++i) {
    if (kFatalSignals[i] == sig) return static_cast<int>(i);
  }
  return -1;
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  // Only async-signal-safe calls. A job in the background restores too, rather than being
  // stopped by SIGTTOU on the way out.
  const int saved_errno = errno;
  if (g_terminal.taken && g_terminal.taker == getpid()) {
    BlockedSignal ttou(SIGTTOU);
    tcsetattr(STDIN_FILENO, TCSANOW, &g_terminal.saved);
    g_terminal.given_back = 1;
  }
  const int i = signal_index(sig);
  const struct sigaction& previous = g_terminal.previous[i < 0 ? 0 : i];
  if (i >= 0 && (previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(sig, info, context);
  } else if (i >= 0 && previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(sig);
  } else {
    // The default action, with the signal unblocked so that it takes effect now.
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
  }
  errno = saved_errno;
}

void take_signals() {
  for (size_t i = 0; i < kSignalCount; ++i) {
    struct sigaction old {};
    if (sigaction(kFatalSignals[i], nullptr, &old) != 0) continue;
    if ((old.sa_flags & SA_SIGINFO) != 0 && old.sa_sigaction == on_fatal_signal) {
      g_terminal.handler_set[i] = true;  // still in place from an earlier hold
      continue;
    }
    if ((old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN) continue;
    g_terminal.previous[i] = old;
    struct sigaction ours {};
    ours.sa_sigaction = on_fatal_signal;
    ours.sa_mask = old.sa_mask;
    // The program's own restart and stack choices hold as before.
    ours.sa_flags = SA_SIGINFO | (old.sa_flags & (SA_RESTART | SA_ONSTACK));
    g_terminal.handler_set[i] = sigaction(kFatalSignals[i], &ours, nullptr) == 0;
  }
}

void give_back_signals() {
  for (size_t i = 0; i < kSignalCount; ++i) {
    if (!g_terminal.handler_set[i]) continue;
    g_terminal.handler_set[i] = false;
    struct sigaction now {};
    if (sigaction(kFatalSignals[i], nullptr, &now) != 0) continue;
    // A handler the program installed since stays.
    if ((now.sa_flags & SA_SIGINFO) != 0 && now.sa_sigaction == on_fatal_signal) {
      sigaction(kFatalSignals[i], &g_terminal.previous[i], nullptr);
    }
  }
}

void take_terminal() {
  if (g_terminal.taken) return;
  termios settings{};
  if (tcgetattr(STDIN_FILENO, &settings) != 0) return;
  g_terminal.saved = settings;
  settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  BlockedSignal ttou(SIGTTOU);
  take_signals();
  if (tcsetattr(STDIN_FILENO, TCSANOW, &settings) != 0) {
    give_back_signals();
    return;
  }
  g_terminal.taken = true;
  g_terminal.taker = getpid();
  g_terminal.given_back = 0;
}

// The key code of one byte a terminal sends for a key of its own.
uint8_t code_of_byte(uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 'A');
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return c;
  switch (c) {
    case ' ':
      return vk::kSpace;
    case '\r':
    case '\n':
      return vk::kReturn;
    case '\t':
      return vk::kTab;
    case 0x08:
    case 0x7F:
      return vk::kBack;
    default:
      break;
  }
  // Ctrl with a letter arrives as that letter's control character.
  if (c >= 0x01 && c <= 0x1A) return static_cast<uint8_t>(c - 1 + 'A');
  return vk::kOtherKey;
}

// The code of an escape sequence by its final byte (cursor and function keys).
uint8_t code_of_sequence(uint8_t introducer, uint8_t final_byte) {
  struct Entry {
    uint8_t introducer, final_byte, code;
  };
  static constexpr Entry kTable[] = {
      {'[', 'A', vk::kUp},     {'[', 'B', vk::kDown},   {'[', 'C', vk::kRight},
      {'[', 'D', vk::kLeft},   {'[', 'H', vk::kHome},   {'[', 'F', vk::kEnd},
      {'O', 'A', vk::kUp},     {'O', 'B', vk::kDown},   {'O', 'C', vk::kRight},
      {'O', 'D', vk::kLeft},   {'O', 'H', vk::kHome},   {'O', 'F', vk::kEnd},
      {'O', 'P', vk::kF1},     {'O', 'Q', vk::kF1 + 1}, {'O', 'R', vk::kF1 + 2},
      {'O', 'S', vk::kF1 + 3},
  };
  for (const auto& e : kTable) {
    if (e.introducer == introducer && e.final_byte == final_byte) return e.code;
  }
  return vk::kOtherKey;
}

}  // namespace

// Each key press counts once: a printable or control character, a UTF-8 character, or an
// escape sequence of a cursor or function key.
void mark_terminal_bytes(KeyTable& keys, const uint8_t* bytes, size_t n) {
  size_t i = 0;
  while (i < n) {
    const uint8_t c = bytes[i++];
    if (c == 0x1B && i < n && (bytes[i] == '[' || bytes[i] == 'O')) {
      const uint8_t introducer = bytes[i++];
      // Parameters and intermediates, then the final byte.
      while (i < n && introducer == '[' && bytes[i] >= 0x20 && bytes[i] <= 0x3F) ++i;
      const uint8_t final_byte = i < n ? bytes[i++] : 0;
      mark_press(keys, code_of_sequence(introducer, final_byte));
    } else if (c == 0x1B) {
      mark_press(keys, vk::kEscape);
    } else if (c >= 0x80 && c <= 0xBF) {
      // The rest of a UTF-8 character already counted.
    } else if (c >= 0xC0) {
      mark_press(keys, vk::kOtherKey);
    } else {
      mark_press(keys, code_of_byte(c));
    }
  }
}

void read_terminal(KeyTable& keys, bool may_take) {
  // A forked child keeps the handlers (they pass its signals on) but not the terminal.
  if (g_terminal.taken && g_terminal.taker != getpid()) g_terminal.taken = false;
  if (g_terminal.taken && g_terminal.given_back) {
    // A signal restored the terminal and the program went on: take it afresh.
    give_back_signals();
    g_terminal.taken = false;
  }
  if (!g_terminal.taken && !may_take) return;
  if (!in_foreground()) return;
  take_terminal();
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (poll(&p, 1, 0) != 1 || (p.revents & POLLIN) == 0) return;
  int pending = 0;
  if (ioctl(STDIN_FILENO, FIONREAD, &pending) != 0 || pending <= 0) return;
  uint8_t bytes[256];
  const size_t want =
      static_cast<size_t>(pending) < sizeof bytes ? static_cast<size_t>(pending) : sizeof bytes;
  // Only what is there is read, so the read does not wait; a process sent to the background
  // meanwhile gets an error rather than being stopped.
  BlockedSignal ttin(SIGTTIN);
  ssize_t got;
  do {
    got = read(STDIN_FILENO, bytes, want);
  } while (got < 0 && errno == EINTR);
  if (got > 0) mark_terminal_bytes(keys, bytes, static_cast<size_t>(got));
}

void release_terminal() {
  if (!g_terminal.taken || g_terminal.taker != getpid()) return;
  {
    BlockedSignal ttou(SIGTTOU);
    tcsetattr(STDIN_FILENO, TCSANOW, &g_terminal.saved);
  }
  give_back_signals();
  g_terminal.taken = false;
}

}  // namespace volmik::platform::keys

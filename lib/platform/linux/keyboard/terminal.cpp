// The terminal on stdin: read in its foreground only, non-canonical and without echo while
// the library holds it, with ISIG kept so that Ctrl-C and Ctrl-Z still work. Its settings
// come back at release, at exit (the unload routine), on a fatal signal and while the program
// is stopped (Ctrl-Z); continued in the foreground (fg), the program has its keys raw again.
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "platform/linux/held_signals.h"
#include "platform/linux/keyboard/sources.h"

namespace volmik::platform::keys {

namespace {

using Handler = void (*)(int, siginfo_t*, void*);
void on_fatal_signal(int sig, siginfo_t* info, void* context);
void on_job_stop(int sig, siginfo_t* info, void* context);
void on_continue(int sig, siginfo_t* info, void* context);

// The signals the library handles while it holds the terminal. Where the program ignores one
// it stays ignored; otherwise the terminal is put right first and the program's own handler
// (or the default action) follows.
// - Those that end the process by default: the terminal is restored. Python's SIGINT handler
//   returns and Python later ends itself with SIGINT past every exit handler, so the terminal
//   must come back at the signal itself.
// - Ctrl-Z (SIGTSTP): the terminal is restored while the program is stopped.
// - SIGCONT, after a stop of any kind: the next pump in the foreground makes it raw again (the
//   shell had it meanwhile).
struct HeldSignal {
  int sig;
  Handler handler;
};
constexpr HeldSignal kHeldSignals[] = {
    {SIGHUP, on_fatal_signal},  {SIGINT, on_fatal_signal},  {SIGQUIT, on_fatal_signal},
    {SIGTERM, on_fatal_signal}, {SIGABRT, on_fatal_signal}, {SIGALRM, on_fatal_signal},
    {SIGUSR1, on_fatal_signal}, {SIGUSR2, on_fatal_signal}, {SIGPIPE, on_fatal_signal},
    {SIGSEGV, on_fatal_signal}, {SIGBUS, on_fatal_signal},  {SIGFPE, on_fatal_signal},
    {SIGILL, on_fatal_signal},  {SIGTSTP, on_job_stop},     {SIGCONT, on_continue},
};
constexpr size_t kSignalCount = sizeof kHeldSignals / sizeof kHeldSignals[0];

struct Terminal {
  bool taken = false;
  pid_t taker = 0;  // a child forked meanwhile leaves the terminal to the process that took it
  termios saved{};
  termios raw{};
  bool handler_set[kSignalCount] = {};
  struct sigaction previous[kSignalCount] = {};
  // Set by a signal that restored the terminal while the program goes on: the next pump
  // takes it again.
  volatile sig_atomic_t given_back = 0;
  // Set when the program was continued: the next pump in the foreground makes it raw again.
  volatile sig_atomic_t continued = 0;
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
    if (kHeldSignals[i].sig == sig) return static_cast<int>(i);
  }
  return -1;
}

// Only async-signal-safe calls in the handlers. A job in the background restores too, rather
// than being stopped by SIGTTOU on the way out.
void restore_from_handler() {
  if (!g_terminal.taken || g_terminal.taker != getpid()) return;
  BlockedSignal ttou(SIGTTOU);
  tcsetattr(STDIN_FILENO, TCSANOW, &g_terminal.saved);
}

struct sigaction ours(size_t i, const struct sigaction& old) {
  struct sigaction sa {};
  sa.sa_sigaction = kHeldSignals[i].handler;
  sa.sa_mask = old.sa_mask;
  // The program's own restart and stack choices hold as before.
  sa.sa_flags = SA_SIGINFO | (old.sa_flags & (SA_RESTART | SA_ONSTACK));
  return sa;
}

// The program's handler of sig; false when it has none (the default action).
bool pass_on(int sig, siginfo_t* info, void* context) {
  const int i = signal_index(sig);
  if (i < 0) return false;
  const struct sigaction& previous = g_terminal.previous[i];
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(sig, info, context);
    return true;
  }
  if (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN) return false;
  previous.sa_handler(sig);
  return true;
}

// The default action, with the signal unblocked so that it takes effect now.
void default_action(int sig) {
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  restore_from_handler();
  if (g_terminal.taken && g_terminal.taker == getpid()) g_terminal.given_back = 1;
  if (!pass_on(sig, info, context)) default_action(sig);
  errno = saved_errno;
}

void on_job_stop(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  own_job_stops().fetch_add(1);
  restore_from_handler();
  g_terminal.continued = 1;
  if (!pass_on(sig, info, context)) {
    // Stopped here; continued, the handler is ours again (with the same mask and flags).
    default_action(sig);
    const int i = signal_index(sig);
    struct sigaction sa = ours(static_cast<size_t>(i), g_terminal.previous[i]);
    sigaction(sig, &sa, nullptr);
  }
  errno = saved_errno;
}

void on_continue(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  g_terminal.continued = 1;
  pass_on(sig, info, context);  // continuing is the default action, done already
  errno = saved_errno;
}

void take_signals() {
  own_job_stop_handler().store(on_job_stop);
  for (size_t i = 0; i < kSignalCount; ++i) {
    const int sig = kHeldSignals[i].sig;
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0) continue;
    if ((old.sa_flags & SA_SIGINFO) != 0 && old.sa_sigaction == kHeldSignals[i].handler) {
      g_terminal.handler_set[i] = true;  // still in place from an earlier hold
      continue;
    }
    if ((old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN) continue;
    g_terminal.previous[i] = old;
    const struct sigaction sa = ours(i, old);
    g_terminal.handler_set[i] = sigaction(sig, &sa, nullptr) == 0;
  }
}

void give_back_signals() {
  for (size_t i = 0; i < kSignalCount; ++i) {
    if (!g_terminal.handler_set[i]) continue;
    g_terminal.handler_set[i] = false;
    const int sig = kHeldSignals[i].sig;
    struct sigaction now {};
    if (sigaction(sig, nullptr, &now) != 0) continue;
    // A handler the program installed since stays.
    if ((now.sa_flags & SA_SIGINFO) != 0 && now.sa_sigaction == kHeldSignals[i].handler) {
      sigaction(sig, &g_terminal.previous[i], nullptr);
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
  g_terminal.raw = settings;
  BlockedSignal ttou(SIGTTOU);
  take_signals();
  if (tcsetattr(STDIN_FILENO, TCSANOW, &settings) != 0) {
    give_back_signals();
    return;
  }
  g_terminal.taken = true;
  g_terminal.taker = getpid();
  g_terminal.given_back = 0;
  g_terminal.continued = 0;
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
  if (g_terminal.taken && g_terminal.continued) {
    g_terminal.continued = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &g_terminal.raw);
  }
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

// Keyboard polling with a pseudo-terminal as stdin: each case runs in a child process whose
// controlling terminal is the pty, and the test types on the master side when asked.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "host/host.h"
#include "platform/clock.h"
#include "platform/linux/keyboard/sources.h"
#include "state.h"
#include "test_seams.h"
#include "volmik.h"

namespace {

using volmik::g;

int g_requests = -1, g_acks = -1;

// In the child: asks the test to type text, and returns once it has arrived on stdin.
void type(const std::string& text) {
  const char length = static_cast<char>(text.size());
  ASSERT_EQ(write(g_requests, &length, 1), 1);
  ASSERT_EQ(write(g_requests, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  char ack = 0;
  ASSERT_EQ(read(g_acks, &ack, 1), 1);
  for (int i = 0; i < 200; ++i) {
    int pending = 0;
    ioctl(STDIN_FILENO, FIONREAD, &pending);
    if (pending >= static_cast<int>(text.size())) return;
    usleep(1000);
  }
}

// Lets the next KBHIT pump, whatever the clock says.
void pump_due() {
  g.PUMPTICK = static_cast<uint16_t>(volmik::platform::clock_ms() - 100);
}

void settle() {
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
}

struct ChildResult {
  std::string report;  // what the child wrote on stdout-free channel
  int status = 0;
  termios after{};  // the pty's settings once the child has gone
};

// Runs scenario in a child on a fresh pty; its returned text comes back in the result. When
// end_signal is set the child is sent it once it has reported.
ChildResult run_on_pty(const std::function<std::string()>& scenario, int end_signal = 0) {
  int requests[2], acks[2], report[2];
  EXPECT_EQ(pipe(requests), 0);
  EXPECT_EQ(pipe(acks), 0);
  EXPECT_EQ(pipe(report), 0);
  int master = -1;
  termios start{};
  cfmakeraw(&start);
  start.c_lflag |= ICANON | ECHO | ISIG;
  start.c_oflag |= OPOST;
  const pid_t pid = forkpty(&master, nullptr, &start, nullptr);
  if (pid == 0) {
    unsetenv("DISPLAY");
    g_requests = requests[1];
    g_acks = acks[0];
    const std::string text = scenario() + "\n";
    if (write(report[1], text.data(), text.size()) < 0) _exit(3);
    if (end_signal != 0) {
      for (;;) pause();
    }
    exit(0);  // through the exit handlers, as a program ends
  }
  close(requests[1]);
  close(acks[0]);
  close(report[1]);
  ChildResult result;
  pollfd fds[2] = {{requests[0], POLLIN, 0}, {report[0], POLLIN, 0}};
  bool reported = false;
  while (!reported) {
    if (poll(fds, 2, 10000) <= 0) break;
    if (fds[0].revents & POLLIN) {
      char length = 0;
      if (read(requests[0], &length, 1) != 1) break;
      std::string text(static_cast<size_t>(length), '\0');
      if (read(requests[0], text.data(), text.size()) != length) break;
      EXPECT_EQ(write(master, text.data(), text.size()), length);
      EXPECT_EQ(write(acks[1], "k", 1), 1);
    }
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buffer[256];
      ssize_t n;
      while ((n = read(report[0], buffer, sizeof buffer)) > 0) {
        result.report.append(buffer, static_cast<size_t>(n));
        if (result.report.find('\n') != std::string::npos) break;
      }
      reported = true;
    }
  }
  if (end_signal != 0) kill(pid, end_signal);
  waitpid(pid, &result.status, 0);
  tcgetattr(master, &result.after);
  close(master);
  close(requests[0]);
  close(acks[1]);
  close(report[0]);
  if (!result.report.empty() && result.report.back() == '\n') result.report.pop_back();
  return result;
}

void BlockTtou() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTTOU);
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

void UnblockTtou() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTTOU);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

std::string results(std::initializer_list<int32_t> values) {
  std::string out;
  for (int32_t v : values) out += (out.empty() ? "" : " ") + std::to_string(v);
  return out;
}

TEST(Keyboard, AKeyIsReportedByTheCallAfterThePumpThatTookItIn) {
  auto r = run_on_pty([] {
    pump_due();
    KBHIT();  // takes the terminal
    type("a");
    settle();
    const int32_t first = KBHIT(), second = KBHIT();
    settle();
    const int32_t third = KBHIT();
    return results({first, second, third});
  });
  EXPECT_EQ(r.report, "0 -1 0");
}

TEST(Keyboard, TheTerminalIsRawWithoutEchoButKeepsSignalsWhileHeld) {
  auto r = run_on_pty([] {
    pump_due();
    KBHIT();
    termios t{};
    tcgetattr(STDIN_FILENO, &t);
    return results({(t.c_lflag & ICANON) != 0, (t.c_lflag & ECHO) != 0, (t.c_lflag & ISIG) != 0});
  });
  EXPECT_EQ(r.report, "0 0 1");
  EXPECT_NE(r.after.c_lflag & ICANON, 0u) << "given back at exit";
  EXPECT_NE(r.after.c_lflag & ECHO, 0u);
}

TEST(Keyboard, TheTerminalComesBackWhenTheProgramIsEndedBySignal) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) {
    auto r = run_on_pty(
        [] {
          pump_due();
          KBHIT();
          return std::string("held");
        },
        sig);
    ASSERT_EQ(r.report, "held");
    EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == sig) << strsignal(sig);
    EXPECT_NE(r.after.c_lflag & ICANON, 0u) << strsignal(sig);
    EXPECT_NE(r.after.c_lflag & ECHO, 0u) << strsignal(sig);
  }
}

volatile sig_atomic_t g_interrupted = 0;

// As Python does: its handler only notes the signal, and the program may go on (a caught
// KeyboardInterrupt) or end itself by the default action past every exit handler.
TEST(Keyboard, TheTerminalComesBackBeforeTheProgramsOwnHandlerRuns) {
  auto r = run_on_pty([] {
    signal(SIGINT, [](int) { g_interrupted = 1; });
    pump_due();
    KBHIT();
    raise(SIGINT);
    termios t{};
    tcgetattr(STDIN_FILENO, &t);
    const bool echo_after_signal = (t.c_lflag & ECHO) != 0;
    pump_due();
    KBHIT();  // the program went on: the terminal is taken again
    tcgetattr(STDIN_FILENO, &t);
    return results({g_interrupted, echo_after_signal, (t.c_lflag & ECHO) != 0});
  });
  EXPECT_EQ(r.report, "1 1 0") << "handler ran; echo back at the signal; off when taken again";
  EXPECT_NE(r.after.c_lflag & ECHO, 0u) << "given back at exit";
}

TEST(Keyboard, TheDefaultEndAfterTheProgramsHandlerLeavesTheTerminalBack) {
  auto r = run_on_pty([] {
    signal(SIGINT, [](int) { g_interrupted = 1; });
    pump_due();
    KBHIT();
    raise(SIGINT);
    if (g_interrupted) {
      signal(SIGINT, SIG_DFL);
      raise(SIGINT);
    }
    return std::string("not ended");
  });
  EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGINT) << r.report;
  EXPECT_NE(r.after.c_lflag & ICANON, 0u);
  EXPECT_NE(r.after.c_lflag & ECHO, 0u);
}

TEST(Keyboard, ABackgroundJobEndedBySigtermEndsAndIsNotStopped) {
  auto r = run_on_pty([] {
    // A job of its own process group in the shell's session: it holds the terminal in the
    // foreground, the shell (this process) takes the foreground back, and the job is ended.
    BlockTtou();
    const pid_t job = fork();
    if (job == 0) {
      setpgid(0, 0);
      tcsetpgrp(STDIN_FILENO, getpgrp());
      UnblockTtou();
      pump_due();
      KBHIT();
      BlockTtou();
      tcsetpgrp(STDIN_FILENO, getppid());
      UnblockTtou();
      raise(SIGTERM);
      _exit(0);
    }
    setpgid(job, job);
    int status = 0;
    waitpid(job, &status, WUNTRACED);
    std::string how = WIFSTOPPED(status)    ? "stopped"
                      : WIFSIGNALED(status) ? std::string("ended by ") + strsignal(WTERMSIG(status))
                                            : "exited";
    if (WIFSTOPPED(status)) {
      kill(job, SIGKILL);
      waitpid(job, &status, 0);
    }
    termios t{};
    tcgetattr(STDIN_FILENO, &t);
    return how + " " + results({(t.c_lflag & ECHO) != 0});
  });
  EXPECT_EQ(r.report, std::string("ended by ") + strsignal(SIGTERM) + " 1");
}

TEST(Keyboard, KbresetForgetsWhatThePumpBroughtIn) {
  auto r = run_on_pty([] {
    pump_due();
    KBHIT();
    type("b");
    settle();
    KBHIT();  // b reaches the table
    const int32_t reset = KBRESET();
    const int32_t after = KBHIT();
    return results({reset, after});
  });
  EXPECT_EQ(r.report, "0 0");
}

TEST(Keyboard, ASecondCallWithinTenMillisecondsDoesNotPump) {
  auto r = run_on_pty([] {
    for (int attempt = 0; attempt < 5; ++attempt) {
      pump_due();
      KBHIT();
      KBRESET();
      const auto t0 = std::chrono::steady_clock::now();
      pump_due();
      const int32_t first = KBHIT();  // pumps: nothing there yet
      type("c");
      const int32_t second = KBHIT();
      int pending = 0;
      ioctl(STDIN_FILENO, FIONREAD, &pending);
      if (std::chrono::steady_clock::now() - t0 > std::chrono::milliseconds(8)) {
        settle();
        KBHIT();
        continue;  // too slow to tell; again
      }
      settle();
      const int32_t third = KBHIT();  // pumps c in
      const int32_t fourth = KBHIT();
      return results({first, second, pending > 0, third, fourth});
    }
    return std::string("too slow");
  });
  EXPECT_EQ(r.report, "0 0 1 0 -1");
}

TEST(Keyboard, TasteWaitsForAKeyAndConsumesIt) {
  auto r = run_on_pty([] {
    pump_due();
    KBHIT();
    type("xyz");
    const int32_t taste = TASTE();
    const int32_t after = KBHIT();
    return results({taste, after});
  });
  EXPECT_EQ(r.report, "1 0");
}

volatile sig_atomic_t g_alarms = 0;

TEST(Keyboard, TasteWaitsForTheKeyThroughTheCallersOtherSignals) {
  // A watchdog's SIGALRM every 40 ms, with and without SA_RESTART, and the key typed 300 ms
  // after TASTE began, by a thread that does not take the signal.
  for (int flags : {0, SA_RESTART}) {
    auto r = run_on_pty([flags] {
      pump_due();
      KBHIT();
      struct sigaction sa {};
      sa.sa_handler = [](int) { g_alarms = g_alarms + 1; };
      sa.sa_flags = flags;
      sigaction(SIGALRM, &sa, nullptr);
      sigset_t alarm;
      sigemptyset(&alarm);
      sigaddset(&alarm, SIGALRM);
      pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
      std::thread typist([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        type("k");
      });
      pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
      itimerval every{{0, 40000}, {0, 40000}};
      setitimer(ITIMER_REAL, &every, nullptr);
      const auto t0 = std::chrono::steady_clock::now();
      const int32_t taste = TASTE();
      const auto waited = std::chrono::steady_clock::now() - t0;
      const itimerval off{};
      setitimer(ITIMER_REAL, &off, nullptr);
      typist.join();
      return results({taste, waited >= std::chrono::milliseconds(300), g_alarms > 1});
    });
    EXPECT_EQ(r.report, "1 1 1") << "a key, after it was typed; the handler ran meanwhile";
  }
}

// The session leader stands for the shell: the case runs as a job in a process group of its
// own, in the terminal's foreground, and reports through a pipe.
struct Job {
  pid_t pid = -1;
  int report = -1;
};

Job start_job(const std::function<std::string()>& job) {
  int channel[2];
  if (pipe(channel) != 0) return {};
  termios t{};
  tcgetattr(STDIN_FILENO, &t);
  t.c_cc[VSUSP] = 0x1a;  // Ctrl-Z, as terminals have it
  tcsetattr(STDIN_FILENO, TCSANOW, &t);
  BlockTtou();  // the shell hands the foreground over and back
  const pid_t pid = fork();
  if (pid == 0) {
    close(channel[0]);
    setpgid(0, 0);
    tcsetpgrp(STDIN_FILENO, getpgrp());
    UnblockTtou();
    const std::string text = job();
    _exit(write(channel[1], text.data(), text.size()) > 0 ? 0 : 1);
  }
  close(channel[1]);
  setpgid(pid, pid);
  return {pid, channel[0]};
}

bool echo_on() {
  termios t{};
  tcgetattr(STDIN_FILENO, &t);
  return (t.c_lflag & ECHO) != 0;
}

// Waits up to 5 s (the typing side gives up after 10) for the terminal's echo to be as wanted.
bool echo_becomes(bool on) {
  for (int i = 0; i < 500 && echo_on() != on; ++i) usleep(10000);
  return echo_on() == on;
}

// Ctrl-Z on the terminal: true once the job has stopped; the shell then has the foreground.
bool stop_by_ctrl_z(const Job& job) {
  type("\x1a");
  int status = 0;
  if (waitpid(job.pid, &status, WUNTRACED) != job.pid || !WIFSTOPPED(status)) return false;
  tcsetpgrp(STDIN_FILENO, getpgrp());
  return true;
}

void fg(const Job& job) {
  tcsetpgrp(STDIN_FILENO, job.pid);
  kill(-job.pid, SIGCONT);
}

// What the job reported, once it has ended; a job that reports nothing in 5 s is ended.
std::string finish(const Job& job) {
  char buffer[64] = {};
  pollfd p{job.report, POLLIN, 0};
  const ssize_t n = poll(&p, 1, 5000) == 1 ? read(job.report, buffer, sizeof buffer - 1) : 0;
  close(job.report);
  if (n <= 0) kill(job.pid, SIGKILL);
  int status = 0;
  waitpid(job.pid, &status, 0);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "nothing";
}

TEST(Keyboard, CtrlZGivesTheTerminalBackAndFgTakesItAgainDuringTaste) {
  auto r = run_on_pty([] {
    const Job job = start_job([] {
      pump_due();
      return std::to_string(TASTE());
    });
    const bool raw = echo_becomes(false);
    const bool stopped = stop_by_ctrl_z(job);
    const bool echo_while_stopped = echo_on();
    // As bash does, the shell puts back the settings it keeps for itself.
    termios shells{};
    tcgetattr(STDIN_FILENO, &shells);
    shells.c_lflag |= ICANON | ECHO;
    tcsetattr(STDIN_FILENO, TCSANOW, &shells);
    fg(job);
    const bool raw_again = echo_becomes(false);
    type("x");
    const std::string taste = finish(job);
    return results({raw, stopped, echo_while_stopped, raw_again}) + " " + taste;
  });
  EXPECT_EQ(r.report, "1 1 1 1 1") << "raw; stopped; echo while stopped; raw after fg; key";
}

uint64_t monotonic_ms() {
  return volmik::platform::monotonic_ns() / 1000000;
}

TEST(Keyboard, CtrlZStopsADelayAtOnceAndTheDelayGoesOnAfterFg) {
  // With the terminal held by the library and without. Stopped at its start for 500 ms, a
  // DELAY(3000) still has much of its wait ahead after fg (held off to its end, the stop
  // would leave nothing), and it is not cut short.
  for (bool held : {true, false}) {
    auto r = run_on_pty([held] {
      int begun[2];
      if (pipe(begun) != 0) return std::string("pipe");
      const Job job = start_job([held, &begun] {
        if (held) {
          pump_due();
          KBHIT();
        }
        const uint64_t t0 = monotonic_ms();
        if (write(begun[1], "b", 1) != 1) return std::string("pipe");
        DELAY(3000);
        const uint64_t end = monotonic_ms();
        return std::to_string(end - t0) + " " + std::to_string(end);
      });
      char b = 0;
      const bool began = read(begun[0], &b, 1) == 1;
      const bool stopped = stop_by_ctrl_z(job);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      const uint64_t continued = monotonic_ms();
      fg(job);
      uint64_t took = 0, end = 0;
      std::istringstream(finish(job)) >> took >> end;
      return results({began, stopped, took >= 3000, end >= continued + 1000});
    });
    EXPECT_EQ(r.report, "1 1 1 1") << (held ? "terminal held" : "terminal not held");
  }
}

TEST(Keyboard, ABackgroundProcessDoesNotReadItsTerminalAndIsNotStopped) {
  auto r = run_on_pty([] {
    // A process of another process group than the terminal's foreground (the session
    // leader cannot leave its group, so a child of it runs the case).
    int channel[2];
    if (pipe(channel) != 0) return std::string("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      type("q");
      pump_due();
      const int32_t first = KBHIT();
      settle();
      const int32_t second = KBHIT();
      termios t{};
      tcgetattr(STDIN_FILENO, &t);
      const std::string text = results({first, second, (t.c_lflag & ECHO) != 0});
      _exit(write(channel[1], text.data(), text.size()) > 0 ? 0 : 1);
    }
    close(channel[1]);
    int status = 0;
    waitpid(pid, &status, WUNTRACED);
    if (!WIFEXITED(status)) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return std::string("stopped");
    }
    char buffer[64] = {};
    const ssize_t n = read(channel[0], buffer, sizeof buffer - 1);
    return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  });
  EXPECT_EQ(r.report, "0 0 1");
  EXPECT_TRUE(WIFEXITED(r.status));
}

TEST(Keyboard, ThePumpIntervalHoldsAcrossTheWrapOfTheTick) {
  auto r = run_on_pty([] {
    // Put the low 16 bits of the tick at 4 (plus the little time the calls take).
    const uint32_t now = volmik::platform::clock_ms();
    volmik::platform::shift_clock_for_tests(static_cast<uint32_t>(0x10004u - (now & 0xFFFFu)));
    g.PUMPTICK = 65530;
    const int32_t across = volmik::MSGPUMP();
    const int32_t again = volmik::MSGPUMP();
    g.PUMPTICK = static_cast<uint16_t>(volmik::platform::clock_ms() + 3);  // 65533 ... -> 0
    volmik::platform::shift_clock_for_tests(0);
    return results({across, again});
  });
  EXPECT_EQ(r.report, "1 0");
}

// Each key press counts once, escape sequences of cursor and function keys included.
TEST(Keyboard, TerminalBytesMarkOneCodePerKey) {
  struct Case {
    const char* bytes;
    std::vector<int> codes;
  } cases[] = {
      {"a", {'A'}},          {"Z9", {'9', 'Z'}},  {"\x1b[A", {38}},
      {"\x1b[1;5C", {39}},   {"\x1bOP", {112}},   {"\x1b", {27}},
      {"\x03\r", {13, 'C'}}, {"\xc3\xa4", {255}}, {"\x1b[3~", {255}},
  };
  for (const auto& c : cases) {
    uint8_t keys[256] = {};
    volmik::platform::keys::mark_terminal_bytes(keys, reinterpret_cast<const uint8_t*>(c.bytes),
                                                std::strlen(c.bytes));
    std::vector<int> marked;
    for (int code = 0; code < 256; ++code) {
      if (keys[code] != 0) marked.push_back(code);
    }
    EXPECT_EQ(marked, c.codes) << c.bytes + (c.bytes[0] == 0x1b);
  }
}

TEST(Keyboard, KeptCodesAreNeverReportedNorCleared) {
  auto r = run_on_pty([] {
    for (int code : {1, 2, 16, 20, 144, 145}) volmik::per_thread.KEYS[code] = 0x81;
    const int32_t kept = KBHIT();
    volmik::per_thread.KEYS[4] = 0x01;    // middle button
    volmik::per_thread.KEYS[160] = 0x80;  // left Shift
    const int32_t watched = KBHIT();
    KBRESET();
    std::string left;
    for (int code : {1, 2, 16, 20, 144, 145})
      left += volmik::per_thread.KEYS[code] == 0x81 ? "k" : "-";
    return results({kept, watched}) + " " + left;
  });
  EXPECT_EQ(r.report, "0 -1 kkkkkk");
}

}  // namespace

// Message boxes: what the exports ask the dialog helper to show (through a test double that
// records its arguments), and the terminal and stderr boxes where there is no desktop.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "platform/message_box.h"
#include "support/dialog_record.h"
#include "support/pty.h"
#include "test_seams.h"
#include "volmik.h"

namespace {

using Args = std::vector<std::string>;

Args box(const std::string& text) {
  return {"message", "--title", "VOLMIK32.DLL", "--text", text};
}

std::vector<Args> read_record(const std::string& file) {
  return volmik::testing::read_dialog_record(file);
}

// A desktop session whose dialog helper is the test double.
class Boxes : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = std::make_unique<volmik::testing::FakeDesktop>("boxes", FAKE_DIALOG);
    ASSERT_TRUE(desktop_->ok());
    dir_ = desktop_->dir();
    record_ = desktop_->record();
  }
  void TearDown() override { desktop_.reset(); }
  std::vector<Args> shown() { return read_record(record_); }

  std::unique_ptr<volmik::testing::FakeDesktop> desktop_;
  std::string dir_, record_;
};

TEST_F(Boxes, VersionShowsItsBoxOnlyWhenAsked) {
  EXPECT_EQ(VERSION(0), 110);
  EXPECT_TRUE(shown().empty());
  for (int32_t show : {1, -1, INT_MIN}) {
    unlink(record_.c_str());
    EXPECT_EQ(VERSION(show), 110) << show;
    // The record is written as the helper ends: VERSION waited for it.
    EXPECT_EQ(shown(), std::vector<Args>{box("Version 1.10")}) << show;
  }
}

TEST_F(Boxes, Parameter3ShowsTheLastArgumentFirst) {
  struct Case {
    int32_t first, second, third;
    const char* text;
  } cases[] = {
      {1, 2, 3, "Parameter 1:3\nParameter 2:2\nParameter 3:1"},
      {-5, 0, 2147483647, "Parameter 1:2147483647\nParameter 2:0\nParameter 3:-5"},
      {INT_MIN, INT_MIN, INT_MIN,
       "Parameter 1:-2147483648\nParameter 2:-2147483648\nParameter 3:-2147483648"},
  };
  for (const auto& c : cases) {
    unlink(record_.c_str());
    EXPECT_EQ(PARAMETER3(c.first, c.second, c.third), 33);
    EXPECT_EQ(shown(), std::vector<Args>{box(c.text)}) << c.text;
  }
}

TEST_F(Boxes, TextsReachTheHelperUnchanged) {
  const std::string texts[] = {
      "-",
      "--title",
      "-style",
      "--text=x",
      "Gefundene Hardware: \nSios an COM2",
      "",
      "<b>bold</b>",
      "a\tb\r\nc",
      "\xe4\xf6\xfc Latin-1",
      "'$HOME' `id` ; | & \"x\" *",
  };
  for (const auto& text : texts) {
    unlink(record_.c_str());
    EXPECT_EQ(volmik::MES(text.c_str()), 1);
    EXPECT_EQ(shown(), std::vector<Args>{box(text)}) << text;
  }
  unlink(record_.c_str());
  EXPECT_EQ(volmik::MES(nullptr), 1);
  EXPECT_EQ(shown(), std::vector<Args>{box("")});
}

TEST_F(Boxes, WaylandAloneIsADesktop) {
  unsetenv("DISPLAY");
  setenv("WAYLAND_DISPLAY", "wayland-97", 1);
  EXPECT_EQ(VERSION(1), 110);
  EXPECT_EQ(shown(), std::vector<Args>{box("Version 1.10")});
}

#ifdef VOLMIK_DIALOG_HELPER
TEST(DialogHelperLookup, TheBuildTreeHelperIsFoundBesideTheLibrary) {
  char* real = realpath(VOLMIK_DIALOG_HELPER, nullptr);
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(volmik::platform::dialog_helper(), std::string(real));
  free(real);
}
#endif

// Runs body in a child process without a controlling terminal (a new session), with its
// stderr captured. Returns the child's exit status (-1 if it did not exit) and its stderr.
struct ChildResult {
  int status = -1;
  std::string err;
};

ChildResult run_detached(const std::function<int()>& body) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    dup2(pipe_fds[1], STDERR_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    _exit(body());
  }
  close(pipe_fds[1]);
  ChildResult result;
  char buf[256];
  for (;;) {
    pollfd p{pipe_fds[0], POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) break;  // a child that hangs is stopped below
    const ssize_t n = read(pipe_fds[0], buf, sizeof buf);
    if (n <= 0) break;
    result.err.append(buf, static_cast<size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) == 0) kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

TEST_F(Boxes, WithoutDesktopAndTerminalTheMessageGoesToStderr) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    size_t helper_starts;
  } cases[] = {
      {"no display", [] { unsetenv("DISPLAY"); }, 0},
      {"helper missing",
       [this] { volmik::platform::set_dialog_helper_for_tests(dir_ + "/no-such-helper"); }, 0},
      {"helper fails", [] { setenv("FAKE_DIALOG_EXIT", "1", 1); }, 1},
      // The helper is reaped for the caller: its result is unknown, so the box is not lost.
      {"SIGCHLD ignored", [] { signal(SIGCHLD, SIG_IGN); }, 1},
  };
  for (const auto& c : cases) {
    unlink(record_.c_str());
    const auto result = run_detached([&c] {
      c.setup();
      return VERSION(1) == 110 && PARAMETER3(1, 2, 3) == 33 ? 0 : 1;
    });
    EXPECT_EQ(result.status, 0) << c.name;
    EXPECT_EQ(result.err,
              "VOLMIK32.DLL: Version 1.10\n"
              "VOLMIK32.DLL: Parameter 1:3\nParameter 2:2\nParameter 3:1\n")
        << c.name;
    EXPECT_EQ(shown().size(), 2 * c.helper_starts) << c.name;
  }
}

// The terminal box, on a pseudo-terminal that the child takes as its controlling terminal.
TEST(TerminalBox, PrintsTheBoxAndWaitsForEnterOrEndOfInput) {
  struct Case {
    const char* name;
    bool raw;            // the caller left the terminal raw, reads returning at once
    const char* answer;  // what the user types
  } cases[] = {
      {"Enter", false, "\r"},
      {"end of input", false, "\x04"},
      {"Enter on a raw terminal", true, "\r"},
  };
  for (const auto& c : cases) {
    volmik::testing::Pty pty;
    const pid_t pid = fork();
    if (pid == 0) {
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
      setsid();
      const int tty = open(pty.slave_path().c_str(), O_RDWR);  // becomes the controlling tty
      if (tty < 0) _exit(10);
      termios before{};
      tcgetattr(tty, &before);
      if (c.raw) {
        cfmakeraw(&before);
        before.c_cc[VMIN] = 0;
        before.c_cc[VTIME] = 0;
        tcsetattr(tty, TCSANOW, &before);
      }
      if (volmik::MES("Hello\n-World") != 1) _exit(11);
      termios after{};
      tcgetattr(tty, &after);
      const bool restored = after.c_lflag == before.c_lflag && after.c_iflag == before.c_iflag &&
                            after.c_oflag == before.c_oflag &&
                            after.c_cc[VMIN] == before.c_cc[VMIN];
      _exit(restored ? 0 : 12);
    }
    std::string screen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (screen.find("[OK: press Enter]") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      const auto bytes = pty.receive(256, 100);
      screen.append(bytes.begin(), bytes.end());
    }
    // Every line starts at the margin, also where the caller left the output raw.
    EXPECT_NE(screen.find("VOLMIK32.DLL\r\nHello\r\n-World\r\n[OK: press Enter]"),
              std::string::npos)
        << c.name << ": " << screen;
    // Still waiting for the user.
    usleep(300 * 1000);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << c.name;
    pty.send(std::string(c.answer));
    // Once the child has closed the terminal the master reads as hung up at once, so the wait
    // is paced by the clock, not by the reads.
    pid_t ended = 0;
    const auto end_by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < end_by) {
      pty.receive(256, 10);  // keep the terminal's output drained
      usleep(10 * 1000);
    }
    if (ended == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    EXPECT_EQ(ended, pid) << c.name << ": the box did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": status " << status;
  }
}

// A process in the background of its terminal cannot be answered there (and would be stopped
// by the terminal if it tried): its box goes to stderr.
TEST(TerminalBox, FromTheBackgroundTheMessageGoesToStderr) {
  volmik::testing::Pty pty;
  const auto result = run_detached([&pty] {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    if (open(pty.slave_path().c_str(), O_RDWR) < 0) return 10;  // the controlling tty
    const pid_t job = fork();
    if (job == 0) {
      setpgid(0, 0);  // a process group of its own: not the terminal's foreground
      _exit(volmik::MES("Background job") == 1 ? 0 : 11);
    }
    int status = 0;
    if (waitpid(job, &status, WUNTRACED) != job) return 12;
    if (WIFSTOPPED(status)) {
      kill(job, SIGKILL);
      waitpid(job, &status, 0);
      return 13;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 14;
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "VOLMIK32.DLL: Background job\n");
}

}  // namespace

// The file dialogs: what PROGSAVE and PROGLOAD ask the dialog helper for (through a test double
// that records its arguments), the names they hand back and remember, and the terminal's
// question where there is no desktop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/message_box.h"
#include "state.h"
#include "support/dialog_record.h"
#include "support/pty.h"
#include "test_seams.h"
#include "volmik.h"

namespace {

using Args = std::vector<std::string>;

std::vector<Args> read_record(const std::string& file) {
  return volmik::testing::read_dialog_record(file);
}

// Gives the whole argument list one call of the helper should leave in the record, in order. Only
// command, title and name differ between loading and saving; name is the path offered at the
// start, empty while none is remembered.
Args dialog(const char* command, const char* title, const std::string& name) {
  return {command,    "--title", title,    "--filter", "Kimbu-Dateien (RAW)|*.RAW",
          "--suffix", "RAW",     "--name", name};
}

// The remembered names sit in the library's global state, which outlives a test. Clearing them
// before and after keeps one test's path out of the --name another test expects.
void forget_names() {
  volmik::g.PROGSAVE_NAME[0] = 0;
  volmik::g.PROGLOAD_NAME[0] = 0;
}

class FileDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = std::make_unique<volmik::testing::FakeDesktop>("dialogs", FAKE_DIALOG);
    ASSERT_TRUE(desktop_->ok());
    dir_ = desktop_->dir();
    record_ = desktop_->record();
    forget_names();
  }
  void TearDown() override {
    desktop_.reset();
    forget_names();
  }
  // The answer travels to the helper through the environment and ends in a newline. The tests
  // compare names without it, so the library has to strip it.
  void answer(const std::string& path) { setenv("FAKE_DIALOG_OUTPUT", (path + "\n").c_str(), 1); }

  std::unique_ptr<volmik::testing::FakeDesktop> desktop_;
  std::string dir_, record_;
};

TEST_F(FileDialogs, EachRoutineShowsItsDialogAndRemembersItsOwnName) {
  char name[256];
  answer("/home/u/DATEN/TEST.RAW");
  EXPECT_EQ(PROGLOAD(name), 1);
  EXPECT_STREQ(name, "/home/u/DATEN/TEST.RAW");
  answer("/home/u/OUT.RAW");
  EXPECT_EQ(PROGSAVE(name), 1);
  EXPECT_STREQ(name, "/home/u/OUT.RAW");
  // This third dialog proves the memory: it must offer the first load's path, not the OUT.RAW
  // saved in between. SECOND.RAW is chosen only after the helper has started, so it never shows in
  // the record.
  answer("/home/u/SECOND.RAW");
  EXPECT_EQ(PROGLOAD(name), 1);
  EXPECT_EQ(read_record(record_),
            (std::vector<Args>{dialog("open", "Datei Laden", ""),
                               dialog("save", "Daten Sichern als ...", ""),
                               dialog("open", "Datei Laden", "/home/u/DATEN/TEST.RAW")}));
}

TEST_F(FileDialogs, ACancelOrATooLongPathLeavesEverythingAsItWas) {
  char name[256];
  // One successful save first, so that there is a remembered name a failed call could wrongly
  // clear or replace.
  answer("/kept.RAW");
  ASSERT_EQ(PROGSAVE(name), 1);
  // The long path is 1 + 255 = 256 bytes and would need 257 with its terminator, one more than
  // name holds. The other two cases both print a bare newline and differ only in the exit status.
  struct Case {
    const char* what;
    const char* exit;
    std::string output;
  } cases[] = {
      {"cancel", "1", ""},
      {"a path of 256 bytes", "0", "/" + std::string(255, 'a')},
      {"nothing printed", "0", ""},
  };
  for (const auto& c : cases) {
    setenv("FAKE_DIALOG_EXIT", c.exit, 1);
    setenv("FAKE_DIALOG_OUTPUT", (c.output + "\n").c_str(), 1);
    // With x in every byte, even a lone terminator written to the front would show in name[0].
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(PROGSAVE(name), 0) << c.what;
    EXPECT_EQ(name[0], 'x') << c.what;
    EXPECT_STREQ(volmik::g.PROGSAVE_NAME, "/kept.RAW") << c.what;
  }
  unsetenv("FAKE_DIALOG_EXIT");
  answer("/" + std::string(254, 'b'));  // 255 bytes fit with the terminator
  EXPECT_EQ(PROGSAVE(name), 1);
  EXPECT_EQ(std::strlen(name), 255u);
  // The helper would still answer with a path that fits, so the 0 comes from the null pointer
  // alone.
  EXPECT_EQ(PROGSAVE(nullptr), 0);
}

// Runs body in a child with a pseudo-terminal as its controlling terminal and no desktop, and
// plays the user: waits for each prompt on the screen and types the answer.
struct Dialogue {
  const char* prompt;
  // Sent as raw keystrokes: "\r" is the Enter key and "\x04" is Ctrl-D, the terminal's end of
  // input.
  std::string typed;
};

// Returns all that appeared on the screen; the child's wait status goes to *status, with body's
// return value as its exit code. Changes body makes to the environment or to signals stay in the
// child.
std::string converse(const std::function<int()>& body, const std::vector<Dialogue>& steps,
                     int* status) {
  volmik::testing::Pty pty;
  const pid_t pid = fork();
  if (pid == 0) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // Must come before the open: a session leader without a controlling terminal gets the first
    // terminal it opens as its own. Exit code 10 tells a failed open apart from the small codes
    // the bodies return.
    setsid();
    if (open(pty.slave_path().c_str(), O_RDWR) < 0) _exit(10);
    _exit(body());
  }
  std::string screen;
  for (const auto& step : steps) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Only text that arrives after this step began counts. The same prompt may be awaited twice,
    // as when a replacement is refused, and its first showing must not satisfy the second wait.
    const size_t from = screen.size();
    while (screen.find(step.prompt, from) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      const auto bytes = pty.receive(256, 100);
      screen.append(bytes.begin(), bytes.end());
    }
    pty.send(step.typed);
  }
  pid_t ended = 0;
  const auto end_by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Reading goes on while the child ends: the last output belongs in the returned screen, and a
  // child writing to a full terminal buffer would never finish.
  while ((ended = waitpid(pid, status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < end_by) {
    const auto bytes = pty.receive(256, 10);
    screen.append(bytes.begin(), bytes.end());
  }
  // A child still there after 20 s is killed, so its status is no normal exit and the test fails
  // instead of hanging.
  if (ended == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, status, 0);
  }
  return screen;
}

TEST_F(FileDialogs, TheTerminalAsksForAPath) {
  const std::string existing = dir_ + "/OLD.RAW";
  std::ofstream(existing) << "x";
  // chosen is relative to dir_. In the case of the long name, the second prompt includes the
  // complaint before it, so the step passes only if the reason was shown; the "\r\n" in it is the
  // terminal's form of a newline.
  struct Case {
    const char* what;
    bool save;
    std::vector<Dialogue> steps;
    const char* chosen;  // nullptr: cancelled
  } cases[] = {
      {"empty is a cancel", true, {{"(empty = cancel): ", "\r"}}, nullptr},
      {"end of input is a cancel", false, {{"(empty = cancel): ", "\x04"}}, nullptr},
      {"a new name gets the suffix", true, {{"(empty = cancel): ", dir_ + "/NEW\r"}}, "/NEW.RAW"},
      {"saving over a file asks first",
       true,
       {{"(empty = cancel): ", existing + "\r"},
        {"Replace it? [y/N] ", "n\r"},
        {"(empty = cancel): ", existing + "\r"},
        {"Replace it? [y/N] ", "y\r"}},
       "/OLD.RAW"},
      {"loading needs an existing file",
       false,
       {{"(empty = cancel): ", dir_ + "/MISSING.RAW\r"}, {"(empty = cancel): ", existing + "\r"}},
       "/OLD.RAW"},
      {"a name too long is asked again",
       true,
       {{"(empty = cancel): ", dir_ + "/" + std::string(300, 'n') + "\r"},
        {"too long (at most 255 bytes).\r\nFile name (empty = cancel): ", dir_ + "/NEW\r"}},
       "/NEW.RAW"},
      {"~/ is the home folder", false, {{"(empty = cancel): ", "~/OLD.RAW\r"}}, "/OLD.RAW"},
  };
  for (const auto& c : cases) {
    int status = -1;
    const std::string screen = converse(
        [&] {
          // Set in the child only, so that "~/OLD.RAW" must come back as the full path of the file
          // made above.
          setenv("HOME", dir_.c_str(), 1);
          char name[256] = "untouched";
          const int32_t r = c.save ? PROGSAVE(name) : PROGLOAD(name);
          // Exit code 1 means a cancel gave a result or touched the buffer, 2 that a choice came
          // back wrong.
          if (c.chosen == nullptr) return r == 0 && std::strcmp(name, "untouched") == 0 ? 0 : 1;
          return r == 1 && std::string(name) == dir_ + c.chosen ? 0 : 2;
        },
        c.steps, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << c.what << ": status " << status << "\n"
        << screen;
    EXPECT_NE(screen.find(c.save ? "Daten Sichern als ..." : "Datei Laden"), std::string::npos)
        << c.what;
  }
}

TEST_F(FileDialogs, WithNeitherAWorkingDesktopNorATerminalTheResultIsZero) {
  // A desktop whose helper fails counts as none: the terminal would be asked next.
  for (bool desktop : {false, true}) {
    const pid_t pid = fork();
    if (pid == 0) {
      // A forked child does not lead its process group, so setsid succeeds here and leaves it
      // without a terminal to ask.
      setsid();  // no controlling terminal
      if (desktop) {
        setenv("FAKE_DIALOG_EXIT", "3", 1);
      } else {
        unsetenv("DISPLAY");
      }
      char name[256] = "untouched";
      const bool ok =
          PROGLOAD(name) == 0 && PROGSAVE(name) == 0 && std::strcmp(name, "untouched") == 0;
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << desktop;
    // The record grows with each helper started, so the pass without a desktop has to run first
    // and find 0. With one, PROGLOAD and PROGSAVE each start the helper, which makes 2.
    EXPECT_EQ(read_record(record_).size(), desktop ? 2u : 0u);
  }
}

// With SIGCHLD ignored the helper is reaped for the caller and its answer is unknown: the
// terminal is asked instead.
TEST_F(FileDialogs, WithSIGCHLDIgnoredTheTerminalIsAsked) {
  int status = -1;
  const std::string screen = converse(
      [&] {
        // converse has removed the desktop; naming a display again makes the library try the
        // helper before the terminal.
        setenv("DISPLAY", ":97", 1);
        signal(SIGCHLD, SIG_IGN);
        char name[256] = "untouched";
        return PROGSAVE(name) == 1 && std::string(name) == dir_ + "/NEW.RAW" ? 0 : 1;
      },
      {{"(empty = cancel): ", dir_ + "/NEW\r"}}, &status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
  EXPECT_EQ(read_record(record_).size(), 1u) << "the helper was started first";
}

}  // namespace

// Key presses from an X display (Xvfb, keys and clicks made by xdotool): counted while a
// window of this process has the focus, whether the window names its pid, names nothing, or is
// a Qt window; with the kept codes left out; and not at all for keys typed into another
// program's window (xmessage), even when the program polls only after the focus came back.
// The library's boxes on that display belong to the window of this process that is active.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/keyboard/keys.h"
#include "platform/linux/x_display.h"
#include "platform/message_box.h"
#include "state.h"
#include "support/dialog_record.h"
#include "support/process.h"
#include "volmik.h"

#ifdef VOLMIK_TEST_QT
#include <QGuiApplication>
#include <QWindow>
#endif

namespace {

using volmik::testing::find_program;
using volmik::testing::Process;

void wait_viewable(xcb_connection_t* c, uint32_t w) {
  for (int i = 0; i < 400; ++i) {
    auto* attrs = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    const bool viewable = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
    free(attrs);
    if (viewable) return;
    usleep(5000);
  }
}

// A window on its own connection; named as belonging to pid when one is given.
uint32_t make_window(xcb_connection_t* c, std::optional<uint32_t> pid) {
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const uint32_t w = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 200, 100, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  if (pid) {
    const char name[] = "_NET_WM_PID";
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom->atom, XCB_ATOM_CARDINAL, 32, 1, &*pid);
    free(atom);
  }
  xcb_map_window(c, w);
  xcb_flush(c);
  wait_viewable(c, w);
  return w;
}

// What a command prints, first line.
std::string first_line(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return {};
  char line[128] = {};
  const bool got = fgets(line, sizeof line, p) != nullptr;
  pclose(p);
  std::string s = got ? line : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

void pump_due() {
  volmik::g.PUMPTICK = static_cast<uint16_t>(volmik::platform::clock_ms() - 100);
}

class X11Keys : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string xvfb = find_program("Xvfb");
    if (xvfb.empty() || find_program("xdotool").empty() || find_program("xmessage").empty()) {
      GTEST_SKIP() << "Xvfb, xdotool or xmessage missing";
    }
    // The test's own terminal is no key source here.
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    close(null);
    xvfb_ = std::make_unique<Process>(std::vector<std::string>{
        xvfb, "-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"});
    const std::string number = xvfb_->read_line(10000);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
    c_ = xcb_connect(display_.c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(c_), 0);
    ours_ = make_window(c_, static_cast<uint32_t>(getpid()));
  }
  void TearDown() override {
    volmik::platform::release_key_sources();
    other_.reset();
    if (c_) xcb_disconnect(c_);
    xvfb_.reset();
  }
  void xdotool(const std::string& args) {
    ASSERT_EQ(system(("xdotool " + args + " >/dev/null 2>&1").c_str()), 0) << args;
  }
  void focus(uint32_t window) { xdotool("windowfocus --sync " + std::to_string(window)); }
  uint32_t screen_root() { return xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root; }
  // Another program's window: xmessage's, which names no pid either.
  uint32_t other_program() {
    other_ = std::make_unique<Process>(std::vector<std::string>{
        find_program("xmessage"), "-geometry", "200x100+300+0", "another program"});
    const std::string id = first_line("xdotool search --sync --name '^xmessage$' 2>/dev/null");
    return static_cast<uint32_t>(std::strtoul(id.c_str(), nullptr, 10));
  }
  // Lets the pump take in what the server has sent by now; returns what KBHIT then reports.
  int32_t poll_after_events() {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pump_due();
    KBHIT();
    return KBHIT();
  }
  // What KBHIT reports for action, once the pump has taken its events in.
  int32_t reported(const std::string& action) {
    pump_due();
    KBHIT();
    KBRESET();
    xdotool(action);
    return poll_after_events();
  }

  std::unique_ptr<Process> xvfb_, other_;
  std::string display_;
  xcb_connection_t* c_ = nullptr;
  uint32_t ours_ = 0;
};

TEST_F(X11Keys, KeysInAFocusedWindowOfThisProcessCountButTheKeptOnesDoNot) {
  focus(ours_);
  struct Case {
    const char* action;
    int32_t result;
  } cases[] = {
      {"key a", -1},
      {"key Control_L", -1},
      {"key Shift_R", -1},
      {"key Alt_L", -1},
      {"click 2", -1},
      {"key F5", -1},
      {"key Caps_Lock Caps_Lock", 0},
      {"key Num_Lock Num_Lock", 0},
      {"click 1", 0},
      {"click 3", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(reported(c.action), c.result) << c.action;
}

// The server tells who made a window that names no pid (Tk and plain Xlib set none); windows
// made before the library's connection and after it count alike.
TEST_F(X11Keys, AWindowThatNamesNoPidCountsByWhoMadeIt) {
  const uint32_t before = make_window(c_, std::nullopt);
  focus(before);
  EXPECT_EQ(reported("key a"), -1) << "made before the connection";
  const uint32_t after = make_window(c_, std::nullopt);
  focus(after);
  EXPECT_EQ(reported("key b"), -1) << "made after it";
  const uint32_t other = other_program();
  ASSERT_NE(other, 0u);
  focus(other);
  EXPECT_EQ(reported("key c"), 0) << "another program's, naming nothing either";
}

#ifdef VOLMIK_TEST_QT
TEST_F(X11Keys, AQtWindowOfThisProcessCounts) {
  pump_due();
  KBHIT();  // the connection is open before the window is made
  int argc = 1;
  char name[] = "x11_keys_test";
  char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  // No session bus: what libdbus keeps to the end would count as leaks under the sanitizers.
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  QGuiApplication app(argc, argv);
  QWindow window;
  window.resize(200, 100);
  window.show();
  for (int i = 0; i < 200 && !window.isExposed(); ++i) {
    QGuiApplication::processEvents();
    usleep(5000);
  }
  QGuiApplication::processEvents();
  focus(static_cast<uint32_t>(window.winId()));
  QGuiApplication::processEvents();
  EXPECT_EQ(reported("key a"), -1);
}
#endif

TEST_F(X11Keys, NothingCountsWhileAnotherProgramHasTheFocus) {
  const uint32_t theirs = other_program();
  ASSERT_NE(theirs, 0u);
  focus(theirs);
  EXPECT_EQ(reported("key a"), 0);
  EXPECT_EQ(reported("click 2"), 0);
  focus(ours_);
  EXPECT_EQ(reported("key a"), -1);
}

// The program is busy (no KBHIT) while a password is typed into another program, and polls
// only once the focus is back: nothing counts.
TEST_F(X11Keys, KeysTypedElsewhereWhileTheProgramIsBusyStayPrivate) {
  const uint32_t theirs = other_program();
  ASSERT_NE(theirs, 0u);
  focus(ours_);
  EXPECT_EQ(poll_after_events(), 0);
  focus(theirs);
  xdotool("type --delay 5 hunter2");
  focus(ours_);
  EXPECT_EQ(poll_after_events(), 0);
  xdotool("key a");
  EXPECT_EQ(poll_after_events(), -1) << "and a key typed here after it still counts";
}

// A key typed into the program's window counts though the focus left before the next poll.
TEST_F(X11Keys, AKeyTypedHereCountsThoughTheFocusLeftBeforeThePoll) {
  const uint32_t theirs = other_program();
  ASSERT_NE(theirs, 0u);
  focus(ours_);
  EXPECT_EQ(poll_after_events(), 0);
  xdotool("key a");
  focus(theirs);
  EXPECT_EQ(poll_after_events(), -1);
}

// The boxes through the dialog helper's test double, which records what it is asked.
class X11Boxes : public X11Keys {
 protected:
  void SetUp() override {
    X11Keys::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    record_ = testing::TempDir() + "volmik-x11-boxes-" + std::to_string(getpid());
    unlink(record_.c_str());
    setenv("FAKE_DIALOG_RECORD", record_.c_str(), 1);
    volmik::platform::set_dialog_helper_for_tests(FAKE_DIALOG);
  }
  void TearDown() override {
    volmik::platform::set_dialog_helper_for_tests("");
    unsetenv("FAKE_DIALOG_RECORD");
    if (!record_.empty()) unlink(record_.c_str());
    X11Keys::TearDown();
  }
  // The window the last box was said to belong to, or "" when none was named.
  std::string owner_of_last_box() {
    const auto starts = volmik::testing::read_dialog_record(record_);
    if (starts.empty()) return "no box";
    const auto& args = starts.back();
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "--transient-for") return args[i + 1];
    }
    return "";
  }
  std::string record_;
};

TEST_F(X11Boxes, ABoxBelongsToTheActiveWindowOfThisProcess) {
  focus(ours_);
  EXPECT_EQ(VERSION(1), 110);
  EXPECT_EQ(owner_of_last_box(), std::to_string(ours_));
  // A window of ours within it has the focus (Tk puts it on one): the box belongs to the
  // outer window.
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  const uint32_t inner = xcb_generate_id(c_);
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, inner, ours_, 0, 0, 50, 50, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  xcb_map_window(c_, inner);
  xcb_flush(c_);
  wait_viewable(c_, inner);
  focus(inner);
  EXPECT_EQ(PARAMETER3(1, 2, 3), 33);
  EXPECT_EQ(owner_of_last_box(), std::to_string(ours_));
}

TEST_F(X11Boxes, WhileAnotherProgramIsActiveABoxBelongsToNoWindow) {
  const uint32_t theirs = other_program();
  ASSERT_NE(theirs, 0u);
  focus(theirs);
  EXPECT_EQ(VERSION(1), 110);
  EXPECT_EQ(owner_of_last_box(), "");
}

#ifdef VOLMIK_DIALOG_HELPER
// The helper's box is transient for the window it is told (WM_TRANSIENT_FOR), so that a window
// manager keeps it above that window and with it.
TEST_F(X11Keys, TheHelpersBoxIsTransientForTheCallersWindow) {
  Process helper({VOLMIK_DIALOG_HELPER, "message", "--title", "T", "--text", "X", "--transient-for",
                  std::to_string(ours_)},
                 {"QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS=disabled:"});
  ASSERT_TRUE(helper.started());
  uint32_t transient_for = 0;
  for (int i = 0; i < 400 && transient_for == 0 && helper.running(); ++i) {
    auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, screen_root()), nullptr);
    ASSERT_NE(tree, nullptr);
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int k = 0; k < xcb_query_tree_children_length(tree); ++k) {
      auto* p = xcb_get_property_reply(
          c_,
          xcb_get_property(c_, 0, children[k], XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1),
          nullptr);
      if (p != nullptr && xcb_get_property_value_length(p) == 4) {
        const uint32_t value = *static_cast<uint32_t*>(xcb_get_property_value(p));
        if (value == ours_) transient_for = value;
      }
      free(p);
    }
    free(tree);
    usleep(25000);
  }
  EXPECT_EQ(transient_for, ours_) << "no window of the helper's is transient for the caller's";
  helper.stop();
}
#endif

// An X server that takes the connection and never answers (a stalled ssh -X tunnel): on an
// abstract unix socket of the display's name, as libxcb tries first.
class StalledDisplay {
 public:
  StalledDisplay() {
    for (int n = 900; n < 1000 && fd_ < 0; ++n) {
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
      std::memcpy(address.sun_path + 1, path.data(), path.size());
      const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
      // Only a display number no server has: neither the abstract name nor the file in use.
      if (access(path.c_str(), F_OK) != 0 &&
          bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(fd, 8) == 0) {
        fd_ = fd;
        name_ = ":" + std::to_string(n);
      } else {
        close(fd);
      }
    }
  }
  ~StalledDisplay() {
    if (fd_ >= 0) close(fd_);
  }
  const std::string& name() const { return name_; }

 private:
  int fd_ = -1;
  std::string name_;
};

TEST(X11Display, ADisplayThatNeverAnswersIsGivenUpWithinTheLimit) {
  StalledDisplay stalled;
  ASSERT_FALSE(stalled.name().empty());
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    setenv("DISPLAY", stalled.name().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    pump_due();
    const int32_t first = KBHIT();
    const auto first_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    const auto again = Clock::now();
    pump_due();
    KBHIT();
    const bool desktop = volmik::platform::has_desktop();
    const auto again_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - again).count();
    const std::string text = std::to_string(first) + " " + std::to_string(first_ms) + " " +
                             std::to_string(again_ms) + " " + std::to_string(desktop);
    _exit(write(report[1], text.data(), text.size()) > 0 ? 0 : 1);
  }
  close(report[1]);
  // Without a limit the child waits for ever: it is given far more than the limit.
  pollfd p{report[0], POLLIN, 0};
  const bool answered = poll(&p, 1, volmik::platform::kXAnswerLimitMs + 20000) == 1;
  char text[128] = {};
  const ssize_t n = answered ? read(report[0], text, sizeof text - 1) : 0;
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(report[0]);
  ASSERT_TRUE(answered && n > 0) << "KBHIT still waits on the display";
  int32_t first = 1;
  long first_ms = 0, again_ms = 0;
  int desktop = 1;
  ASSERT_EQ(sscanf(text, "%d %ld %ld %d", &first, &first_ms, &again_ms, &desktop), 4) << text;
  EXPECT_EQ(first, 0);
  EXPECT_GE(first_ms, volmik::platform::kXAnswerLimitMs - 100) << "it was given its time";
  EXPECT_LT(again_ms, 1000) << "given up for the process's life, not asked again";
  EXPECT_EQ(desktop, 0) << "message boxes go to the terminal or stderr";
}

TEST(X11Display, DisplayNamesParse) {
  struct Case {
    const char* name;
    bool ok;
    const char* host;
    int number;
  } cases[] = {
      {":0", true, "", 0},
      {":12.1", true, "", 12},
      {"localhost:10.0", true, "localhost", 10},
      {"unix/:3", true, "", 3},
      {"tcp/host:4", true, "host", 4},
      {"[::1]:2", true, "::1", 2},
      {":volmik-test", false, "", 0},
      {"", false, "", 0},
      {":", false, "", 0},
      {":1x", false, "", 0},
  };
  for (const auto& c : cases) {
    volmik::platform::XDisplayName d;
    const bool ok = volmik::platform::parse_x_display(c.name, &d);
    EXPECT_EQ(ok, c.ok) << c.name;
    if (ok && c.ok) {
      EXPECT_EQ(d.host, c.host) << c.name;
      EXPECT_EQ(d.number, c.number) << c.name;
    }
  }
}

}  // namespace

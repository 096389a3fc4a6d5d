// Key presses from an X display (Xvfb, keys and clicks made by xdotool): counted while a
// window of this process has the focus, with the kept codes left out, and not at all while
// another process's window has it.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "state.h"
#include "support/process.h"
#include "volmik.h"

namespace {

using volmik::testing::find_program;
using volmik::testing::Process;

// A window on its own connection, named as belonging to pid.
uint32_t make_window(xcb_connection_t* c, uint32_t pid) {
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const uint32_t w = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 200, 100, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  const char name[] = "_NET_WM_PID";
  auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
  free(atom);
  xcb_map_window(c, w);
  xcb_flush(c);
  for (int i = 0; i < 200; ++i) {
    auto* attrs = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    const bool viewable = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
    free(attrs);
    if (viewable) break;
    usleep(5000);
  }
  return w;
}

class X11Keys : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string xvfb = find_program("Xvfb");
    if (xvfb.empty() || find_program("xdotool").empty()) GTEST_SKIP() << "Xvfb or xdotool missing";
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
    if (c_) xcb_disconnect(c_);
    xvfb_.reset();
  }
  void xdotool(const std::string& args) {
    ASSERT_EQ(system(("xdotool " + args + " >/dev/null 2>&1").c_str()), 0) << args;
  }
  // What KBHIT reports for action, once the pump has taken its events in.
  int32_t reported(const std::string& action) {
    volmik::g.PUMPTICK = static_cast<uint16_t>(volmik::platform::clock_ms() - 100);
    KBHIT();
    KBRESET();
    xdotool(action);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    volmik::g.PUMPTICK = static_cast<uint16_t>(volmik::platform::clock_ms() - 100);
    KBHIT();
    return KBHIT();
  }

  std::unique_ptr<Process> xvfb_;
  std::string display_;
  xcb_connection_t* c_ = nullptr;
  uint32_t ours_ = 0;
};

TEST_F(X11Keys, KeysInAFocusedWindowOfThisProcessCountButTheKeptOnesDoNot) {
  xdotool("windowfocus --sync " + std::to_string(ours_));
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

TEST_F(X11Keys, NothingCountsWhileAnotherProcessHasTheFocus) {
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  const pid_t other = fork();
  if (other == 0) {
    xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
    const uint32_t w = make_window(c, static_cast<uint32_t>(getpid()));
    if (write(channel[1], &w, sizeof w) != sizeof w) _exit(1);
    pause();
    _exit(0);
  }
  uint32_t theirs = 0;
  ASSERT_EQ(read(channel[0], &theirs, sizeof theirs), static_cast<ssize_t>(sizeof theirs));
  xdotool("windowfocus --sync " + std::to_string(theirs));
  EXPECT_EQ(reported("key a"), 0);
  EXPECT_EQ(reported("click 2"), 0);
  xdotool("windowfocus --sync " + std::to_string(ours_));
  EXPECT_EQ(reported("key a"), -1);
  kill(other, SIGTERM);
  waitpid(other, nullptr, 0);
}

}  // namespace

/*
 * The constructor starts a display, launches the program on it and keeps the id of its window,
 * which every later click and wheel turn is aimed at. Each step needs the one before, and a failed
 * one leaves window_ empty, which up() reports as false.
 */
#include "bench_desktop.h"

namespace vindrel::bench {

using volmik::bench::find_program;
using volmik::bench::Process;

namespace {

constexpr char kTitle[] = "Set serial pins";

}  // namespace

std::string missing_tools() {
  for (const char* tool : {"Xvfb", "xdotool"}) {
    if (find_program(tool).empty())
      return std::string(tool) + " is not installed (scripts/deps.sh)";
  }
  return {};
}

Desktop::Desktop(const volmik::bench::SimProcess& sim)
    : xvfb_({find_program("Xvfb"), "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten",
             "tcp"}) {
  // With -displayfd 1, Xvfb picks a free display number and writes it to its standard output once
  // ready, so a line "5" gives DISPLAY=:5.
  const std::string n = xvfb_.read_line(15000);
  if (n.empty()) return;
  const std::string display = "DISPLAY=:" + n;
  env_ = {display, "QT_QPA_PLATFORM", "WAYLAND_DISPLAY"};
  std::vector<std::string> program_env = env_;
  program_env.push_back("VOLMIK_PORTS=" + sim.port_map());
  // The library admits one process per lock place; this one is the program's, apart from the
  // bench's own window.
  program_env.push_back("XDG_RUNTIME_DIR=" + runtime_.path().toStdString());
  program_env.push_back("VOLMIK_LOCK_DIR=" + runtime_.path().toStdString());
  // Declared after xvfb_ and runtime_, program_ is destroyed before them, while its display and
  // directory still exist.
  program_ = std::make_unique<Process>(std::vector<std::string>{VINDREL_BINARY}, program_env, true);
  // --sync makes xdotool wait until a window of this title exists.
  Process search({xdotool_, "search", "--sync", "--name", kTitle}, env_);
  window_ = search.read_line(30000);
}

bool Desktop::window_listed() {
  Process search({xdotool_, "search", "--name", kTitle}, env_);
  // Without --sync the search doesn't wait for a match, so a closed window gives no id to compare.
  return !window_.empty() && search.read_line(30000) == window_;
}

bool Desktop::Xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), xdotool_);
  return volmik::bench::run_program(args, env_, 30000);
}

bool Desktop::Click(const char* x, const char* y, int times) {
  return Xdotool({"mousemove", "--window", window_, x, y, "click", "--repeat",
                  std::to_string(times), "--delay", "2", "1"});
}

bool Desktop::Wheel(int button, int notches) {
  // X reports the wheel as buttons: 4 is a notch up, 5 a notch down.
  return Xdotool({"mousemove", "--window", window_, kScrollX, kScrollY, "click", "--repeat",
                  std::to_string(notches), "--delay", "1", std::to_string(button)});
}

}  // namespace vindrel::bench

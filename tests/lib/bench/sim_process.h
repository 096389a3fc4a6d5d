// The benchmarks' helper programs as separate processes, as users run them: volmik-sim with a
// port map and a trace file, and whatever else a benchmark drives (Xvfb, xdotool, the program).
// Every process is stopped and reaped when its object goes, and told to end with SIGTERM should
// the benchmark itself die first.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace volmik::bench {

// The full path of a program on PATH (or name itself if it holds a slash); empty if none.
std::string find_program(const std::string& name);

class Process {
 public:
  // argv[0] is a path. env: "NAME=value" sets, "NAME" removes, on top of this environment.
  // With quiet, its stdout goes to /dev/null instead of a pipe to read_line.
  explicit Process(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                   bool quiet = false);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // One line of its stdout (without the newline), waiting up to timeout_ms; empty if none.
  std::string read_line(int timeout_ms);
  // Whether it has not ended yet.
  bool running();
  // Waits up to timeout_ms for it to end by itself; its exit status, or -1 (then stopped).
  int wait(int timeout_ms);
  // SIGTERM, then SIGKILL if it has not gone within 2 s; reaps it.
  void stop();

 private:
  bool ended_within(int timeout_ms);

  pid_t pid_ = -1;
  int from_child_ = -1;
  int status_ = 0;
  std::string buffered_;
};

// Runs argv to its end (at most timeout_ms); whether it exited with 0.
bool run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 int timeout_ms);

struct SimEvent {
  uint64_t time_us = 0;  // on the simulator's clock
  std::string device;
  std::string event;
  int value = 0;
};

// volmik-sim serving devices ({"COM1", "loopback"}, ...) on 127.0.0.1, its port map and trace
// file in a fresh folder that goes with the object.
class SimProcess {
 public:
  // The trace costs the simulator a write a line event, so it is kept only when asked for.
  enum class Trace { off, on };
  explicit SimProcess(const std::vector<std::pair<std::string, std::string>>& devices,
                      Trace trace = Trace::off);
  SimProcess(std::initializer_list<std::pair<std::string, std::string>> devices,
             Trace trace = Trace::off)
      : SimProcess(std::vector<std::pair<std::string, std::string>>(devices), trace) {}
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // Empty once the simulator said "ready"; otherwise what went wrong.
  const std::string& error() const { return error_; }
  const std::string& port_map() const { return port_map_; }
  pid_t pid() const { return sim_ ? sim_->pid() : -1; }
  // The TCP port the port map gives name; 0 if none.
  uint16_t tcp_port(const std::string& name) const;
  // The events of one device and kind in the trace file so far, in order (with Trace::on).
  std::vector<SimEvent> events(const std::string& device, const std::string& kind) const;

 private:
  std::string dir_, port_map_, trace_, error_;
  std::unique_ptr<Process> sim_;
};

}  // namespace volmik::bench

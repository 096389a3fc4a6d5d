// volmik-sim as its own process, as users run it, with a port map and a trace file; the other
// programs a benchmark drives (Xvfb, xdotool, the program) are plain Processes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/process.h"

namespace volmik::bench {

using testing::find_program;
using testing::Process;
using testing::run_program;

struct SimEvent {
  uint64_t time_us = 0;  // on the simulator's clock
  std::string device;
  std::string event;
  int value = 0;
};

// The resident memory of a process (VmRSS) in KiB; 0 if it cannot be read.
long resident_kib(pid_t pid);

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
  // The fresh folder, for files of the benchmark's own that go with it.
  const std::string& folder() const { return dir_; }
  pid_t pid() const { return sim_ ? sim_->pid() : -1; }
  // The trace file (with Trace::on), for its size.
  const std::string& trace_file() const { return trace_; }
  // The TCP port the port map gives name; 0 if none.
  uint16_t tcp_port(const std::string& name) const;
  // The events of one device and kind in the trace file so far, in order (with Trace::on).
  std::vector<SimEvent> events(const std::string& device, const std::string& kind) const;

 private:
  std::string dir_, port_map_, trace_, error_;
  std::unique_ptr<Process> sim_;
};

}  // namespace volmik::bench

// The in-process simulator with the library pointed at it: its port map becomes the library's
// (VOLMIK_PORTS) for the object's life, and the trace is read per device.
#pragma once

#include <chrono>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "simulator.h"

namespace volmik::testing {

class SimulatedPorts {
 public:
  // Port names with device setups, e.g. {{"COM1", "silent"}, {"COM2", "sios,din=3"}}.
  SimulatedPorts(std::initializer_list<std::pair<std::string, std::string>> devices);
  ~SimulatedPorts();

  sim::Simulator& simulator() { return sim_; }
  struct Byte {
    int value;
    uint64_t time_us;      // when it reached the device
    std::string settings;  // the line's settings then, e.g. "19200,N,8,2"
  };
  // The bytes the device has received from the host so far.
  std::vector<Byte> received(const std::string& device) const;
  std::vector<int> host_bytes(const std::string& device) const;
  // The bytes the device sent to the host.
  std::vector<int> device_bytes(const std::string& device) const;
  // The line's settings now (after the latest event).
  std::string settings_now(const std::string& device) const;
  // Waits (up to 2 s) until the device has received n bytes.
  bool wait_for_host_bytes(const std::string& device, size_t n) const;

 private:
  sim::Simulator sim_;
};

}  // namespace volmik::testing

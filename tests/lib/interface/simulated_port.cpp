/*
 * Runs the library against simulated serial devices by publishing the simulator's port map in an
 * environment variable that lives as long as the object. The queries replay the simulator's trace
 * from the start and filter it by device, so they keep no state of their own. Because bytes may
 * still be on their way, wait_for_host_bytes should come before a query that expects them.
 */
#include "interface/simulated_port.h"

#include <stdlib.h>

#include "support/fake_device.h"
#include "volmik.h"

namespace volmik::testing {

SimulatedPorts::SimulatedPorts(std::initializer_list<std::pair<std::string, std::string>> devices)
    : sim_(std::vector<std::pair<std::string, std::string>>(devices)) {
  setenv("VOLMIK_PORTS", sim_.port_map().c_str(), 1);
}

SimulatedPorts::~SimulatedPorts() {
  // Closes the library's port while sim_ is still alive; members are destroyed after this body.
  CLOSECOM();
  unsetenv("VOLMIK_PORTS");
}

std::vector<SimulatedPorts::Byte> SimulatedPorts::received(const std::string& device) const {
  std::vector<Byte> out;
  // Tracks the settings in force while replaying, so each byte carries those it was sent under,
  // not the final ones.
  std::string now = settings_text({});
  for (const auto& e : sim_.trace()) {
    if (e.device != device) continue;
    if (e.event == "connect") now = settings_text({});  // a fresh line each connection
    if (e.event == "settings") now = settings_text(e.settings);
    if (e.event == "host_byte") out.push_back(Byte{e.value, e.time_us, now});
  }
  return out;
}

std::vector<int> SimulatedPorts::host_bytes(const std::string& device) const {
  std::vector<int> out;
  for (const Byte& b : received(device)) out.push_back(b.value);
  return out;
}

std::vector<int> SimulatedPorts::device_bytes(const std::string& device) const {
  std::vector<int> out;
  for (const auto& e : sim_.trace()) {
    if (e.device == device && e.event == "device_byte") out.push_back(e.value);
  }
  return out;
}

std::string SimulatedPorts::settings_now(const std::string& device) const {
  std::string now = settings_text({});
  for (const auto& e : sim_.trace()) {
    if (e.device != device) continue;
    if (e.event == "connect") now = settings_text({});
    if (e.event == "settings") now = settings_text(e.settings);
  }
  return now;
}

bool SimulatedPorts::wait_for_host_bytes(const std::string& device, size_t n) const {
  return sim_.wait_for(
      [&](const std::vector<sim::TraceEvent>& trace) {
        size_t count = 0;
        // Adds 0 or 1 per event, the comparison result converted to a number. The wait is capped
        // at 2000 ms.
        for (const auto& e : trace) count += e.device == device && e.event == "host_byte";
        return count >= n;
      },
      std::chrono::milliseconds(2000));
}

}  // namespace volmik::testing

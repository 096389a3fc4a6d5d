// The simulator in-process, its port map given to the library, and the trace read back by line.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <QtGlobal>

#include "library.h"
#include "simulator.h"

namespace vindrel::test {

using ::volmik::sim::TraceEvent;

class SimRig {
 public:
  SimRig(std::initializer_list<std::pair<std::string, std::string>> devices)
      : sim_(std::vector<std::pair<std::string, std::string>>(devices)) {
    qputenv("VOLMIK_PORTS", QByteArray::fromStdString(sim_.port_map()));
  }
  // The library lets go of its port before the simulator goes away.
  ~SimRig() { vindrel::volmik::CLOSECOM(); }

  ::volmik::sim::Simulator& sim() { return sim_; }

  // The events of one device whose kind is one of kinds, in order.
  std::vector<TraceEvent> Events(const std::string& device,
                                 const std::vector<std::string>& kinds) const {
    std::vector<TraceEvent> out;
    for (const TraceEvent& e : sim_.trace()) {
      if (e.device != device) continue;
      for (const std::string& k : kinds) {
        if (e.event == k) out.push_back(e);
      }
    }
    return out;
  }
  // The dtr, rts and break events of a device as "dtr=0", "rts=1", ...
  std::vector<std::string> Controls(const std::string& device) const {
    std::vector<std::string> out;
    for (const TraceEvent& e : Events(device, {"dtr", "rts", "break"})) {
      out.push_back(e.event + "=" + std::to_string(e.value));
    }
    return out;
  }

 private:
  ::volmik::sim::Simulator sim_;
};

}  // namespace vindrel::test

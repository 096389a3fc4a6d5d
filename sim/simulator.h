// The simulator as a library: serves devices over RFC 2217 on 127.0.0.1, one free port each,
// writes a port map for their names, and keeps a trace of what happens on every line.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "device_model.h"

namespace volmik::sim {

struct TraceEvent {
  uint64_t time_us = 0;             // since the simulator started
  std::string device;               // the port name it serves, e.g. COM1
  std::string event;                // host_byte, device_byte, dtr, rts, break, settings, purge,
                                    // flow, an input's edge (cts, dsr, ri, dcd), or a device's
                                    // own (program_start: program bytes held)
  int value = 0;                    // the byte; 1/0 for dtr, rts, break; the purge code; the
                                    // SET-CONTROL value of a flow
  protocol::LineSettings settings;  // for "settings"
};

// One line of the trace file, as JSON.
std::string to_json(const TraceEvent& e);

// What is wrong with a list of devices (an empty or unusable name, a name given twice, a bad
// setup, no device at all); empty when the Simulator can serve it.
std::string device_list_error(const std::vector<std::pair<std::string, std::string>>& devices);

class Simulator {
 public:
  // How many of the latest trace events an in-process simulator keeps for trace() and
  // wait_for() unless told otherwise; the program keeps none and only streams its file.
  static constexpr size_t kKeptEvents = 1 << 16;

  // devices: pairs of port name and device setup, e.g. {"COM1", "loopback"}. The port map
  // is written to port_map_file, or to a fresh temporary file when that is empty. Throws
  // std::runtime_error on a bad setup or when a port cannot listen.
  explicit Simulator(const std::vector<std::pair<std::string, std::string>>& devices,
                     const std::string& port_map_file = "", const std::string& trace_file = "",
                     size_t kept_events = kKeptEvents);
  Simulator(std::initializer_list<std::pair<std::string, std::string>> devices,
            const std::string& port_map_file = "", const std::string& trace_file = "",
            size_t kept_events = kKeptEvents)
      : Simulator(std::vector<std::pair<std::string, std::string>>(devices), port_map_file,
                  trace_file, kept_events) {}
  ~Simulator();  // stops serving, closes every connection, removes a temporary port map
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  const std::string& port_map() const;
  uint16_t tcp_port(const std::string& name) const;
  // The latest events kept (see kept_events).
  std::vector<TraceEvent> trace() const;
  void clear_trace();
  // Waits until pred holds for the trace or the time is up; returns whether it held.
  bool wait_for(const std::function<bool(const std::vector<TraceEvent>&)>& pred,
                std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace volmik::sim

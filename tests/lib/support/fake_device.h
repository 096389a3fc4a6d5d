// An in-process serial device for the library's tests: it has modem lines (which pseudo-
// terminals lack), records every call in order, and answers bytes as a test scripts it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/serial/device.h"

namespace volmik::testing {

struct FakeState {
  // What the library did, in order: "dtr 1", "rts 0", "break 1", "settings 9600,N,8,1",
  // "timeouts 200,10,200,10,20", "purge rx", "purge tx", "tx 65", "write 3", "close".
  std::vector<std::string> log;
  std::vector<uint8_t> sent;     // every byte sent, by transmit_char and write
  std::deque<uint8_t> to_host;   // bytes the next reads return
  uint32_t status = 0;           // modem status bits the device reports
  bool status_fails = false;     // modem_status() fails (as on a pseudo-terminal)
  bool refuse_settings = false;  // apply_settings() fails
  bool refuse_timeouts = false;  // set_timeouts() fails
  bool refuse_bytes = false;     // transmit_char() fails
  bool dtr = false, rts = false, brk = false;
  protocol::LineSettings settings;
  platform::Timeouts timeouts;
  bool open = false;
  // Called for every byte sent, so a test can play an interface that answers.
  std::function<void(FakeState&, uint8_t)> on_byte;
};

// Settings as the log writes them: "9600,N,8,1".
std::string settings_text(const protocol::LineSettings& s);

// Registers the "fake" back end and points VOLMIK_PORTS at a map of its own; restores both
// (and closes the library's port) when it goes.
class FakePorts {
 public:
  FakePorts();
  ~FakePorts();
  // Maps name (COM1...) to a new fake device and returns its state.
  std::shared_ptr<FakeState> add(const std::string& name);
  // Lists name in the map with a target of its own choosing (a pty path, a missing file...).
  void map(const std::string& name, const std::string& target);

 private:
  void write_map();
  std::string dir_;
  std::string file_;
  std::map<std::string, std::string> targets_;
};

}  // namespace volmik::testing

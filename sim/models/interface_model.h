// What the simulated measurement interfaces share: native line settings (bytes at any other
// settings are garbage to them and ignored), a command parser (a command byte, then its
// argument bytes), and values that are either fixed by the device setup or follow a slow
// signal of the interface's own.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "device_model.h"

namespace volmik::sim {

// A command's argument bytes, in the order they came.
using Args = std::vector<uint8_t>;

class CommandParser {
 public:
  using Action = std::function<void(Line&, const Args&)>;
  // Registers a command byte that takes `args` argument bytes before it runs.
  void on(uint8_t command, unsigned args, Action action);
  // Unknown command bytes are dropped without an answer.
  void feed(Line& line, uint8_t byte);
  // Forgets a half-received command and ends a hand-over.
  void reset();
  // From the next byte on, every byte goes to take instead of the commands, until take returns
  // false for one (a read-back or an upload, whose bytes are no commands).
  using Taker = std::function<bool(Line&, uint8_t)>;
  void hand_over(Taker take) { taker_ = std::move(take); }

 private:
  struct Command {
    unsigned args;
    Action action;
  };
  std::map<uint8_t, Command> commands_;
  const Command* pending_ = nullptr;
  Args args_;
  Taker taker_;
};

// The parameters an interface accepts: single bytes (din, ain1...), words (text_keys), and
// the register and RAM cells reg<N>=V and ram<N>=V where the interface has them
// (ram_size > 0). Anything else in the device setup is an error (std::invalid_argument).
class InterfaceValues {
 public:
  InterfaceValues(const Params& params, const std::vector<std::string>& byte_keys,
                  uint32_t ram_size, const std::vector<std::string>& text_keys = {});
  // The fixed value of key, or fallback when the device setup does not set it.
  uint8_t fixed_or(const std::string& key, uint8_t fallback) const {
    auto it = bytes_.find(key);
    return it != bytes_.end() ? it->second : fallback;
  }
  // The fixed value of key, or the interface's slow signal number `seed` at the line's time.
  uint8_t value(const std::string& key, const Line& line, unsigned seed) const {
    return value_at(key, line.now_us(), seed);
  }
  // The same at another moment of the line's time.
  uint8_t value_at(const std::string& key, uint64_t time_us, unsigned seed) const;
  // The text of a word key, or fallback when the device setup does not set it.
  std::string text_or(const std::string& key, const std::string& fallback) const {
    auto it = texts_.find(key);
    return it != texts_.end() ? it->second : fallback;
  }
  uint8_t& reg(uint8_t n) { return registers_[n]; }
  uint8_t& ram(uint32_t address) { return ram_.at(address); }

 private:
  std::map<std::string, uint8_t> bytes_;
  std::map<std::string, std::string> texts_;
  std::array<uint8_t, 256> registers_{};
  std::vector<uint8_t> ram_;
};

// A slowly changing byte (periods of tens of seconds), different for each seed.
uint8_t slow_signal(unsigned seed, uint64_t time_us);

class InterfaceModel : public DeviceModel {
 public:
  explicit InterfaceModel(protocol::LineSettings native) : native_(native) {}
  void on_byte(Line& line, uint8_t byte) override;
  void on_control(Line& line) override;
  Inputs inputs(const Line& line) const override;

 protected:
  CommandParser parser_;

 private:
  protocol::LineSettings native_;
  protocol::LineSettings last_settings_;
};

inline constexpr protocol::LineSettings kSettings19200N82{19200, protocol::Parity::None, 8,
                                                          protocol::StopBits::Two};
inline constexpr protocol::LineSettings kSettings9600N82{9600, protocol::Parity::None, 8,
                                                         protocol::StopBits::Two};

}  // namespace volmik::sim

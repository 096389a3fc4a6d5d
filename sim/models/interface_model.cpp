/*
 * Turns the bytes from the host into calls of registered actions and holds the values those
 * actions answer with. A byte reaches the parser only while the line has the model's native
 * settings; there it goes to the current taker, if one is set, or else counts as a command or an
 * argument. A change of settings discards whatever was half received. Values are checked once,
 * when the device setup is read, and bytes the setup leaves open can follow a sine of the line's
 * time.
 */
#include "models/interface_model.h"

#include <cmath>
#include <stdexcept>

namespace volmik::sim {

// Registering a byte again replaces its action. pending_ may point into this map, since std::map
// nodes stay in place when others are added.
void CommandParser::on(uint8_t command, unsigned args, Action action) {
  commands_[command] = Command{args, std::move(action)};
}

void CommandParser::feed(Line& line, uint8_t byte) {
  if (taker_) {
    // Moved out for the call, so that the taker may hand over anew while it runs.
    Taker take = std::move(taker_);
    taker_ = nullptr;
    // The old taker returns only if it wants more bytes and has not installed a successor while it
    // ran.
    if (take(line, byte) && !taker_) taker_ = std::move(take);
    return;
  }
  if (pending_ == nullptr) {
    auto it = commands_.find(byte);
    if (it == commands_.end()) return;
    pending_ = &it->second;
    args_.clear();
  } else {
    args_.push_back(byte);
  }
  // Already true on the command byte itself when it takes no arguments, so such a command runs at
  // once.
  if (args_.size() == pending_->args) {
    const Command* done = pending_;
    pending_ = nullptr;
    done->action(line, args_);
  }
}

void CommandParser::reset() {
  pending_ = nullptr;
  args_.clear();
  taker_ = nullptr;
}

namespace {

uint8_t byte_value(const std::string& key, const std::string& text) {
  size_t used = 0;
  long v = -1;
  try {
    v = std::stol(text, &used, 10);
  } catch (const std::exception&) {
    used = 0;
  }
  // stol stops at the first character it cannot use: "12x" gives used 2 of 3 and is refused. An
  // empty text throws and is refused because v is still -1.
  if (used != text.size() || v < 0 || v > 255) {
    throw std::invalid_argument(key + " must be a byte value 0 to 255, not \"" + text + "\"");
  }
  return static_cast<uint8_t>(v);
}

// The cell number of reg<N> or ram<N>, or -1 when key is not of that form.
long cell_number(const std::string& key, const std::string& prefix, long limit) {
  if (key.rfind(prefix, 0) != 0 || key.size() == prefix.size()) return -1;
  const std::string digits = key.substr(prefix.size());
  // Six digits at most keep stol from overflowing; a longer number counts as an unknown key, while
  // reg256 gets the range error below.
  if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 6) {
    return -1;
  }
  const long n = std::stol(digits);
  if (n >= limit) {
    throw std::invalid_argument(key + ": " + prefix + " cells run from 0 to " +
                                std::to_string(limit - 1));
  }
  return n;
}

}  // namespace

InterfaceValues::InterfaceValues(const Params& params, const std::vector<std::string>& byte_keys,
                                 uint32_t ram_size, const std::vector<std::string>& text_keys)
    : ram_(ram_size, 0) {
  auto listed = [](const std::vector<std::string>& keys, const std::string& key) {
    for (const auto& k : keys) {
      if (k == key) return true;
    }
    return false;
  };
  for (const auto& [key, text] : params.all()) {
    if (listed(byte_keys, key)) {
      bytes_[key] = byte_value(key, text);
    } else if (listed(text_keys, key)) {
      texts_[key] = text;
    } else if (long r = ram_size ? cell_number(key, "reg", 256) : -1; r >= 0) {
      registers_[r] = byte_value(key, text);
    } else if (long a = ram_size ? cell_number(key, "ram", ram_size) : -1; a >= 0) {
      ram_[a] = byte_value(key, text);
    } else {
      std::string list;
      for (const auto& k : byte_keys) list += (list.empty() ? "" : ", ") + k;
      for (const auto& k : text_keys) list += ", " + k;
      if (ram_size) list += ", reg<N>, ram<N>";
      throw std::invalid_argument("unknown parameter \"" + key + "\" (known: " + list + ")");
    }
  }
}

uint8_t InterfaceValues::value_at(const std::string& key, uint64_t time_us, unsigned seed) const {
  auto it = bytes_.find(key);
  return it != bytes_.end() ? it->second : slow_signal(seed, time_us);
}

uint8_t slow_signal(unsigned seed, uint64_t time_us) {
  const double period_s = 20.0 + 3.0 * seed;
  // Seed 1 has a period of 23 s and starts at phase 1, so its first value is 127.5 + 127.5 *
  // 0.841, rounded to 235.
  const double phase = 2 * M_PI * (static_cast<double>(time_us) * 1e-6 / period_s) + seed;
  return static_cast<uint8_t>(std::lround(127.5 + 127.5 * std::sin(phase)));
}

void InterfaceModel::on_byte(Line& line, uint8_t byte) {
  if (line.settings() != native_) return;  // garbage at the wrong baud rate or frame
  parser_.feed(line, byte);
}

void InterfaceModel::on_control(Line& line) {
  // DTR, RTS and break changes arrive here too and must not disturb a command in progress.
  if (line.settings() != last_settings_) {
    last_settings_ = line.settings();
    parser_.reset();
  }
}

Inputs InterfaceModel::inputs(const Line& line) const {
  (void)line;
  return {};
}

}  // namespace volmik::sim

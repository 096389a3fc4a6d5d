// What a simulated device is: a model that sees its line to the host and answers on it.
// The server (RFC 2217 over 127.0.0.1) owns the line; each model lives in models/.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "protocol/line_settings.h"

namespace volmik::sim {

struct Inputs {
  bool cts = false;
  bool dsr = false;
  bool ri = false;
  bool dcd = false;

  bool operator==(const Inputs&) const = default;
};

// The device's side of the line, as the server keeps it.
class Line {
 public:
  virtual ~Line() = default;
  // Microseconds since the host connected.
  virtual uint64_t now_us() const = 0;
  virtual const protocol::LineSettings& settings() const = 0;
  virtual bool dtr() const = 0;
  virtual bool rts() const = 0;
  virtual bool break_on() const = 0;
  // Queues a byte to the host: it starts once the line is free and takes a frame at the line's
  // settings, as an answer does.
  virtual void send(uint8_t byte) = 0;
  // Passes on the byte that has just come in, bit for bit as a wire does: it reaches the host
  // as the host's own frame ends, without a frame of its own.
  virtual void echo(uint8_t byte) { send(byte); }
  // Records an event of the device's own in the trace (e.g. "program_start").
  virtual void note(const char* event, int value) {
    (void)event;
    (void)value;
  }
};

class DeviceModel {
 public:
  virtual ~DeviceModel() = default;
  // A byte from the host has arrived whole, at the line's pace.
  virtual void on_byte(Line& line, uint8_t byte) {
    (void)line;
    (void)byte;
  }
  // DTR, RTS, break or the settings changed; line already holds the new state.
  virtual void on_control(Line& line) { (void)line; }
  // The input lines now. The server asks after every event and at next_change_us().
  virtual Inputs inputs(const Line& line) const = 0;
  // When inputs() may next change with no event (a square wave's edge); UINT64_MAX if never.
  virtual uint64_t next_change_us(const Line& line) const {
    (void)line;
    return UINT64_MAX;
  }
};

// The parameters of a device setup "name,key=value,...".
class Params {
 public:
  explicit Params(std::map<std::string, std::string> values) : values_(std::move(values)) {}
  bool has(const std::string& key) const { return values_.count(key) != 0; }
  // The value as a number; fallback when absent. Throws std::invalid_argument when not a number.
  double number(const std::string& key, double fallback) const;
  const std::map<std::string, std::string>& all() const { return values_; }
  // Throws std::invalid_argument naming the first key that is not one of these.
  void allow_only(const std::vector<std::string>& keys) const;

 private:
  std::map<std::string, std::string> values_;
};

// Builds the model a setup names ("loopback", "squarewave,high=12.4,low=7.6", "sios,din=167").
// nullptr with the reason in error for an unknown name or a bad parameter.
std::unique_ptr<DeviceModel> make_model(const std::string& setup, std::string& error);

}  // namespace volmik::sim

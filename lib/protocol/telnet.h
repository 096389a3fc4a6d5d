// Telnet framing as RFC 2217 uses it: the receive parser and the encoders, shared by the
// network serial back end and the device simulator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace volmik::protocol::telnet {

inline constexpr uint8_t IAC = 255;
inline constexpr uint8_t DONT = 254;
inline constexpr uint8_t DO = 253;
inline constexpr uint8_t WONT = 252;
inline constexpr uint8_t WILL = 251;
inline constexpr uint8_t SB = 250;
inline constexpr uint8_t SE = 240;

inline constexpr uint8_t kOptionBinary = 0;
inline constexpr uint8_t kOptionEcho = 1;
inline constexpr uint8_t kOptionSuppressGoAhead = 3;
inline constexpr uint8_t kOptionComPort = 44;

struct Event {
  enum class Kind { Data, Will, Wont, Do, Dont, Subnegotiation, Command };
  Kind kind = Kind::Data;
  uint8_t option = 0;          // Will/Wont/Do/Dont: the option; Subnegotiation: the option;
                               // Command: the command byte (NOP, GA, ...)
  std::vector<uint8_t> bytes;  // Data: the data bytes (IAC IAC already undone);
                               // Subnegotiation: everything between the option and IAC SE
};

// Takes in the received stream in pieces of any size and turns it into events. Consecutive
// data bytes come as one Data event.
class Parser {
 public:
  explicit Parser(size_t max_subnegotiation = 256) : max_subnegotiation_(max_subnegotiation) {}
  // Appends the events of these bytes to out. False on a protocol violation or a
  // subnegotiation longer than the limit; the connection must then end (later calls keep
  // returning false).
  bool feed(const uint8_t* data, size_t n, std::vector<Event>& out);

 private:
  enum class State { Data, Iac, Verb, SubOption, Sub, SubIac, Failed };
  State state_ = State::Data;
  uint8_t verb_ = 0;
  uint8_t sub_option_ = 0;
  std::vector<uint8_t> sub_;
  size_t max_subnegotiation_;
};

// Data bytes for the wire: every 255 doubled.
std::vector<uint8_t> encode_data(const uint8_t* data, size_t n);
// IAC verb option.
std::vector<uint8_t> encode_negotiation(uint8_t verb, uint8_t option);
// IAC SB option code value... IAC SE, with 255 doubled in the value.
std::vector<uint8_t> encode_subnegotiation(uint8_t option, uint8_t code,
                                           const std::vector<uint8_t>& value);

}  // namespace volmik::protocol::telnet

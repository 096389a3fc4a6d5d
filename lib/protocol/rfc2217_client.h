// The client's side of the Com Port Control Option (RFC 2217) without any i/o: it takes in
// what the server sends, keeps the data, the modem state and the acknowledgements, and says
// what to answer. The network back end does the sending and the waiting.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "protocol/line_settings.h"
#include "protocol/rfc2217_protocol.h"
#include "protocol/telnet.h"

namespace volmik::protocol::rfc2217 {

// IAC SB 44 code value... IAC SE.
std::vector<uint8_t> command(uint8_t code, const std::vector<uint8_t>& value);

// The four line-setting commands for s, in the order servers expect them (baud rate, data
// size, parity, stop size), as pairs of code and value.
std::vector<std::pair<uint8_t, std::vector<uint8_t>>> settings_commands(const LineSettings& s);

// Reads one line-setting acknowledgement (code + 100 already taken off) into s; false when
// the value is not one a line can have.
bool decode_setting(uint8_t code, const std::vector<uint8_t>& value, LineSettings& s);

// "rfc2217://host:port" split; host may be a bracketed IPv6 address. nullopt when the text is
// not of that form (no host, a port outside 1 to 65535, anything after the port).
struct Target {
  std::string host;
  std::string port;
};
std::optional<Target> parse_target(const std::string& target);

class ClientProtocol {
 public:
  // The socket is read while less than this is unread; the rest waits in TCP's flow control
  // until the reader catches up, so nothing is lost however long the reader pauses.
  static constexpr size_t kMaxPending = 1 << 20;
  // While a call waits on the server (to send, for an answer) it reads on regardless, so that
  // neither side can hold the other; past this much unread, new bytes are dropped as a serial
  // driver drops them when its buffer overruns, and counted.
  static constexpr size_t kMaxHeld = 64 << 20;

  explicit ClientProtocol(size_t max_subnegotiation = 256);

  // The client's requests that open the connection: WILL COM-PORT, then BINARY and
  // SUPPRESS-GO-AHEAD in both directions.
  std::vector<uint8_t> opening();

  // Takes in bytes from the server, in pieces of any size. False once the server broke the
  // protocol, refused the Com Port option or sent an over-long subnegotiation; the
  // connection must then end, and later calls keep returning false.
  bool feed(const uint8_t* data, size_t n);
  bool failed() const { return failed_; }
  // The server has agreed to the Com Port option.
  bool accepted() const { return accepted_; }

  // Answers owed to the server's option requests; they go out before anything else.
  std::vector<uint8_t> take_replies();

  // Received data not read yet.
  std::deque<uint8_t>& data() { return data_; }
  // How much more the socket may be read for now (see kMaxPending).
  size_t room() const { return kMaxPending - std::min(kMaxPending, data_.size()); }
  // Bytes dropped past kMaxHeld.
  uint64_t overrun() const { return overrun_; }

  // The last NOTIFY-MODEMSTATE (0 before any) and how many have come.
  uint8_t modem_state() const { return modem_state_; }
  uint32_t modem_notifications() const { return modem_notifications_; }

  // The server's answers to command code (0 to 12): how many have come, and the value of
  // the latest.
  uint32_t ack_count(uint8_t code) const { return code <= kLastCommand ? acks_[code].count : 0; }
  const std::vector<uint8_t>& ack_value(uint8_t code) const { return acks_[code].value; }

  // A PURGE-DATA of the server's receive buffer went out: what we hold now is dropped, and
  // so is whatever arrives before the server acknowledges it, as it was sent before the purge.
  void receive_purge_sent();

 private:
  void on_negotiation(const telnet::Event& e);
  void on_com_port(const std::vector<uint8_t>& payload);
  void reply(uint8_t verb, uint8_t option);
  void take_data(const std::vector<uint8_t>& bytes);

  struct Ack {
    uint32_t count = 0;
    std::vector<uint8_t> value;
  };

  telnet::Parser parser_;
  std::vector<telnet::Event> events_;
  bool failed_ = false;
  bool accepted_ = false;
  std::vector<uint8_t> replies_;
  // Each (verb, option) is sent at most once a connection, so two peers cannot loop.
  std::array<std::bitset<256>, 4> sent_;
  std::deque<uint8_t> data_;
  uint64_t overrun_ = 0;
  uint8_t modem_state_ = 0;
  uint32_t modem_notifications_ = 0;
  std::array<Ack, kLastCommand + 1> acks_{};
  uint32_t receive_purges_pending_ = 0;
};

}  // namespace volmik::protocol::rfc2217

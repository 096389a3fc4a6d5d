/*
 * Runs the server's bytes through the telnet parser and sorts the events into held data, option
 * answers, modem state and acknowledgements per command. Answers collect in replies_ until
 * take_replies hands them over, so nothing here sends by itself. opening and reply share sent_,
 * which is why the server's agreement to a request already made draws no further message. Once
 * failed_ is set, feed takes in nothing more.
 */
#include "protocol/rfc2217_client.h"

#include <algorithm>
#include <cctype>

namespace volmik::protocol::rfc2217 {

namespace {

using telnet::Event;

bool is_ours(uint8_t option) {
  return option == telnet::kOptionBinary || option == telnet::kOptionSuppressGoAhead;
}

}  // namespace

std::vector<uint8_t> command(uint8_t code, const std::vector<uint8_t>& value) {
  return telnet::encode_subnegotiation(telnet::kOptionComPort, code, value);
}

// For 9600 baud, no parity, 8 data bits and 1 stop bit the pairs are 1 {0, 0, 37, 128}, 2 {8}, 3
// {1} and 4 {1}.
std::vector<std::pair<uint8_t, std::vector<uint8_t>>> settings_commands(const LineSettings& s) {
  return {{kSetBaudrate, baud_value(s.baud)},
          {kSetDatasize, {s.data_bits}},
          {kSetParity, {parity_code(s.parity)}},
          {kSetStopsize, {stop_code(s.stop_bits)}}};
}

// Writes at most one field of s, and only after the value has passed its check, so a false leaves
// s as it was.
bool decode_setting(uint8_t code, const std::vector<uint8_t>& v, LineSettings& s) {
  switch (code) {
    case kSetBaudrate: {
      auto baud = baud_from_value(v);
      if (!baud || *baud == 0) return false;
      s.baud = *baud;
      return true;
    }
    case kSetDatasize:
      if (v.size() != 1 || v[0] < 5 || v[0] > 8) return false;
      s.data_bits = v[0];
      return true;
    case kSetParity: {
      auto parity = v.size() == 1 ? parity_from_code(v[0]) : std::nullopt;
      if (!parity) return false;
      s.parity = *parity;
      return true;
    }
    case kSetStopsize: {
      auto stop = v.size() == 1 ? stop_from_code(v[0]) : std::nullopt;
      if (!stop) return false;
      s.stop_bits = *stop;
      return true;
    }
    default:
      return false;
  }
}

std::optional<Target> parse_target(const std::string& target) {
  const std::string scheme = "rfc2217://";
  if (target.compare(0, scheme.size(), scheme) != 0) return std::nullopt;
  std::string rest = target.substr(scheme.size());
  Target t;
  size_t colon;
  if (!rest.empty() && rest[0] == '[') {
    size_t close = rest.find(']');
    if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
      return std::nullopt;
    }
    t.host = rest.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = rest.find(':');
    // A second colon is refused because an IPv6 address without brackets would not show where the
    // port begins.
    if (colon == std::string::npos || rest.find(':', colon + 1) != std::string::npos) {
      return std::nullopt;
    }
    t.host = rest.substr(0, colon);
  }
  t.port = rest.substr(colon + 1);
  if (t.host.empty() || t.port.empty() || t.port.size() > 5) return std::nullopt;
  // std::stoul alone would accept leading blanks, a sign or trailing text, and would throw without
  // a number. Digits only, one to five of them, always convert.
  if (!std::all_of(t.port.begin(), t.port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  unsigned long port = std::stoul(t.port);
  if (port < 1 || port > 65535) return std::nullopt;
  return t;
}

ClientProtocol::ClientProtocol(size_t max_subnegotiation) : parser_(max_subnegotiation) {}

std::vector<uint8_t> ClientProtocol::opening() {
  std::vector<uint8_t> out;
  auto ask = [&](uint8_t verb, uint8_t option) {
    // The verbs run from WILL 251 to DONT 254, so the difference picks one of the four bitsets, 0
    // to 3.
    sent_[verb - telnet::WILL].set(option);
    auto bytes = telnet::encode_negotiation(verb, option);
    out.insert(out.end(), bytes.begin(), bytes.end());
  };
  ask(telnet::WILL, telnet::kOptionComPort);
  for (uint8_t option : {telnet::kOptionBinary, telnet::kOptionSuppressGoAhead}) {
    ask(telnet::WILL, option);
    ask(telnet::DO, option);
  }
  return out;
}

bool ClientProtocol::feed(const uint8_t* data, size_t n) {
  if (failed_) return false;
  events_.clear();
  bool parsed = parser_.feed(data, n, events_);
  // Events before a violation still count: the data and notifications were well formed.
  for (const Event& e : events_) {
    switch (e.kind) {
      case Event::Kind::Data:
        take_data(e.bytes);
        break;
      case Event::Kind::Will:
      case Event::Kind::Wont:
      case Event::Kind::Do:
      case Event::Kind::Dont:
        on_negotiation(e);
        break;
      case Event::Kind::Subnegotiation:
        if (e.option == telnet::kOptionComPort) on_com_port(e.bytes);
        break;
      case Event::Kind::Command:
        break;  // NOP, GA and the like carry nothing for us
    }
    if (failed_) break;
  }
  // Set only after the loop, because the check inside it would otherwise stop after the first
  // event.
  if (!parsed) failed_ = true;
  return !failed_;
}

std::vector<uint8_t> ClientProtocol::take_replies() {
  std::vector<uint8_t> out;
  out.swap(replies_);
  return out;
}

void ClientProtocol::receive_purge_sent() {
  data_.clear();
  // Several purges can be under way at once, so they are counted; on_com_port takes one off for
  // each matching acknowledgement.
  ++receive_purges_pending_;
}

void ClientProtocol::reply(uint8_t verb, uint8_t option) {
  auto& sent = sent_[verb - telnet::WILL];
  if (sent.test(option)) return;
  sent.set(option);
  auto bytes = telnet::encode_negotiation(verb, option);
  replies_.insert(replies_.end(), bytes.begin(), bytes.end());
}

void ClientProtocol::on_negotiation(const Event& e) {
  const uint8_t o = e.option;
  switch (e.kind) {
    case Event::Kind::Will:
      // The server offers its side: BINARY and SGA are welcome, and so is the Com Port
      // option (some servers offer it instead of, or before, agreeing to ours).
      if (is_ours(o) || o == telnet::kOptionComPort) {
        if (o == telnet::kOptionComPort) accepted_ = true;
        reply(telnet::DO, o);
      } else {
        reply(telnet::DONT, o);  // ECHO and anything else
      }
      break;
    case Event::Kind::Do:
      if (o == telnet::kOptionComPort) {
        accepted_ = true;
      } else if (is_ours(o)) {
        reply(telnet::WILL, o);
      } else {
        reply(telnet::WONT, o);
      }
      break;
    case Event::Kind::Dont:
      if (o == telnet::kOptionComPort) failed_ = true;  // no port control: nothing to do here
      break;
    default:
      break;  // WONT: the server keeps an option off, which needs no answer
  }
}

void ClientProtocol::on_com_port(const std::vector<uint8_t>& payload) {
  // Odd values are kept as they came: an acknowledgement that cannot be read fails the
  // command that waits for it, which says more than ending the connection would.
  if (payload.empty()) return;
  const uint8_t code = payload[0];
  // Server codes run from 100 to 112. The check keeps the subtraction from wrapping and the index
  // within acks_: 101 becomes 1, the baud rate.
  if (code < kServerOffset || code > kServerOffset + kLastCommand) return;  // not for us
  const uint8_t command = static_cast<uint8_t>(code - kServerOffset);
  std::vector<uint8_t> value(payload.begin() + 1, payload.end());
  switch (command) {
    case kNotifyModemstate:
      if (value.size() == 1) {
        modem_state_ = value[0];
        ++modem_notifications_;
      }
      return;
    case kSignature:
    case kNotifyLinestate:
    case kFlowcontrolSuspend:
    case kFlowcontrolResume:
      return;  // we send no data the server must hold
    default:
      break;
  }
  // Events are handled in stream order, so data_ holds only what came before this acknowledgement.
  // With two purges pending, the first answer clears it and leaves 1, and the second clears what
  // arrived in between.
  if (command == kPurgeData && receive_purges_pending_ > 0 && value.size() == 1 &&
      (value[0] == kPurgeReceive || value[0] == kPurgeBoth)) {
    data_.clear();
    --receive_purges_pending_;
  }
  // The count rises even when the value repeats, so a new answer still shows. The move comes last
  // because the purge test reads value.
  acks_[command].count++;
  acks_[command].value = std::move(value);
  return;
}

void ClientProtocol::take_data(const std::vector<uint8_t>& bytes) {
  // std::min keeps the unsigned subtraction from wrapping. With room for 10 bytes and 25 arriving,
  // the first 10 are kept and overrun_ grows by 15.
  size_t room = kMaxHeld - std::min(kMaxHeld, data_.size());
  size_t kept = std::min(room, bytes.size());
  data_.insert(data_.end(), bytes.begin(), bytes.begin() + static_cast<long>(kept));
  overrun_ += bytes.size() - kept;
}

}  // namespace volmik::protocol::rfc2217

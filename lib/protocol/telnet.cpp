/*
 * Takes the received bytes one at a time through a state machine, and builds the framed bytes for
 * the other direction. The state, the pending verb and the subnegotiation so far are members of
 * the Parser, so a sequence may be cut at any byte between two calls of feed. Nothing leads out of
 * the Failed state, so a parser that has failed cannot be used again.
 */
#include "protocol/telnet.h"

namespace volmik::protocol::telnet {

namespace {

Event::Kind verb_kind(uint8_t verb) {
  switch (verb) {
    case WILL:
      return Event::Kind::Will;
    case WONT:
      return Event::Kind::Wont;
    case DO:
      return Event::Kind::Do;
    // feed stores only the four verbs in verb_, so what is left here is DONT.
    default:
      return Event::Kind::Dont;
  }
}

// A Data event already at the end of out is extended, even one from an earlier call if the caller
// has not cleared out.
void push_data(std::vector<Event>& out, uint8_t byte) {
  if (out.empty() || out.back().kind != Event::Kind::Data) out.push_back({});
  out.back().bytes.push_back(byte);
}

}  // namespace

bool Parser::feed(const uint8_t* data, size_t n, std::vector<Event>& out) {
  for (size_t i = 0; i < n && state_ != State::Failed; ++i) {
    uint8_t b = data[i];
    switch (state_) {
      case State::Data:
        if (b == IAC) {
          state_ = State::Iac;
        } else {
          push_data(out, b);
        }
        break;
      case State::Iac:
        if (b == IAC) {
          push_data(out, IAC);
          state_ = State::Data;
        } else if (b == WILL || b == WONT || b == DO || b == DONT) {
          verb_ = b;
          state_ = State::Verb;
        } else if (b == SB) {
          state_ = State::SubOption;
        } else if (b == SE) {
          state_ = State::Failed;  // an end without a start
        } else {
          out.push_back({Event::Kind::Command, b, {}});
          state_ = State::Data;
        }
        break;
      case State::Verb:
        out.push_back({verb_kind(verb_), b, {}});
        state_ = State::Data;
        break;
      case State::SubOption:
        sub_option_ = b;
        sub_.clear();
        state_ = State::Sub;
        break;
      case State::Sub:
        if (b == IAC) {
          state_ = State::SubIac;
        } else if (sub_.size() >= max_subnegotiation_) {
          // The limit counts the bytes after the option, a doubled 255 as one and the closing IAC
          // SE not at all: with 256, the 257th byte fails.
          state_ = State::Failed;
        } else {
          sub_.push_back(b);
        }
        break;
      case State::SubIac:
        if (b == IAC) {
          if (sub_.size() >= max_subnegotiation_) {
            state_ = State::Failed;
            break;
          }
          sub_.push_back(IAC);
          state_ = State::Sub;
        } else if (b == SE) {
          out.push_back({Event::Kind::Subnegotiation, sub_option_, std::move(sub_)});
          // The move leaves the vector's content unspecified, so it is emptied explicitly.
          sub_.clear();
          state_ = State::Data;
        } else {
          state_ = State::Failed;  // anything else inside a subnegotiation breaks the framing
        }
        break;
      case State::Failed:
        break;
    }
  }
  return state_ != State::Failed;
}

std::vector<uint8_t> encode_data(const uint8_t* data, size_t n) {
  std::vector<uint8_t> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(data[i]);
    if (data[i] == IAC) out.push_back(IAC);
  }
  return out;
}

std::vector<uint8_t> encode_negotiation(uint8_t verb, uint8_t option) {
  return {IAC, verb, option};
}

// Option 44, code 1 and value {0, 0, 37, 128} give 255 250 44 1 0 0 37 128 255 240.
std::vector<uint8_t> encode_subnegotiation(uint8_t option, uint8_t code,
                                           const std::vector<uint8_t>& value) {
  std::vector<uint8_t> out{IAC, SB, option, code};
  if (code == IAC) out.push_back(IAC);
  auto escaped = encode_data(value.data(), value.size());
  out.insert(out.end(), escaped.begin(), escaped.end());
  out.push_back(IAC);
  out.push_back(SE);
  return out;
}

}  // namespace volmik::protocol::telnet

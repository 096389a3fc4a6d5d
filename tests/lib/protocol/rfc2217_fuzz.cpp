// libFuzzer target: arbitrary server streams through the client's receive path (the telnet
// parser and the Com Port handling), fed in pieces whose size the input chooses. Whatever
// the cut, the outcome must be the same as for the whole stream, and nothing may overflow.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/rfc2217_client.h"

using volmik::protocol::LineSettings;
using volmik::protocol::rfc2217::ClientProtocol;
namespace rfc2217 = volmik::protocol::rfc2217;
namespace telnet = volmik::protocol::telnet;

namespace {

constexpr size_t kLimit = 64;

struct Outcome {
  bool ok = true;
  std::vector<uint8_t> data;
  uint8_t modem_state = 0;
  uint32_t notifications = 0;
  std::vector<uint8_t> replies;
};

Outcome run(const uint8_t* data, size_t size, size_t piece) {
  Outcome o;
  ClientProtocol c(kLimit);
  c.opening();
  for (size_t i = 0; i < size; i += piece) {
    bool ok = c.feed(data + i, std::min(piece, size - i));
    if (!ok && o.ok) o.ok = false;
    if (ok != !c.failed() || (!o.ok && ok)) __builtin_trap();  // failure is for good
    auto r = c.take_replies();
    o.replies.insert(o.replies.end(), r.begin(), r.end());
    if (c.data().size() > ClientProtocol::kMaxHeld) __builtin_trap();
  }
  o.data.assign(c.data().begin(), c.data().end());
  o.modem_state = c.modem_state();
  o.notifications = c.modem_notifications();
  // Whatever the server acknowledged must decode or be refused, never crash.
  for (uint8_t code = rfc2217::kSetBaudrate; code <= rfc2217::kSetStopsize; ++code) {
    LineSettings s;
    if (c.ack_count(code) > 0) rfc2217::decode_setting(code, c.ack_value(code), s);
  }
  return o;
}

bool same(const Outcome& a, const Outcome& b) {
  return a.ok == b.ok && a.data == b.data && a.modem_state == b.modem_state &&
         a.notifications == b.notifications && a.replies == b.replies;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t piece = data[0] % 16 + 1;
  ++data;
  --size;
  Outcome whole = run(data, size, size == 0 ? 1 : size);
  Outcome cut = run(data, size, piece);
  if (!same(whole, cut)) __builtin_trap();

  // The parser alone: no subnegotiation beyond the limit is ever delivered.
  telnet::Parser p(kLimit);
  std::vector<telnet::Event> events;
  p.feed(data, size, events);
  for (const auto& e : events) {
    if (e.kind == telnet::Event::Kind::Subnegotiation && e.bytes.size() > kLimit) {
      __builtin_trap();
    }
  }
  return 0;
}

/*
 * Plays an RFC 2217 serial port with a device model behind it for one socket. Bytes from the peer
 * pass through the telnet parser into from_host_, wait out their frame time there and reach the
 * model in run_due; what the model sends waits in to_host_ in the same way and ends in out_, which
 * write_to_peer empties. Option negotiation and COM port commands skip both queues and are
 * answered straight into out_. The line keeps its own clock, cur_ns_, set to the due time of each
 * event, so the model sees line time even when the thread runs late.
 */
#include "connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/clock.h"
#include "protocol/rfc2217_protocol.h"

namespace volmik::sim {

namespace telnet = protocol::telnet;
using namespace protocol::rfc2217;

namespace {

constexpr char kSignatureText[] = "volmik-sim";

// The peer may queue this much data ahead of the line before we stop reading from it.
constexpr size_t kMaxFromHost = 64 * 1024;
// Two limits on out_: above kMaxOut we stop reading, since commands would add more replies, but
// the device can still fill it; above kMaxUnread a send that would block ends the connection.
constexpr size_t kMaxOut = 1024 * 1024;
constexpr size_t kMaxUnread = 16 * 1024 * 1024;

bool agreed_option(uint8_t option) {
  return option == telnet::kOptionBinary || option == telnet::kOptionSuppressGoAhead ||
         option == telnet::kOptionComPort;
}

uint8_t modem_bits(const Inputs& in) {
  return (in.dcd ? kModemDcd : 0) | (in.ri ? kModemRing : 0) | (in.dsr ? kModemDsr : 0) |
         (in.cts ? kModemCts : 0);
}

}  // namespace

// device_free_ns_ starts far in the past so that it never delays the first byte, and at a quarter
// of the range so that adding a frame time cannot overflow.
Connection::Connection(int fd, std::string device, DeviceModel& model, Trace& trace,
                       int64_t sim_start_ns, int64_t now_ns)
    : fd_(fd),
      device_(std::move(device)),
      model_(model),
      trace_(trace),
      sim_start_ns_(sim_start_ns),
      start_ns_(now_ns),
      cur_ns_(now_ns),
      host_free_ns_(now_ns),
      device_free_ns_(INT64_MIN / 4) {
  // Taken in the body, once all members are set, because the model gets this line to look at. It
  // is the baseline for check_inputs, so levels already present at the start are not traced as
  // edges.
  inputs_ = model_.inputs(*this);
}

// Drops whatever is still queued; finish has to run first if the device is to get the host's last
// bytes.
Connection::~Connection() {
  ::close(fd_);
}

uint64_t Connection::now_us() const {
  // Counts from the start of this connection, whereas trace times count from sim_start_ns_.
  return static_cast<uint64_t>(cur_ns_ - start_ns_) / 1000;
}

void Connection::send(uint8_t byte) {
  to_host_.push_back({byte, cur_ns_, false});
}

void Connection::echo(uint8_t byte) {
  to_host_.push_back({byte, cur_ns_, true});
}

bool Connection::wants_read() const {
  return from_host_.size() < kMaxFromHost && out_.size() < kMaxOut;
}

// At 9600 baud with 8 data bits, no parity and one stop bit this is 18 + 2 = 20 half bits, and 20
// * 500,000,000 / 9600 = 1,041,666 ns. The lower bound of 1 keeps a zero baud rate from dividing
// by zero.
int64_t Connection::frame_ns() const {
  // Start bit, data bits, parity bit, stop bits, counted in half bits for the 1.5.
  int64_t halves =
      2 * (1 + settings_.data_bits + (settings_.parity == protocol::Parity::None ? 0 : 1));
  halves += settings_.stop_bits == protocol::StopBits::Two            ? 4
            : settings_.stop_bits == protocol::StopBits::OnePointFive ? 3
                                                                      : 2;
  return halves * 500'000'000LL / std::max<uint32_t>(settings_.baud, 1);
}

// A frame starts when its byte arrived or when the frame before it ended, whichever is later: with
// the frame time above, two bytes arriving together on an idle line are due 1,041,666 and
// 2,083,332 ns later. The due time is worked out anew on each call, so a settings change also
// re-times bytes already queued.
int64_t Connection::host_due_ns() const {
  if (from_host_.empty()) return INT64_MAX;
  return std::max(from_host_.front().since_ns, host_free_ns_) + frame_ns();
}

int64_t Connection::device_due_ns() const {
  if (to_host_.empty()) return INT64_MAX;
  const Queued& next = to_host_.front();
  // An echo is treated as having started one frame early, so on an idle line it is due at the very
  // moment it was queued, together with the end of the host's frame. A byte from send is due a
  // full frame after that.
  const int64_t start = next.echo ? next.since_ns - frame_ns() : next.since_ns;
  return std::max(start, device_free_ns_) + frame_ns();
}

int64_t Connection::change_due_ns() const {
  // The model answers in microseconds on the now_us scale, with UINT64_MAX for no change to come.
  // The cap keeps the product within a quarter of the int64_t range, leaving room to add
  // start_ns_.
  uint64_t us = model_.next_change_us(*this);
  if (us == UINT64_MAX) return INT64_MAX;
  int64_t due = start_ns_ + static_cast<int64_t>(std::min<uint64_t>(us, INT64_MAX / 4000) * 1000);
  return std::max(due, cur_ns_ + 1000);  // a model that names the past still lets time move
}

int64_t Connection::next_due_ns() const {
  return std::min({host_due_ns(), device_due_ns(), change_due_ns()});
}

// Takes the earliest event, moves the clock to it and starts over, because handling one event can
// queue or re-time others. When both are due at once the host's byte goes first.
void Connection::run_due(int64_t now_ns) {
  for (;;) {
    int64_t host = host_due_ns(), device = device_due_ns(), change = change_due_ns();
    int64_t due = std::min({host, device, change});
    if (due > now_ns) break;
    cur_ns_ = due;
    if (due == host) {
      uint8_t byte = from_host_.front().byte;
      from_host_.pop_front();
      // Set before the model runs, so that the next byte's frame is counted from the end of this
      // one.
      host_free_ns_ = due;
      emit("host_byte", byte);
      model_.on_byte(*this, byte);
    } else if (due == device) {
      uint8_t byte = to_host_.front().byte;
      to_host_.pop_front();
      device_free_ns_ = due;
      emit("device_byte", byte);
      // A data byte of 255 would read as the start of a telnet command, so each byte is escaped on
      // its way out.
      auto wire = telnet::encode_data(&byte, 1);
      out_.insert(out_.end(), wire.begin(), wire.end());
    }
    // A change announced by the model has no branch of its own above: moving the clock and
    // comparing the inputs here is the whole step. After a byte it catches inputs that the model
    // moved in response.
    check_inputs(false);
  }
  // Brings the clock up to the present even when nothing was due, so that later events are not
  // stamped with an old time.
  cur_ns_ = std::max(cur_ns_, now_ns);
}

bool Connection::read_from_peer(int64_t now_ns) {
  // Read until the socket is empty, so that an end of stream behind the last data is seen in
  // the same call (a client that closes and reconnects at once must find its device free).
  while (wants_read()) {
    // wants_read is checked only between reads, so a queue can pass its limit by about one buffer.
    // When it stops the loop the result is true, and an end of stream behind the unread data shows
    // only in a later call.
    uint8_t buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (n == 0) return false;
    if (!take_in(buf, static_cast<size_t>(n), now_ns)) return false;
  }
  return true;
}

// Events found before a protocol violation are still carried out; only then does the parser's
// verdict end the connection. Commands act at once while data waits in from_host_, so a new baud
// rate also applies to bytes that came before it and are still queued.
bool Connection::take_in(const uint8_t* buf, size_t n, int64_t now_ns) {
  std::vector<telnet::Event> events;
  bool ok = parser_.feed(buf, n, events);
  cur_ns_ = std::max(cur_ns_, now_ns);
  for (const auto& e : events) {
    switch (e.kind) {
      case telnet::Event::Kind::Data:
        for (uint8_t b : e.bytes) from_host_.push_back({b, now_ns});
        break;
      case telnet::Event::Kind::Subnegotiation:
        if (e.option == telnet::kOptionComPort && !com_port(e.bytes)) return false;
        break;
      case telnet::Event::Kind::Command:
        break;
      default:
        negotiate(e);
    }
  }
  return ok;
}

// Does not wait for real time: each byte is delivered at the moment its frame would have ended, so
// cur_ns_ can run ahead of the real clock while the trace keeps the line's spacing.
void Connection::finish() {
  // Bytes already on the wire reach the device even though the host has hung up; what the
  // device answers goes nowhere.
  while (!from_host_.empty()) {
    int64_t due = host_due_ns();
    cur_ns_ = due;
    uint8_t byte = from_host_.front().byte;
    from_host_.pop_front();
    host_free_ns_ = due;
    emit("host_byte", byte);
    model_.on_byte(*this, byte);
  }
  to_host_.clear();
}

bool Connection::write_to_peer() {
  while (!out_.empty()) {
    ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
      // A client that stops reading while a fast device keeps talking is given up.
      return out_.size() <= kMaxUnread;
    }
    // The socket may take only part of the data, so just the bytes it took are removed and the
    // loop tries the rest.
    out_.erase(out_.begin(), out_.begin() + n);
  }
  return true;
}

// Answers an agreed option only when its state changes: a second WILL gets no reply. Without this
// the two ends could go on acknowledging each other for ever.
void Connection::negotiate(const telnet::Event& e) {
  auto answer = [&](uint8_t verb) {
    auto bytes = telnet::encode_negotiation(verb, e.option);
    out_.insert(out_.end(), bytes.begin(), bytes.end());
  };
  bool ours = agreed_option(e.option);
  switch (e.kind) {
    case telnet::Event::Kind::Will:
      if (!ours) {
        answer(telnet::DONT);  // echo and everything else: no
      } else if (!remote_[e.option]) {
        remote_[e.option] = true;
        answer(telnet::DO);
        // remote_ must be set before this call, since check_inputs sends nothing until the COM
        // port option is agreed. The client thus learns the modem state right after our DO.
        if (e.option == telnet::kOptionComPort) check_inputs(true);
      }
      break;
    case telnet::Event::Kind::Wont:
      if (remote_[e.option]) {
        remote_[e.option] = false;
        answer(telnet::DONT);
      }
      break;
    case telnet::Event::Kind::Do:
      if (!ours) {
        answer(telnet::WONT);
      } else if (!local_[e.option]) {
        local_[e.option] = true;
        answer(telnet::WILL);
      }
      break;
    case telnet::Event::Kind::Dont:
      if (local_[e.option]) {
        local_[e.option] = false;
        answer(telnet::WONT);
      }
      break;
    default:
      break;
  }
}

void Connection::reply(uint8_t code, const std::vector<uint8_t>& value) {
  auto bytes = telnet::encode_subnegotiation(telnet::kOptionComPort, code, value);
  out_.insert(out_.end(), bytes.begin(), bytes.end());
}

// The first byte is the command and the rest its value. A value of the wrong length returns false,
// which ends the connection; a setting of the right length but out of range is ignored and
// answered with the one in force, so a data size of 9 on an 8-bit line is answered with 8.
bool Connection::com_port(const std::vector<uint8_t>& sub) {
  if (sub.empty()) return false;
  uint8_t code = sub[0];
  std::vector<uint8_t> value(sub.begin() + 1, sub.end());
  auto one_byte = [&] { return value.size() == 1; };
  // Runs before the reply is queued, so a modem state notice caused by the new setting reaches the
  // client ahead of the acknowledgement.
  auto applied = [&] {
    emit_settings();
    model_.on_control(*this);
    check_inputs(false);
  };
  switch (code) {
    case kSignature:
      // The size includes the terminating zero, which is not sent: 11 - 1 = 10 bytes.
      reply(kServerOffset + kSignature,
            {kSignatureText, kSignatureText + sizeof kSignatureText - 1});
      return true;
    case kSetBaudrate: {
      auto baud = baud_from_value(value);
      if (!baud) return false;
      // Zero asks for the current rate, so nothing is applied and the reply carries the rate in
      // force.
      if (*baud != 0) {
        settings_.baud = *baud;
        applied();
      }
      reply(kServerOffset + code, baud_value(settings_.baud));
      return true;
    }
    case kSetDatasize:
      if (!one_byte()) return false;
      if (value[0] >= 5 && value[0] <= 8) {
        settings_.data_bits = value[0];
        applied();
      }
      reply(kServerOffset + code, {settings_.data_bits});
      return true;
    case kSetParity: {
      if (!one_byte()) return false;
      if (auto parity = parity_from_code(value[0])) {
        settings_.parity = *parity;
        applied();
      }
      reply(kServerOffset + code, {parity_code(settings_.parity)});
      return true;
    }
    case kSetStopsize:
      if (!one_byte()) return false;
      if (auto stop = stop_from_code(value[0])) {
        settings_.stop_bits = *stop;
        applied();
      }
      reply(kServerOffset + code, {stop_code(settings_.stop_bits)});
      return true;
    case kSetControl:
      return one_byte() && set_control(value[0]);
    // line_mask_ starts at 0, so the answer is 0 until the client has set a mask.
    case kNotifyLinestate:
      // Asked for the line state: transmitter idle, nothing received in error.
      reply(kServerOffset + kNotifyLinestate, {uint8_t(kLineTransmitIdle & line_mask_)});
      return true;
    case kNotifyModemstate:
      check_inputs(true);
      return true;
    case kSetLinestateMask:
      if (!one_byte()) return false;
      line_mask_ = value[0];
      reply(kServerOffset + code, {line_mask_});
      return true;
    case kSetModemstateMask:
      if (!one_byte()) return false;
      modem_mask_ = value[0];
      check_inputs(true);  // the state under the new mask, known before the acknowledgement
      reply(kServerOffset + code, {modem_mask_});
      return true;
    case kPurgeData:
      if (!one_byte()) return false;
      // The server's receive buffer holds what came from the host; its transmit buffer what
      // the device sent. Both bits: both buffers.
      if (value[0] & kPurgeReceive) from_host_.clear();
      // A byte stays queued until its whole frame has passed, so a purge also drops the one under
      // way. Bytes already in out_ are still sent.
      if (value[0] & kPurgeTransmit) to_host_.clear();
      if (value[0] >= kPurgeReceive && value[0] <= kPurgeBoth) emit("purge", value[0]);
      reply(kServerOffset + code, {value[0]});
      return true;
    default:
      return true;  // flow suspend/resume and codes we do not know: nothing to do
  }
}

bool Connection::set_control(uint8_t value) {
  auto answer = [&](uint8_t v) { reply(kServerOffset + kSetControl, {v}); };
  // Acts even when the line already has the asked level, so a repeated DTR-on is traced and passed
  // to the model again; set_flow traces only real changes.
  auto change = [&](bool& line, bool on, const char* event) {
    line = on;
    emit(event, on ? 1 : 0);
    model_.on_control(*this);
    check_inputs(false);  // the new inputs go out before the acknowledgement
    answer(value);
  };
  switch (value) {
    case kRequestBreak:
      answer(break_ ? kBreakOn : kBreakOff);
      break;
    case kBreakOn:
    case kBreakOff:
      change(break_, value == kBreakOn, "break");
      break;
    case kRequestDtr:
      answer(dtr_ ? kDtrOn : kDtrOff);
      break;
    case kDtrOn:
    case kDtrOff:
      change(dtr_, value == kDtrOn, "dtr");
      break;
    case kRequestRts:
      answer(rts_ ? kRtsOn : kRtsOff);
      break;
    case kRtsOn:
    case kRtsOff:
      change(rts_, value == kRtsOn, "rts");
      break;
    // A handshake is taken and traced; the simulated line never holds bytes back for it.
    case kFlowOutNone:
    case kFlowOutXonXoff:
    case kFlowOutHardware:
      set_flow(flow_out_, value);
      break;
    case kFlowInNone:
    case kFlowInXonXoff:
    case kFlowInHardware:
      set_flow(flow_in_, value);
      break;
    case kRequestFlowIn:
      answer(flow_in_);
      break;
    default:
      answer(flow_out_);
      break;  // the outbound handshake asked for, or a value we do not know
  }
  return true;
}

void Connection::set_flow(uint8_t& flow, uint8_t value) {
  if (flow != value) emit("flow", value);
  flow = value;
  reply(kServerOffset + kSetControl, {value});
}

// Compares the model's inputs with the last ones seen, traces each edge and notifies the client if
// a masked bit changed or report is set. Level and delta bits share one byte: in RFC 2217's coding
// CTS rising alone sends 16 | 1 = 17, and a report asked for later sends 16. For RI only the
// falling edge has a delta bit; its rise shows in the level.
void Connection::check_inputs(bool report) {
  Inputs now = model_.inputs(*this);
  uint8_t state = modem_bits(now);
  uint8_t before = modem_bits(inputs_);
  uint8_t delta = (now.cts != inputs_.cts ? kModemDeltaCts : 0) |
                  (now.dsr != inputs_.dsr ? kModemDeltaDsr : 0) |
                  (inputs_.ri && !now.ri ? kModemTrailingRing : 0) |
                  (now.dcd != inputs_.dcd ? kModemDeltaDcd : 0);
  // Each input edge at the moment it went out (a busy machine sends a square wave's edges later
  // than their nominal times), so that tests judge the host by the edges it was sent.
  struct Input {
    const char* name;
    bool Inputs::*line;
  };
  static constexpr Input kInputs[] = {
      {"cts", &Inputs::cts}, {"dsr", &Inputs::dsr}, {"ri", &Inputs::ri}, {"dcd", &Inputs::dcd}};
  for (const Input& i : kInputs) {
    if (now.*i.line != inputs_.*i.line) {
      emit_at(i.name, now.*i.line ? 1 : 0,
              std::max(cur_ns_, static_cast<int64_t>(platform::monotonic_ns())));
    }
  }
  // Stored before the early return, so edges seen before the option is agreed are traced but not
  // sent later as changes.
  inputs_ = now;
  if (!remote_[telnet::kOptionComPort]) return;
  bool changed = ((state ^ before) & modem_mask_) != 0 || (delta & modem_mask_) != 0;
  if (report || changed)
    reply(kServerOffset + kNotifyModemstate, {uint8_t((state | delta) & modem_mask_)});
}

void Connection::emit(const char* event, int value) {
  emit_at(event, value, cur_ns_);
}

void Connection::emit_at(const char* event, int value, int64_t at_ns) {
  TraceEvent e;
  e.time_us = static_cast<uint64_t>(at_ns - sim_start_ns_) / 1000;
  e.device = device_;
  e.event = event;
  e.value = value;
  trace_.add(std::move(e));
}

// Records the full settings whichever one changed, so an entry can be read without those before
// it.
void Connection::emit_settings() {
  TraceEvent e;
  e.time_us = static_cast<uint64_t>(cur_ns_ - sim_start_ns_) / 1000;
  e.device = device_;
  e.event = "settings";
  e.settings = settings_;
  trace_.add(std::move(e));
}

}  // namespace volmik::sim

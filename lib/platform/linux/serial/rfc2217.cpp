// The network back end: a serial port behind an RFC 2217 server (ser2net, the device
// simulator) reached over TCP. No thread of its own: every call first takes in what the
// server has sent (as much as the reader has room for), and no call waits longer than its
// time-outs or a short fixed bound.
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "platform/clock.h"
#include "platform/lasting.h"
#include "platform/linux/diagnostics.h"
#include "platform/serial/ports.h"
#include "protocol/rfc2217_client.h"

namespace volmik::platform {

namespace {

using namespace protocol::rfc2217;
namespace telnet = protocol::telnet;

constexpr int kConnectMs = 2000;
// A server that accepts but does not take up the Com Port option within this is given up.
constexpr int kNegotiationMs = 2000;
// Bound on the wait for a control change or purge to be acknowledged.
constexpr int kAckMs = 100;
constexpr int kSettingsAckMs = 1000;
constexpr size_t kReceiveChunk = 16384;
// Bound on what one call takes in, so that a server flooding us cannot hold a call forever.
constexpr int kMaxChunksPerCall = 64;

// The servers this process holds a connection to ("[address]:port"): one client each.
struct ConnectedTag;
std::set<std::string>& connected() {
  return lasting<ConnectedTag, std::set<std::string>>();
}

std::string address_key(const addrinfo* ai) {
  char host[NI_MAXHOST], port[NI_MAXSERV];
  if (getnameinfo(ai->ai_addr, ai->ai_addrlen, host, sizeof host, port, sizeof port,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return {};
  }
  return std::string("[") + host + "]:" + port;
}

// Closes fd and gives -1 with errno set to err.
int refuse(int fd, int err) {
  close(fd);
  errno = err;
  return -1;
}

// A connected non-blocking socket, or -1 with the connect's errno (ETIMEDOUT when this
// address does not answer in time).
int connect_one(const addrinfo* ai, const Deadline& deadline) {
  int fd = socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) return -1;
  if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return refuse(fd, errno);
    pollfd p{fd, POLLOUT, 0};
    int r;
    do {
      r = poll(&p, 1, deadline.poll_ms());
    } while (r < 0 && errno == EINTR);
    if (r < 0) return refuse(fd, errno);
    if (r == 0) return refuse(fd, ETIMEDOUT);
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return refuse(fd, errno);
    if (err != 0) return refuse(fd, err);
  }
  return fd;
}

class Rfc2217Device final : public SerialDevice {
 public:
  Rfc2217Device(int fd, std::string key) : fd_(fd), key_(std::move(key)) {
    connected().insert(key_);
  }
  ~Rfc2217Device() override {
    connected().erase(key_);
    close(fd_);
  }

  // Agrees the options, then asks for every modem-state change. False when the server
  // refuses, goes away or does not answer in time.
  bool negotiate() {
    Deadline deadline = Deadline::after_ms(kNegotiationMs);
    if (!send_frame(protocol_.opening(), deadline)) return false;
    if (!await([&] { return protocol_.accepted(); }, deadline)) return false;
    uint32_t acks = protocol_.ack_count(kSetModemstateMask);
    uint32_t notes = protocol_.modem_notifications();
    Deadline first_report = Deadline::after_ms(kAckMs);
    // ser2net holds its answer to the modem-state mask until the next command comes, and
    // then drops that command. The line-state mask is that next command: it is 0 already,
    // and its acknowledgement is never waited for.
    auto frame = command(kSetModemstateMask, {255});
    auto filler = command(kSetLinestateMask, {0});
    frame.insert(frame.end(), filler.begin(), filler.end());
    if (!send_frame(frame, first_report)) return false;
    // Servers answer with the ack or with a state report; either way the inputs are known
    // before the open returns, if the server is quick about it.
    await(
        [&] {
          return protocol_.ack_count(kSetModemstateMask) > acks ||
                 protocol_.modem_notifications() > notes;
        },
        first_report);
    return alive_;
  }

  int fd() const override { return fd_; }

  bool clear_errors() override {
    pump();
    return alive_;
  }

  LineSettings settings() const override { return settings_; }

  // Succeeds when the server acknowledges all four settings with the values asked for. A
  // server that puts other values in effect makes it fail; settings() then reports those.
  bool apply_settings(const LineSettings& s) override {
    // The same lines as a tty can have: 1.5 stop bits only with 5 data bits.
    if (s.baud == 0 || s.data_bits < 5 || s.data_bits > 8 || !stop_bits_fit(s)) return false;
    pump();
    if (!alive_) return false;
    auto commands = settings_commands(s);
    std::vector<uint32_t> before;
    std::vector<uint8_t> frame;
    for (const auto& [code, value] : commands) {
      before.push_back(protocol_.ack_count(code));
      auto bytes = command(code, value);
      frame.insert(frame.end(), bytes.begin(), bytes.end());
    }
    Deadline deadline = Deadline::after_ms(kSettingsAckMs);
    if (!send_frame(frame, deadline)) return false;
    bool all = await(
        [&] {
          for (size_t i = 0; i < commands.size(); ++i) {
            if (protocol_.ack_count(commands[i].first) <= before[i]) return false;
          }
          return true;
        },
        deadline);
    LineSettings in_effect = settings_;
    bool readable = true;
    for (size_t i = 0; i < commands.size(); ++i) {
      uint8_t code = commands[i].first;
      if (protocol_.ack_count(code) > before[i]) {
        readable = decode_setting(code, protocol_.ack_value(code), in_effect) && readable;
      }
    }
    LineSettings line = s;
    line.flow = settings_.flow;
    bool same = all && readable && in_effect == line;
    settings_ = same ? line : in_effect;
    return same && set_flow(s.flow);
  }

  bool set_timeouts(const Timeouts& t) override {
    pump();
    if (!alive_) return false;
    timeouts_ = t;
    return true;
  }

  bool set_dtr(bool on) override { return control(on ? kDtrOn : kDtrOff); }
  bool set_rts(bool on) override { return control(on ? kRtsOn : kRtsOff); }
  bool set_break(bool on) override { return control(on ? kBreakOn : kBreakOff); }

  bool modem_status(uint32_t& bits) override {
    pump();
    if (!alive_) return false;
    // NOTIFY-MODEMSTATE keeps the inputs in the same bits as the status word.
    bits = protocol_.modem_state() & (kStatusCts | kStatusDsr | kStatusRing | kStatusRlsd);
    return true;
  }

  bool purge(Buffer b) override {
    pump();
    if (b == Buffer::Receive) protocol_.data().clear();
    if (!alive_) return false;
    uint32_t before = protocol_.ack_count(kPurgeData);
    Deadline deadline = Deadline::after_ms(kAckMs);
    if (!send_frame(command(kPurgeData, {b == Buffer::Receive ? kPurgeReceive : kPurgeTransmit}),
                    deadline)) {
      return false;
    }
    if (b == Buffer::Receive) protocol_.receive_purge_sent();
    // Waiting for the ack lets the bytes the server sent before it be dropped before we
    // return, so that the next read sees only what came after the purge.
    if (purge_acks_ && !await([&] { return protocol_.ack_count(kPurgeData) > before; }, deadline) &&
        alive_) {
      purge_acks_ = false;
    }
    return alive_;
  }

  bool transmit_char(uint8_t byte) override { return write(&byte, 1) == 1; }

  uint32_t read(uint8_t* buffer, uint32_t n) override {
    if (n == 0) return 0;
    ReadWait wait(timeouts_, n);
    uint32_t got = 0;
    for (;;) {
      pump();
      auto& data = protocol_.data();
      if (!data.empty()) {
        uint32_t k = static_cast<uint32_t>(std::min<size_t>(n - got, data.size()));
        std::copy_n(data.begin(), k, buffer + got);
        data.erase(data.begin(), data.begin() + k);
        got += k;
        wait.byte_arrived();
      }
      // A closed connection has nothing more to come: what it left is given, then nothing.
      if (got == n || !alive_) break;
      int ms = wait.poll_ms();
      if (ms == 0) break;
      wait_readable(ms);
    }
    return got;
  }

  uint32_t write(const uint8_t* data, uint32_t n) override {
    pump();
    if (!alive_ || n == 0) return 0;
    Deadline wait = write_deadline(timeouts_, n);
    if (!flush_pending(wait)) return 0;
    auto wire = telnet::encode_data(data, n);
    size_t sent = send_raw(wire.data(), wire.size(), wait);
    // Count the bytes that went out whole. A 255 whose double went out half is finished
    // before anything else is sent, or the server would read the rest as a command.
    uint32_t taken = 0;
    size_t pos = 0;
    for (uint32_t i = 0; i < n && pos < sent; ++i, ++taken) {
      size_t unit = data[i] == telnet::IAC ? 2 : 1;
      if (pos + unit > sent) {
        if (alive_) pending_.push_back(telnet::IAC);
        ++taken;
        break;
      }
      pos += unit;
    }
    return taken;
  }

 private:
  // Takes in what the server has sent, without waiting. Only as much as the reader has room
  // for (see kMaxPending), unless the call is waiting on the server: then everything, so that
  // the server's answers behind the data are seen and neither side holds the other.
  void receive(bool waiting) {
    if (!alive_) return;
    uint8_t buffer[kReceiveChunk];
    for (int i = 0; i < kMaxChunksPerCall; ++i) {
      size_t want = waiting ? sizeof buffer : std::min(sizeof buffer, protocol_.room());
      if (want == 0) break;
      ssize_t r = recv(fd_, buffer, want, MSG_DONTWAIT);
      if (r > 0) {
        if (!protocol_.feed(buffer, static_cast<size_t>(r))) return end();
        if (static_cast<size_t>(r) < want) break;  // nothing more for now
        continue;
      }
      if (r == 0) return end();
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return end();
    }
  }

  // receive(), then answers the server's option requests.
  void pump(bool waiting = false) {
    receive(waiting);
    if (!alive_) return;
    auto replies = protocol_.take_replies();
    if (!replies.empty()) send_frame(replies, Deadline::after_ms(kAckMs));
  }

  // The connection is over: the socket is shut but stays open, as its number is the handle.
  void end() {
    if (!alive_) return;
    alive_ = false;
    pending_.clear();
    shutdown(fd_, SHUT_RDWR);
  }

  void wait_readable(int ms) {
    pollfd p{fd_, POLLIN, 0};
    poll(&p, 1, ms);
  }

  // Waits, taking in what comes, until done() holds; false when the time is up first or the
  // connection ends.
  template <class Done>
  bool await(Done done, const Deadline& wait) {
    for (;;) {
      pump(true);
      if (done()) return true;
      if (!alive_) return false;
      int ms = wait.poll_ms();
      if (ms == 0) return false;
      wait_readable(ms);
    }
  }

  // Sends what the socket takes until the wait is over; returns how much went.
  size_t send_raw(const uint8_t* p, size_t n, const Deadline& wait) {
    size_t done = 0;
    while (done < n && alive_) {
      ssize_t r = send(fd_, p + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (r > 0) {
        done += static_cast<size_t>(r);
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        end();
        break;
      }
      int ms = wait.poll_ms();
      if (ms == 0) break;
      // What the server sends meanwhile is taken in: a server that stops reading until its
      // replies are read would otherwise wait for us as we wait for it.
      pollfd q{fd_, POLLOUT | POLLIN, 0};
      if (poll(&q, 1, ms) <= 0) continue;
      if (q.revents & POLLIN) receive(true);
      if (q.revents & (POLLERR | POLLHUP)) end();
    }
    return done;
  }

  bool flush_pending(const Deadline& wait) {
    if (pending_.empty()) return alive_;
    size_t sent = send_raw(pending_.data(), pending_.size(), wait);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(sent));
    return alive_ && pending_.empty();
  }

  // Sends a telnet command or subnegotiation whole: what the socket does not take in time
  // is kept and sent first next time, so that the stream stays well framed.
  bool send_frame(const std::vector<uint8_t>& frame, const Deadline& wait) {
    if (!flush_pending(wait)) return false;
    size_t sent = send_raw(frame.data(), frame.size(), wait);
    if (sent == 0) return false;
    if (sent < frame.size() && alive_)
      pending_.assign(frame.begin() + static_cast<long>(sent), frame.end());
    return alive_;
  }

  bool control(uint8_t value) {
    pump();
    if (!alive_) return false;
    uint32_t before = protocol_.ack_count(kSetControl);
    Deadline deadline = Deadline::after_ms(kAckMs);
    if (!send_frame(command(kSetControl, {value}), deadline)) return false;
    // Some servers never acknowledge control changes (ser2net on a port without modem
    // lines): one miss and this connection is not waited on again.
    if (control_acks_ &&
        !await([&] { return protocol_.ack_count(kSetControl) > before; }, deadline) && alive_) {
      control_acks_ = false;
    }
    return alive_;
  }

  // Sets the handshake, both directions, when it is not the one in force (none on a new
  // connection). A server that answers with another value has not taken it; one that does not
  // answer control changes at all is taken at its word.
  bool set_flow(Flow flow) {
    if (flow == settings_.flow) return true;
    auto values = flow_values(flow);
    for (uint8_t value : {values.out, values.in}) {
      uint32_t before = protocol_.ack_count(kSetControl);
      if (!control(value)) return false;
      const auto& answer = protocol_.ack_value(kSetControl);
      if (protocol_.ack_count(kSetControl) > before && answer != std::vector<uint8_t>{value}) {
        return false;
      }
    }
    settings_.flow = flow;
    return true;
  }

  int fd_;
  std::string key_;
  bool alive_ = true;
  bool control_acks_ = true;
  bool purge_acks_ = true;
  ClientProtocol protocol_;
  std::vector<uint8_t> pending_;
  LineSettings settings_;
  Timeouts timeouts_ = kOpenTimeouts;
};

}  // namespace

// errno on failure: the reasons volmik.h lists for OPENCOM's network ports.
std::unique_ptr<SerialDevice> open_rfc2217(const std::string& target) {
  auto t = parse_target(target);
  if (!t) {
    report_once("port map target " + excerpt(target) +
                ": not of the form rfc2217://host:port with a port from 1 to 65535");
    errno = ENODEV;
    return nullptr;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(t->host.c_str(), t->port.c_str(), &hints, &found) != 0) {
    errno = EHOSTUNREACH;
    return nullptr;
  }
  Deadline deadline = Deadline::after_ms(kConnectMs);
  int fd = -1;
  int err = EHOSTUNREACH;
  std::string key;
  for (const addrinfo* ai = found; ai != nullptr && fd < 0; ai = ai->ai_next) {
    key = address_key(ai);
    if (key.empty()) continue;
    if (connected().count(key)) {  // held by this process already: busy
      err = EBUSY;
      break;
    }
    fd = connect_one(ai, deadline);
    if (fd < 0) err = errno;
  }
  freeaddrinfo(found);
  if (fd >= 0 && (fd = move_above_stdio(fd)) < 0) err = errno;
  if (fd < 0) {
    errno = err;
    return nullptr;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  auto device = std::make_unique<Rfc2217Device>(fd, key);
  if (!device->negotiate()) {
    device.reset();
    errno = EPROTO;
    return nullptr;
  }
  return device;
}

}  // namespace volmik::platform

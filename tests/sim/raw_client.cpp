/*
 * Speaks Telnet with the COM port option to a server on the loopback address, for tests that need
 * to see single events and their times. Outgoing requests and data are encoded and go through
 * send_raw; pump is the one place that reads the socket, turning bytes into timed entries in
 * received_. The waiting methods call pump until a condition or a deadline is met, so nothing is
 * received between calls. Entries are not removed, so conditions see the whole history; answer
 * keeps its own mark, taken_, of how far replies have been used.
 */
#include "raw_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "protocol/rfc2217_protocol.h"

namespace volmik::sim::testing {

namespace telnet = protocol::telnet;
using Clock = std::chrono::steady_clock;

RawClient::RawClient(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  // A constructor cannot use ASSERT, so a failed connection is recorded and fd_ is left unset. The
  // error text is built before close, which may change errno.
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
    ADD_FAILURE() << "cannot connect to 127.0.0.1:" << port << ": " << std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return;
  }
  // Without TCP_NODELAY small commands could be held back to be joined with later ones, which
  // would blur the measured times.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  fd_ = fd;
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

void RawClient::send_raw(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (fd_ >= 0 && done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would end
    // the test program. A partial send goes on from done.
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the server has gone; the test sees that in what it receives
    }
    done += static_cast<size_t>(n);
  }
}

void RawClient::send_data(const std::vector<uint8_t>& bytes) {
  // Data must pass the encoder because 255 starts a command in Telnet.
  send_raw(telnet::encode_data(bytes.data(), bytes.size()));
}

void RawClient::command(uint8_t code, const std::vector<uint8_t>& value) {
  send_raw(telnet::encode_subnegotiation(telnet::kOptionComPort, code, value));
}

// The five offers go out together, but success means only that the server asked for the COM port
// option; answers to the others are not awaited.
bool RawClient::negotiate() {
  std::vector<uint8_t> out;
  for (auto [verb, option] : {std::pair{telnet::WILL, telnet::kOptionComPort},
                              {telnet::WILL, telnet::kOptionBinary},
                              {telnet::DO, telnet::kOptionBinary},
                              {telnet::WILL, telnet::kOptionSuppressGoAhead},
                              {telnet::DO, telnet::kOptionSuppressGoAhead}}) {
    auto b = telnet::encode_negotiation(verb, option);
    out.insert(out.end(), b.begin(), b.end());
  }
  send_raw(out);
  return wait([](const std::vector<Received>& r) {
    for (const auto& x : r)
      if (x.event.kind == telnet::Event::Kind::Do && x.event.option == telnet::kOptionComPort)
        return true;
    return false;
  });
}

bool RawClient::pump(Clock::time_point until) {
  if (fd_ < 0 || peer_closed_) return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  pollfd p{fd_, POLLIN, 0};
  // A negative time-out would make poll wait forever, so a deadline already past becomes 0.
  int r = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
  if (r <= 0) return false;
  uint8_t buf[4096];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  // Zero means that the peer closed the connection and a negative value is an error; both end
  // reading for good.
  if (n <= 0) {
    peer_closed_ = true;
    return false;
  }
  // Taken once per recv, so bytes that arrive together carry the same time.
  auto at = Clock::now();
  std::vector<telnet::Event> events;
  parser_.feed(buf, static_cast<size_t>(n), events);
  for (auto& e : events) {
    // One entry per data byte, so that each byte keeps its own arrival time.
    if (e.kind == telnet::Event::Kind::Data) {
      for (uint8_t b : e.bytes) received_.push_back({{telnet::Event::Kind::Data, 0, {b}}, at});
    } else {
      received_.push_back({std::move(e), at});
    }
  }
  return true;
}

bool RawClient::wait(const std::function<bool(const std::vector<Received>&)>& pred,
                     std::chrono::milliseconds timeout) {
  auto until = Clock::now() + timeout;
  // The condition is tried before reading, so events already received count even with a time-out
  // of 0.
  while (!pred(received_)) {
    if (Clock::now() >= until) return false;
    // After a close nothing more can come, so the condition gets a last look at once instead of
    // waiting for the deadline.
    if (!pump(until) && peer_closed_) return pred(received_);
  }
  return true;
}

std::optional<std::vector<uint8_t>> RawClient::answer(uint8_t code,
                                                      std::chrono::milliseconds timeout) {
  std::optional<std::vector<uint8_t>> found;
  wait(
      [&](const std::vector<Received>& r) {
        // The search starts behind the last answer taken and skips other entries. On a match
        // taken_ moves past it, so replies skipped on the way are not found by later calls; on a
        // time-out it stays put.
        for (size_t i = taken_; i < r.size(); ++i) {
          const auto& e = r[i].event;
          if (e.kind == telnet::Event::Kind::Subnegotiation && e.option == telnet::kOptionComPort &&
              !e.bytes.empty() && e.bytes[0] == code + protocol::rfc2217::kServerOffset) {
            found = std::vector<uint8_t>(e.bytes.begin() + 1, e.bytes.end());
            taken_ = i + 1;
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

std::optional<std::vector<uint8_t>> RawClient::ask(uint8_t code,
                                                   const std::vector<uint8_t>& value) {
  // An earlier reply to the same code that was not yet taken would be returned in place of the new
  // one.
  command(code, value);
  return answer(code);
}

bool RawClient::closed_by_peer(std::chrono::milliseconds timeout) {
  // Data still unread is stored in received_ first, since the close is seen only after it.
  auto until = Clock::now() + timeout;
  while (!peer_closed_ && Clock::now() < until) pump(until);
  return peer_closed_;
}

std::vector<uint8_t> RawClient::data() const {
  std::vector<uint8_t> out;
  for (const auto& r : received_)
    if (r.event.kind == telnet::Event::Kind::Data) out.push_back(r.event.bytes[0]);
  return out;
}

std::vector<uint8_t> RawClient::modem_states() const {
  std::vector<uint8_t> out;
  // The state follows the code byte; at() throws if a notification comes without one.
  for (size_t i :
       positions(protocol::rfc2217::kServerOffset + protocol::rfc2217::kNotifyModemstate))
    out.push_back(received_[i].event.bytes.at(1));
  return out;
}

// Takes the code as the server sends it, with the offset already added, unlike answer, which adds
// it itself. The indices show the order of events.
std::vector<size_t> RawClient::positions(uint8_t server_code) const {
  std::vector<size_t> out;
  for (size_t i = 0; i < received_.size(); ++i) {
    const auto& e = received_[i].event;
    if (e.kind == telnet::Event::Kind::Subnegotiation && e.option == telnet::kOptionComPort &&
        !e.bytes.empty() && e.bytes[0] == server_code)
      out.push_back(i);
  }
  return out;
}

}  // namespace volmik::sim::testing

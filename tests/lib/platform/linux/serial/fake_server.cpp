/*
 * Runs a small RFC 2217 server on the loopback address, on a thread of its own. Its loop takes one
 * connection at a time and hands it to the session callback as a Peer, whose run method reads the
 * socket, parses telnet and answers. Data and commands from all connections collect in the server
 * under one mutex, and other threads get copies of them.
 */
#include "platform/linux/serial/fake_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "protocol/rfc2217_client.h"
#include "protocol/rfc2217_protocol.h"

namespace volmik::testing {

namespace telnet = protocol::telnet;
namespace rfc2217 = protocol::rfc2217;

namespace {

int listen_loopback(uint16_t& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port in the address is still 0, so the kernel picks a free one and getsockname reads back
  // which.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port = ntohs(a.sin_port);
  return fd;
}

}  // namespace

uint16_t unused_port() {
  uint16_t port = 0;
  close(listen_loopback(port));
  return port;
}

bool Peer::stopping() const {
  return server_.stop_;
}

// True means that until held or the time ran out with the connection still up; false means that
// the client has gone or the server is stopping. A caller who needs to know whether until held
// must test it again.
bool Peer::run(int ms, const std::function<bool()>& until) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!stopping() && std::chrono::steady_clock::now() < end) {
    if (until && until()) return true;
    pollfd p{fd_, POLLIN, 0};
    // The short wait bounds how long a stop or a newly true until goes unnoticed.
    if (poll(&p, 1, 5) <= 0) continue;
    uint8_t buf[4096];
    ssize_t r = recv(fd_, buf, sizeof buf, 0);
    if (r <= 0) return false;
    std::vector<telnet::Event> events;
    parser_.feed(buf, static_cast<size_t>(r), events);
    for (const auto& e : events) handle(e);
  }
  return !stopping();
}

void Peer::handle(const telnet::Event& e) {
  using K = telnet::Event::Kind;
  if (e.kind == K::Will && e.option == telnet::kOptionComPort && negotiate) {
    send(telnet::encode_negotiation(telnet::DO, telnet::kOptionComPort));
  } else if (e.kind == K::Data) {
    {
      // The lock ends before on_data runs, because a callback that calls data() or commands()
      // would otherwise deadlock on this mutex.
      std::lock_guard<std::mutex> lock(server_.mutex_);
      server_.data_.insert(server_.data_.end(), e.bytes.begin(), e.bytes.end());
    }
    if (on_data) on_data(*this, e.bytes);
  } else if (e.kind == K::Subnegotiation && e.option == telnet::kOptionComPort &&
             !e.bytes.empty()) {
    uint8_t code = e.bytes[0];
    std::vector<uint8_t> value(e.bytes.begin() + 1, e.bytes.end());
    {
      std::lock_guard<std::mutex> lock(server_.mutex_);
      server_.commands_.emplace_back(code, value);
    }
    // A set answer function replaces the default reply entirely. Without one the value is echoed
    // under the code plus the server offset, except that kSetControl stays unanswered unless
    // ack_control is set.
    if (answer) {
      send(answer(code, value));
    } else if (code != rfc2217::kSetControl || ack_control) {
      send_command(static_cast<uint8_t>(code + rfc2217::kServerOffset), value);
    }
  }
}

void Peer::send(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE would end
    // the whole test process.
    ssize_t r = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (r <= 0) return;
    done += static_cast<size_t>(r);
  }
}

void Peer::send_data(const std::vector<uint8_t>& bytes) {
  send(telnet::encode_data(bytes.data(), bytes.size()));
}

void Peer::send_command(uint8_t code, const std::vector<uint8_t>& value) {
  send(rfc2217::command(code, value));
}

FakeServer::FakeServer(std::function<void(Peer&)> session) : session_(std::move(session)) {
  // Listening starts before the thread does, so the port is known and clients can connect as soon
  // as the constructor returns.
  listener_ = listen_loopback(port_);
  thread_ = std::thread([this] { loop(); });
}

FakeServer::~FakeServer() {
  stop_ = true;
  // The join waits for a running session, so a session with its own loop has to watch stopping().
  thread_.join();
  close(listener_);
}

void FakeServer::loop() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    Peer peer(fd, *this);
    session_(peer);
    close(fd);
  }
}

std::vector<std::pair<uint8_t, std::vector<uint8_t>>> FakeServer::commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

std::vector<uint8_t> FakeServer::data() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return data_;
}

}  // namespace volmik::testing

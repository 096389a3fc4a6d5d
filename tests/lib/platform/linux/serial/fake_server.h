// A scripted RFC 2217 server on 127.0.0.1 for the network back end's tests: each test says
// how it behaves towards a client (answers, silence, floods, hanging up).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "protocol/telnet.h"

namespace volmik::testing {

class FakeServer;

// The server's end of one connection.
class Peer {
 public:
  Peer(int fd, FakeServer& server) : fd_(fd), server_(server) {}

  // How the standard answers go: WILL COM-PORT is taken up with DO, every command is
  // acknowledged with its own value (SET-CONTROL only while ack_control holds).
  bool negotiate = true;
  bool ack_control = true;
  // Replaces the acknowledgement of a command: gets the code and value, returns the bytes to
  // send (nothing at all when empty).
  std::function<std::vector<uint8_t>(uint8_t, const std::vector<uint8_t>&)> answer;
  // Called with every piece of data the client sends.
  std::function<void(Peer&, const std::vector<uint8_t>&)> on_data;

  // Serves for up to ms, or until the client hangs up, the server stops or until() holds.
  // False when the client has gone.
  bool run(int ms, const std::function<bool()>& until = {});
  void send(const std::vector<uint8_t>& bytes);
  void send_data(const std::vector<uint8_t>& bytes);
  void send_command(uint8_t code, const std::vector<uint8_t>& value);
  bool stopping() const;
  int fd() const { return fd_; }

 private:
  void handle(const protocol::telnet::Event& e);
  int fd_;
  FakeServer& server_;
  protocol::telnet::Parser parser_{4096};
};

class FakeServer {
 public:
  // session runs once for each connection, one connection at a time, on the server's thread.
  explicit FakeServer(std::function<void(Peer&)> session);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  uint16_t port() const { return port_; }
  std::string target() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_; }
  // What clients sent, over all connections: Com Port commands (code, value) in order, and
  // the data bytes.
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> commands() const;
  std::vector<uint8_t> data() const;

  // The standard session: serves until the client hangs up.
  static void serve(Peer& p) { p.run(60000); }

 private:
  friend class Peer;
  void loop();
  std::function<void(Peer&)> session_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> commands_;
  std::vector<uint8_t> data_;
  std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens (bound, then closed).
uint16_t unused_port();

}  // namespace volmik::testing

// A bare RFC 2217 client for the simulator's tests: it sends exactly the bytes a test asks
// for and keeps everything the server sends, with the time it arrived.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "protocol/telnet.h"

namespace volmik::sim::testing {

struct Received {
  protocol::telnet::Event event;
  std::chrono::steady_clock::time_point at;
};

class RawClient {
 public:
  explicit RawClient(uint16_t port);  // connects to 127.0.0.1:port; fails the test if it cannot
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  void send_raw(const std::vector<uint8_t>& bytes);
  void send_data(const std::vector<uint8_t>& bytes);  // IAC doubled
  void command(uint8_t code, const std::vector<uint8_t>& value);
  // WILL COM-PORT, BINARY and SGA both ways; waits for DO COM-PORT.
  bool negotiate();

  // Takes in what arrives until pred holds on everything received, the peer closes, or the time
  // is up. Returns whether pred held.
  bool wait(const std::function<bool(const std::vector<Received>&)>& pred,
            std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
  // The value of the first not yet taken answer code+100, waiting for it.
  std::optional<std::vector<uint8_t>> answer(
      uint8_t code, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
  // Sends the command and waits for its answer.
  std::optional<std::vector<uint8_t>> ask(uint8_t code, const std::vector<uint8_t>& value);
  // Waits for the server to close the connection.
  bool closed_by_peer(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

  const std::vector<Received>& received() const { return received_; }
  std::vector<uint8_t> data() const;
  // Every NOTIFY-MODEMSTATE value, in order.
  std::vector<uint8_t> modem_states() const;
  // Positions in received() of the answers with this code (code + 100 included).
  std::vector<size_t> positions(uint8_t server_code) const;

 private:
  bool pump(std::chrono::steady_clock::time_point until);

  int fd_ = -1;
  bool peer_closed_ = false;
  protocol::telnet::Parser parser_{4096};
  std::vector<Received> received_;
  size_t taken_ = 0;  // answers before this position were already handed out
};

}  // namespace volmik::sim::testing

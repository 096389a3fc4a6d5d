// One client on one device: the RFC 2217 server side, the paced line and the model behind it.
// Runs on the simulator's thread only; times are nanoseconds of platform::monotonic_ns().
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "device_model.h"
#include "protocol/rfc2217_protocol.h"
#include "protocol/telnet.h"
#include "trace.h"

namespace volmik::sim {

class Connection : public Line {
 public:
  // Takes ownership of fd (a connected, non-blocking socket); model is the device's own.
  Connection(int fd, std::string device, DeviceModel& model, Trace& trace, int64_t sim_start_ns,
             int64_t now_ns);
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int fd() const { return fd_; }
  bool wants_read() const;
  bool wants_write() const { return !out_.empty(); }
  // False when the connection is to end (peer gone, protocol violation, socket error).
  bool read_from_peer(int64_t now_ns);
  bool write_to_peer();
  // The host is gone: delivers to the device what was still travelling from the host.
  void finish();
  // Carries out every line event due by now.
  void run_due(int64_t now_ns);
  // When the next line event is due; INT64_MAX when nothing is pending.
  int64_t next_due_ns() const;

  // Line
  uint64_t now_us() const override;
  const protocol::LineSettings& settings() const override { return settings_; }
  bool dtr() const override { return dtr_; }
  bool rts() const override { return rts_; }
  bool break_on() const override { return break_; }
  void send(uint8_t byte) override;
  void echo(uint8_t byte) override;
  void note(const char* event, int value) override { emit(event, value); }

 private:
  struct Queued {
    uint8_t byte;
    int64_t since_ns;
    bool echo = false;  // carried along the host's frame rather than sent in a frame of its own
  };

  int64_t frame_ns() const;
  int64_t host_due_ns() const;
  int64_t device_due_ns() const;
  int64_t change_due_ns() const;
  bool take_in(const uint8_t* buf, size_t n, int64_t now_ns);
  void negotiate(const protocol::telnet::Event& e);
  bool com_port(const std::vector<uint8_t>& sub);
  bool set_control(uint8_t value);
  // Takes a handshake value for one direction and acknowledges it.
  void set_flow(uint8_t& flow, uint8_t value);
  void reply(uint8_t code, const std::vector<uint8_t>& value);
  void check_inputs(bool report);
  void emit(const char* event, int value);  // at the line's time, cur_ns_
  void emit_at(const char* event, int value, int64_t at_ns);
  void emit_settings();

  int fd_;
  std::string device_;
  DeviceModel& model_;  // the device's, outliving every connection
  Trace& trace_;
  int64_t sim_start_ns_;
  int64_t start_ns_;
  int64_t cur_ns_;  // the moment of the event being handled

  protocol::telnet::Parser parser_{1024};
  bool local_[256] = {};   // options we agreed to do (WILL)
  bool remote_[256] = {};  // options the peer agreed to do (DO)
  std::vector<uint8_t> out_;

  protocol::LineSettings settings_;
  bool dtr_ = false, rts_ = false, break_ = false;
  // The handshake each way, as SET-CONTROL values.
  uint8_t flow_out_ = protocol::rfc2217::kFlowOutNone;
  uint8_t flow_in_ = protocol::rfc2217::kFlowInNone;
  uint8_t modem_mask_ = 255;
  uint8_t line_mask_ = 0;
  Inputs inputs_;

  std::deque<Queued> from_host_;  // received, not yet at the device
  int64_t host_free_ns_;          // when the line from the host is next idle
  std::deque<Queued> to_host_;    // sent by the device, not yet on its way
  int64_t device_free_ns_;
};

}  // namespace volmik::sim

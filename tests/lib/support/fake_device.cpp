/*
 * Stands in for a serial device without hardware or a kernel terminal. FakePorts writes a port map
 * whose entries lead to the "fake" back end, which looks the name up in a table shared by the
 * whole process and builds a FakeDevice around the FakeState found there. The test holds the same
 * FakeState, so it can queue input, make calls fail and read the log, both while the library uses
 * the device and after it has closed it.
 */
#include "support/fake_device.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "platform/serial/ports.h"
#include "volmik.h"

namespace volmik::testing {

namespace {

std::map<std::string, std::shared_ptr<FakeState>>& fakes() {
  static std::map<std::string, std::shared_ptr<FakeState>> table;
  return table;
}

class FakeDevice final : public platform::SerialDevice {
 public:
  explicit FakeDevice(std::shared_ptr<FakeState> s) : s_(std::move(s)) {
    // A descriptor of its own gives the fake a unique handle, as a real device has.
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Duplicating with a minimum of 3 keeps the handle clear of the standard descriptors 0 to 2,
    // even if one of those was free.
    fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    s_->open = true;
  }
  ~FakeDevice() override {
    s_->open = false;
    s_->log.push_back("close");
    close(fd_);
  }
  int fd() const override { return fd_; }
  bool clear_errors() override { return true; }
  protocol::LineSettings settings() const override { return s_->settings; }
  bool apply_settings(const protocol::LineSettings& st) override {
    s_->log.push_back("settings " + settings_text(st));
    if (s_->refuse_settings) return false;
    s_->settings = st;
    return true;
  }
  bool set_timeouts(const platform::Timeouts& t) override {
    s_->log.push_back("timeouts " + std::to_string(t.read_interval) + "," +
                      std::to_string(t.read_multiplier) + "," + std::to_string(t.read_constant) +
                      "," + std::to_string(t.write_multiplier) + "," +
                      std::to_string(t.write_constant));
    if (s_->refuse_timeouts) return false;
    s_->timeouts = t;
    return true;
  }
  bool set_dtr(bool on) override { return line("dtr", s_->dtr, on); }
  bool set_rts(bool on) override { return line("rts", s_->rts, on); }
  bool set_break(bool on) override { return line("break", s_->brk, on); }
  bool modem_status(uint32_t& bits) override {
    if (s_->status_fails) return false;
    bits = s_->status;
    return true;
  }
  bool purge(platform::Buffer b) override {
    s_->log.push_back(b == platform::Buffer::Receive ? "purge rx" : "purge tx");
    // Sent bytes reach the test at once in take(), so only the receive side has a queue to drop.
    if (b == platform::Buffer::Receive) s_->to_host.clear();
    return true;
  }
  bool transmit_char(uint8_t byte) override {
    s_->log.push_back("tx " + std::to_string(byte));
    // A refused byte appears in the log but not in sent, and on_byte is not called for it.
    if (s_->refuse_bytes) return false;
    take(byte);
    return true;
  }
  uint32_t read(uint8_t* buffer, uint32_t n) override {
    uint32_t got = 0;
    // Does not wait: it hands over what is queued, so 5 bytes wanted with 2 queued gives 2, and an
    // empty queue gives 0.
    while (got < n && !s_->to_host.empty()) {
      buffer[got++] = s_->to_host.front();
      s_->to_host.pop_front();
    }
    return got;
  }
  uint32_t write(const uint8_t* data, uint32_t n) override {
    s_->log.push_back("write " + std::to_string(n));
    for (uint32_t i = 0; i < n; ++i) take(data[i]);
    return n;
  }

 private:
  bool line(const char* name, bool& state, bool on) {
    s_->log.push_back(std::string(name) + (on ? " 1" : " 0"));
    state = on;
    return true;
  }
  void take(uint8_t byte) {
    s_->sent.push_back(byte);
    // Runs after the byte is stored, so the callback finds it in sent; what it adds to to_host is
    // there for the next read.
    if (s_->on_byte) s_->on_byte(*s_, byte);
  }
  std::shared_ptr<FakeState> s_;
  int fd_ = -1;
};

}  // namespace

std::string settings_text(const protocol::LineSettings& s) {
  return std::to_string(s.baud) + "," + protocol::parity_letter(s.parity) + "," +
         std::to_string(s.data_bits) + "," + protocol::stop_bits_text(s.stop_bits);
}

FakePorts::FakePorts() {
  char tmpl[] = "/tmp/volmik-fake-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  file_ = dir_ + "/ports";
  write_map();
  setenv("VOLMIK_PORTS", file_.c_str(), 1);
  platform::register_backend("fake", [](const std::string& target) {
    auto it = fakes().find(target.substr(7));  // after "fake://"
    // An unknown name or a device already open gives null, so a state has one device at a time;
    // closing that device makes it available again.
    if (it == fakes().end() || it->second->open) return std::unique_ptr<platform::SerialDevice>();
    return std::unique_ptr<platform::SerialDevice>(new FakeDevice(it->second));
  });
}

FakePorts::~FakePorts() {
  CLOSECOM();
  fakes().clear();
  unsetenv("VOLMIK_PORTS");
  std::remove(file_.c_str());
  rmdir(dir_.c_str());
}

std::shared_ptr<FakeState> FakePorts::add(const std::string& name) {
  auto state = std::make_shared<FakeState>();
  // Adding a name again gives it a fresh state; a device still open keeps the old one through its
  // own pointer.
  fakes()[name] = state;
  map(name, "fake://" + name);
  return state;
}

void FakePorts::map(const std::string& name, const std::string& target) {
  targets_[name] = target;
  write_map();
}

void FakePorts::write_map() {
  // The whole file is rewritten, so mapping a name again replaces its line.
  std::ofstream out(file_, std::ios::trunc);
  out << "# written by the tests\n";
  for (const auto& [name, target] : targets_) out << name << " = " << target << "\n";
}

}  // namespace volmik::testing

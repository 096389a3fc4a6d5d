// The network back end against servers no one here wrote: pyserial's PortManager in front of
// its loop:// device, and ser2net in front of a pseudo-terminal.
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "platform/linux/serial/fake_server.h"
#include "platform/serial/ports.h"
#include "support/fake_device.h"
#include "support/process.h"
#include "support/pty.h"
#include "volmik.h"

namespace volmik::platform {
namespace {

using testing::Process;
using Bytes = std::vector<uint8_t>;

constexpr Timeouts kPatient{0, 0, 2000, 0, 2000};

// Opens target, retrying while the server is still starting (refused at once) for up to 5 s.
std::unique_ptr<SerialDevice> open_when_up(const std::string& target) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    auto d = open_rfc2217(target);
    if (d || std::chrono::steady_clock::now() > end) return d;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The input's bit, as it stands within 2 s (the server notifies when it next looks).
bool input_becomes(SerialDevice& d, uint32_t bit, bool on) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  do {
    uint32_t bits = 0;
    if (d.modem_status(bits) && ((bits & bit) != 0) == on) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

Bytes every_byte() {
  Bytes all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
  return all;
}

TEST(Rfc2217Pyserial, LinesSettingsAndEcho) {
  if (!testing::python_module_installed("serial")) {
    GTEST_SKIP() << "pyserial is not installed (apt install python3-serial)";
  }
  // It serves until its stdin closes.
  Process server({"/usr/bin/python3", VOLMIK_PYSERIAL_SERVER}, {}, false, Process::Stdin::held);
  ASSERT_TRUE(server.started());
  std::string port = server.read_line(10000);
  ASSERT_FALSE(port.empty()) << "the pyserial server did not start";
  auto d = open_when_up("rfc2217://127.0.0.1:" + port);
  ASSERT_NE(d, nullptr);

  LineSettings s{19200, Parity::Even, 7, StopBits::Two};
  EXPECT_TRUE(d->apply_settings(s));
  EXPECT_EQ(d->settings(), s);
  EXPECT_TRUE(d->apply_settings(LineSettings{}));

  for (bool on : {true, false, true}) {
    d->set_dtr(on);
    EXPECT_TRUE(input_becomes(*d, kStatusDsr, on)) << "DSR after DTR " << on;
    d->set_rts(!on);
    EXPECT_TRUE(input_becomes(*d, kStatusCts, !on)) << "CTS after RTS " << !on;
  }
  uint32_t bits = 0;
  ASSERT_TRUE(d->modem_status(bits));
  EXPECT_TRUE(bits & kStatusRlsd);
  EXPECT_FALSE(bits & kStatusRing);

  d->set_timeouts(kPatient);
  Bytes all = every_byte();
  EXPECT_EQ(d->write(all.data(), 256), 256u);
  EXPECT_TRUE(d->transmit_char(0xFF));
  Bytes got(257);
  EXPECT_EQ(d->read(got.data(), 257), 257u);
  all.push_back(0xFF);
  EXPECT_EQ(got, all);
}

// ser2net, run in the foreground with a configuration of the test's own, serving one
// pseudo-terminal on a free port of 127.0.0.1.
class Ser2net : public ::testing::Test {
 protected:
  static constexpr const char* kSer2net = "/usr/sbin/ser2net";
  void SetUp() override {
    if (testing::find_program(kSer2net).empty()) {
      GTEST_SKIP() << kSer2net << " is not installed (apt install ser2net)";
    }
    char dir[] = "/tmp/volmik-ser2net-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    port_ = testing::unused_port();
    std::ofstream(dir_ + "/ser2net.yaml")
        << "%YAML 1.1\n---\nconnection: &test\n"
        << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << port_ << "\n"
        << "  connector: serialdev," << pty_.slave_path() << ",9600n81,local\n";
    server_ = std::make_unique<Process>(
        std::vector<std::string>{kSer2net, "-n", "-d", "-u", "-c", dir_ + "/ser2net.yaml", "-P",
                                 dir_ + "/ser2net.pid"},
        std::vector<std::string>{}, true, Process::Stdin::held);
    ASSERT_TRUE(server_->started());
  }
  void TearDown() override {
    server_.reset();
    std::remove((dir_ + "/ser2net.yaml").c_str());
    std::remove((dir_ + "/ser2net.pid").c_str());
    rmdir(dir_.c_str());
  }
  std::string target() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
  // The line settings ser2net gave the pseudo-terminal.
  termios slave_settings() const {
    termios t{};
    int fd = open(pty_.slave_path().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) tcgetattr(fd, &t);
    if (fd >= 0) close(fd);
    return t;
  }

  testing::Pty pty_;
  std::string dir_;
  uint16_t port_ = 0;
  std::unique_ptr<Process> server_;
};

TEST_F(Ser2net, BytesBothWaysAndTheBaudRate) {
  auto d = open_when_up(target());
  ASSERT_NE(d, nullptr);
  LineSettings s{19200, Parity::None, 8, StopBits::Two};
  EXPECT_TRUE(d->apply_settings(s));
  EXPECT_EQ(d->settings(), s);
  termios t = slave_settings();
  EXPECT_EQ(cfgetospeed(&t), B19200);
  EXPECT_TRUE(t.c_cflag & CSTOPB);

  d->set_timeouts(kPatient);
  Bytes all = every_byte();
  EXPECT_EQ(d->write(all.data(), 256), 256u);
  EXPECT_EQ(pty_.receive(256, 2000), all);
  pty_.send(all);
  Bytes got(256);
  EXPECT_EQ(d->read(got.data(), 256), 256u);
  EXPECT_EQ(got, all);
}

TEST_F(Ser2net, TheLibrarysPortThroughIt) {
  ASSERT_NE(open_when_up(target()), nullptr);  // up; closed again at once
  testing::FakePorts ports;
  ports.map("COM2", target());
  int32_t opened = 0;
  // ser2net may still be closing the first connection: give it a moment.
  for (int i = 0; i < 50 && opened != 1; ++i) {
    opened = OPENCOM("COM2:9600,N,8,1");
    if (opened != 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(opened, 1);
  // No modem lines on a pseudo-terminal, and DTR and RTS changes are not acknowledged:
  // the inputs read 0 and the switches do not hold the caller up.
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) DTR(i % 2);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 0.5);
  EXPECT_EQ(DSR(), 0);
  EXPECT_EQ(CTS(), 0);
  EXPECT_EQ(SENDSTRING("ping"), 4);
  EXPECT_EQ(pty_.receive(4, 2000), (Bytes{'p', 'i', 'n', 'g'}));
  pty_.send("pong");
  char text[] = "      ";
  EXPECT_EQ(READSTRING(text), 4);
  EXPECT_STREQ(text, "pong  ");
  CLOSECOM();
}

}  // namespace
}  // namespace volmik::platform

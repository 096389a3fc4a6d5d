// Where the port map comes from and what it says. Lookups only: nothing here opens a device.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/linux/port_map.h"
#include "platform/linux/sysfs.h"
#include "platform/serial/ports.h"
#include "support/pty.h"
#include "volmik.h"

using volmik::platform::lookup_port;
using volmik::platform::port_map_file;

namespace {

// A scratch home with its own environment, restored afterwards.
class PortMap : public ::testing::Test {
 protected:
  std::string root;
  void SetUp() override {
    char tmpl[] = "/tmp/volmik-map-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    save("VOLMIK_PORTS");
    save("XDG_CONFIG_HOME");
    save("HOME");
    unsetenv("VOLMIK_PORTS");
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", root.c_str(), 1);
    // A stand-in sysfs whose console is the first serial port, never the machine's own.
    write("sys/class/tty/console/active", "tty0 ttyS0\n");
    volmik::platform::set_sysfs_root(root + "/sys");
    volmik::platform::set_dev_root(root + "/dev");
  }
  void TearDown() override {
    volmik::platform::set_sysfs_root("");
    volmik::platform::set_dev_root("");
    for (auto& [name, value] : saved) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    EXPECT_EQ(std::system(("rm -rf " + root).c_str()), 0);
  }
  void stand_in_machine();
  void link(const std::string& rel, const std::string& target) {
    std::string path = root + "/" + rel;
    EXPECT_EQ(std::system(("mkdir -p $(dirname " + path + ")").c_str()), 0);
    EXPECT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
  }
  std::string write(const std::string& rel, const std::string& text) {
    std::string path = root + "/" + rel;
    EXPECT_EQ(std::system(("mkdir -p $(dirname " + path + ")").c_str()), 0);
    std::ofstream(path) << text;
    return path;
  }

 private:
  void save(const char* name) {
    const char* v = std::getenv(name);
    saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(PortMap, LookupOrderIsEnvironmentThenUserConfigThenSystem) {
  std::string home_map = write(".config/volmik/ports", "COM1 = /dev/home\n");
  EXPECT_EQ(port_map_file(), home_map);
  EXPECT_EQ(lookup_port("COM1"), "/dev/home");

  std::string xdg_map = write("xdg/volmik/ports", "COM1 = /dev/xdg\n");
  setenv("XDG_CONFIG_HOME", (root + "/xdg").c_str(), 1);
  EXPECT_EQ(port_map_file(), xdg_map);
  EXPECT_EQ(lookup_port("COM1"), "/dev/xdg");

  std::string env_map = write("env-ports", "COM1 = rfc2217://127.0.0.1:2217\n");
  setenv("VOLMIK_PORTS", env_map.c_str(), 1);
  EXPECT_EQ(lookup_port("COM1"), "rfc2217://127.0.0.1:2217");
}

TEST_F(PortMap, AMapIsAuthoritativeAndMatchesNamesInEitherCase) {
  setenv("VOLMIK_PORTS",
         write("ports",
               "# lab bench\n"
               "\n"
               "COM1 = /dev/ttyUSB0   # the adapter\n"
               "  COM2=/dev/serial/by-id/usb-FTDI_A1-if00-port0\n"
               "COM: = /dev/odd\n")
             .c_str(),
         1);
  EXPECT_EQ(lookup_port("COM1"), "/dev/ttyUSB0");
  EXPECT_EQ(lookup_port("COM2"), "/dev/serial/by-id/usb-FTDI_A1-if00-port0");
  EXPECT_EQ(lookup_port("COM:"), "/dev/odd");
  EXPECT_EQ(lookup_port("COM3"), std::nullopt);
  EXPECT_EQ(lookup_port("com1"), "/dev/ttyUSB0");
  EXPECT_EQ(lookup_port("cOm2"), "/dev/serial/by-id/usb-FTDI_A1-if00-port0");
  EXPECT_EQ(lookup_port("com:"), "/dev/odd");
  EXPECT_EQ(lookup_port("COM0"), std::nullopt);
}

// A '#' starts a comment only at the start of a line or after a blank; the writer's lines read
// back as the entries they were written for, or are refused.
TEST_F(PortMap, AHashInsideATargetIsPartOfIt) {
  setenv("VOLMIK_PORTS",
         write("ports",
               "#COM3 = /dev/commented\n"
               "COM1 = /dev/serial/by-id/usb-Lab_#3-if00 # the third\n"
               "COM2=/dev/x#y\t#z\n")
             .c_str(),
         1);
  EXPECT_EQ(lookup_port("COM1"), "/dev/serial/by-id/usb-Lab_#3-if00");
  EXPECT_EQ(lookup_port("COM2"), "/dev/x#y");
  EXPECT_EQ(lookup_port("COM3"), std::nullopt);
  using volmik::platform::map_entry_line;
  EXPECT_EQ(map_entry_line("COM1", "/dev/by-id/a#1"), "COM1 = /dev/by-id/a#1");
  for (const char* target : {"/dev/a #1", "/dev/a\n", " /dev/a", "", "#x", "/dev/a\rb"}) {
    EXPECT_EQ(map_entry_line("COM1", target), std::nullopt) << target;
  }
}

TEST_F(PortMap, ANameListedTwiceInDifferentCaseIsMalformed) {
  std::string map = write("twice", "com1 = /dev/ttyUSB0\nCOM1 = /dev/ttyUSB1\n");
  setenv("VOLMIK_PORTS", map.c_str(), 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(lookup_port("COM1"), std::nullopt);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(map + ":2: name listed twice"),
            std::string::npos);
}

// A stand-in machine: an FTDI, a CH340 and a CDC-ACM adapter with their by-id links, a
// 16550 at ttyS2, ttyS0 the console, ttyS1 with no UART behind it, ttyS3 not in sysfs at all.
void PortMap::stand_in_machine() {
  for (const char* tty : {"ttyUSB0", "ttyUSB1", "ttyACM0"}) {
    write(std::string("sys/class/tty/") + tty + "/device/uevent", "");
  }
  write("sys/class/tty/ttyS0/type", "4\n");
  write("sys/class/tty/ttyS0/device/uevent", "");
  write("sys/class/tty/ttyS1/type", "0\n");
  write("sys/class/tty/ttyS1/device/uevent", "");
  write("sys/class/tty/ttyS2/type", "4\n");
  write("sys/class/tty/ttyS2/device/uevent", "");
  write("sys/class/tty/tty0/uevent", "");  // a virtual terminal: no device
  write("sys/bus/usb-serial/devices/ttyUSB0/latency_timer", "16\n");
  link("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1ABC-if00-port0", "../../ttyUSB0");
  link("dev/serial/by-id/usb-1a86_USB_Serial-if00-port0", "../../ttyUSB1");
  link("dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_7553-if00", "../../ttyACM0");
}

TEST_F(PortMap, WithoutAMapUartsKeepTheirNumbersAndAdaptersFillTheGapsByTheirLinks) {
  if (access("/etc/volmik/ports", F_OK) == 0) GTEST_SKIP() << "this machine has a system map";
  stand_in_machine();
  const std::string by_id = root + "/dev/serial/by-id/";
  // Console ttyS0 and UART-less ttyS1 give no port; the links sort 1a86 < Arduino < FTDI.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"COM1", by_id + "usb-1a86_USB_Serial-if00-port0"},
      {"COM2", by_id + "usb-Arduino__www.arduino.cc__0043_7553-if00"},
      {"COM3", root + "/dev/ttyS2"},
      {"com4", by_id + "usb-FTDI_FT232R_USB_UART_A10K1ABC-if00-port0"},
      {"COM5", std::nullopt},
      {"COM0", std::nullopt},
      {"COM:", std::nullopt},
      {"COM33", std::nullopt},
      {"LPT1", std::nullopt},
  };
  for (const auto& [name, target] : cases) EXPECT_EQ(lookup_port(name), target) << name;

  auto map = volmik::platform::automatic_map();
  ASSERT_EQ(map.size(), 4u);
  EXPECT_EQ(map[2].tty, "ttyS2");
  EXPECT_FALSE(map[2].adapter);
  EXPECT_EQ(map[3].tty, "ttyUSB0");
  EXPECT_TRUE(map[3].adapter);

  // A map file, once there, is the whole truth.
  setenv("VOLMIK_PORTS", write("ports", "COM2 = /dev/mine\n").c_str(), 1);
  EXPECT_EQ(lookup_port("COM1"), std::nullopt);
  EXPECT_EQ(lookup_port("COM2"), "/dev/mine");
}

TEST_F(PortMap, AdaptersWithoutLinksComeAfterTheLinkedOnesByNumberAndStopAtCom9) {
  if (access("/etc/volmik/ports", F_OK) == 0) GTEST_SKIP() << "this machine has a system map";
  for (int n : {10, 2, 1}) write("sys/class/tty/ttyUSB" + std::to_string(n) + "/device/x", "");
  write("sys/class/tty/ttyACM0/device/x", "");
  link("dev/serial/by-id/usb-zz-if00", "../../ttyUSB10");
  EXPECT_EQ(lookup_port("COM1"), root + "/dev/serial/by-id/usb-zz-if00");
  EXPECT_EQ(lookup_port("COM2"), root + "/dev/ttyACM0");
  EXPECT_EQ(lookup_port("COM3"), root + "/dev/ttyUSB1");
  EXPECT_EQ(lookup_port("COM4"), root + "/dev/ttyUSB2");

  for (int n = 3; n < 20; ++n) write("sys/class/tty/ttyUSB" + std::to_string(n) + "/device/x", "");
  auto map = volmik::platform::automatic_map();
  ASSERT_EQ(map.size(), 9u);
  EXPECT_EQ(map.back().number, 9);
}

TEST_F(PortMap, WithoutAMapTheSystemConsoleIsNoPortButAMapMayNameIt) {
  if (access("/etc/volmik/ports", F_OK) == 0) GTEST_SKIP() << "this machine has a system map";
  stand_in_machine();
  EXPECT_NE(lookup_port("COM1"), root + "/dev/ttyS0") << "ttyS0 is the stand-in's console";
  write("sys/class/tty/console/active", "tty0\n");
  EXPECT_EQ(lookup_port("COM1"), root + "/dev/ttyS0");
  EXPECT_EQ(lookup_port("COM2"), root + "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0");

  // An adapter that is the console (console=ttyUSB1 on a board without a UART) is left out too.
  write("sys/class/tty/console/active", "ttyUSB1\n");
  EXPECT_EQ(lookup_port("COM2"),
            root + "/dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_7553-if00");

  setenv("VOLMIK_PORTS", write("ports", "COM1 = /dev/ttyS0\n").c_str(), 1);
  write("sys/class/tty/console/active", "ttyS0\n");
  EXPECT_EQ(lookup_port("COM1"), "/dev/ttyS0");
}

// Two CH340 adapters (no serial number) in sockets 1.2 and 1.3 share one by-id name, whose
// link goes to the one plugged in last, and an FTDI with a serial number of its own. Each
// CH340 keeps the number of its socket however the two are plugged in again; a by-id link
// left behind by a device that is gone takes no number.
TEST_F(PortMap, IdenticalAdaptersKeepTheNumbersOfTheirSockets) {
  if (access("/etc/volmik/ports", F_OK) == 0) GTEST_SKIP() << "this machine has a system map";
  const std::string hub = "sys/devices/pci0000:00/0000:00:14.0/usb1/";
  const std::string by_id = "dev/serial/by-id/", by_path = "dev/serial/by-path/";
  const std::string ch340 = "usb-1a86_USB_Serial-if00-port0";
  const std::string ftdi = "usb-FTDI_FT232R_USB_UART_A10K1ABC-if00-port0";
  // An adapter at the USB port socket (1-1.2) as the tty name.
  auto plug = [&](const std::string& socket, const std::string& tty, const char* product,
                  const char* serial) {
    const std::string device = hub + "1-" + socket + "/";
    write(device + "idVendor", product[0] == '7' ? "1a86\n" : "0403\n");
    write(device + "idProduct", std::string(product) + "\n");
    if (serial != nullptr) write(device + "serial", std::string(serial) + "\n");
    const std::string port = device + "1-" + socket + ":1.0/" + tty + "/";
    write(device + "1-" + socket + ":1.0/bInterfaceNumber", "00\n");
    write(port + "port_number", "0\n");
    EXPECT_EQ(std::system(("mkdir -p " + root + "/sys/class/tty/" + tty).c_str()), 0);
    link("sys/class/tty/" + tty + "/device", root + "/" + port);
    link(by_path + "pci-0000:00:14.0-usb-0:" + socket + ":1.0-port0", "../../" + tty);
  };
  auto unplug_all = [&] {
    EXPECT_EQ(std::system(("rm -rf " + root + "/sys/devices " + root + "/sys/class/tty/ttyUSB* " +
                           root + "/dev/serial")
                              .c_str()),
              0);
  };
  const std::string socket_2 = root + "/" + by_path + "pci-0000:00:14.0-usb-0:1.2:1.0-port0";
  const std::string socket_3 = root + "/" + by_path + "pci-0000:00:14.0-usb-0:1.3:1.0-port0";
  // Each way round: which CH340 came first, and so which took the shared link.
  for (const bool swapped : {false, true}) {
    unplug_all();
    plug("1.2", swapped ? "ttyUSB1" : "ttyUSB0", "7523", nullptr);
    plug("1.3", swapped ? "ttyUSB0" : "ttyUSB1", "7523", nullptr);
    plug("1.4", "ttyUSB2", "6001", "A10K1ABC");
    link(by_id + ch340, "../../ttyUSB1");
    link(by_id + ftdi, "../../ttyUSB2");
    link(by_id + "usb-Gone_Adapter_77-if00-port0", "../../ttyUSB7");
    EXPECT_EQ(lookup_port("COM1"), socket_2) << "swapped " << swapped;
    EXPECT_EQ(lookup_port("COM2"), socket_3) << "swapped " << swapped;
    EXPECT_EQ(lookup_port("COM3"), root + "/" + by_id + ftdi) << "swapped " << swapped;
    EXPECT_EQ(lookup_port("COM4"), std::nullopt) << "swapped " << swapped;
  }
}

TEST_F(PortMap, TheLatencyTimerIsReadWhereTheDriverHasOne) {
  stand_in_machine();
  EXPECT_EQ(volmik::platform::latency_timer_ms("ttyUSB0"), 16);
  EXPECT_EQ(volmik::platform::latency_timer_ms("ttyACM0"), -1);
  write("sys/bus/usb-serial/devices/ttyUSB1/latency_timer", "junk\n");
  EXPECT_EQ(volmik::platform::latency_timer_ms("ttyUSB1"), -1);
}

// The stand-in FTDI adapter's node is a pseudo-terminal: with no map, COM1 opens it and bytes
// go both ways; the driver's refusal of low latency leaves the open and errno as they were.
TEST_F(PortMap, WithoutAMapAStandInAdapterOpensAsCom1AndCarriesBytes) {
  if (access("/etc/volmik/ports", F_OK) == 0) GTEST_SKIP() << "this machine has a system map";
  volmik::testing::Pty pty;
  write("sys/class/tty/ttyUSB0/device/uevent", "");
  link("dev/ttyUSB0", pty.slave_path());
  link("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1ABC-if00-port0", "../../ttyUSB0");
  errno = 1234;
  EXPECT_NE(volmik::platform::open_tty(pty.slave_path()), nullptr) << std::strerror(errno);
  EXPECT_EQ(errno, 1234) << "the refused low latency leaves errno alone";

  ASSERT_EQ(OPENCOM("COM1:9600,N,8,1"), 1) << std::strerror(errno);
  SENDSTRING("hi");
  EXPECT_EQ(pty.receive(2), std::vector<uint8_t>({'h', 'i'}));
  pty.send("ok");
  EXPECT_EQ(READBYTE(), 'o');
  EXPECT_EQ(READBYTE(), 'k');
  CLOSECOM();
}

TEST_F(PortMap, AMissingNamedMapIsNoMap) {
  setenv("VOLMIK_PORTS", (root + "/nothing-here").c_str(), 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(lookup_port("COM1"), std::nullopt) << "never falls back to the machine's ports";
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("nothing-here"), std::string::npos);
}

TEST_F(PortMap, AMalformedLineFailsTheLookupsAndIsReportedOnce) {
  std::string map = write("bad-ports", "COM1 = /dev/ttyUSB0\nCOM2 /dev/ttyUSB1\n");
  setenv("VOLMIK_PORTS", map.c_str(), 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(lookup_port("COM1"), std::nullopt);
  EXPECT_EQ(lookup_port("COM2"), std::nullopt);
  std::string err = ::testing::internal::GetCapturedStderr();
  std::string where = map + ":2:";
  ASSERT_NE(err.find(where), std::string::npos) << err;
  EXPECT_EQ(err.find(where), err.rfind(where)) << "reported once: " << err;

  // The map is read anew at every lookup: mending it mends the lookups.
  std::ofstream(map) << "COM1 = /dev/ttyUSB0\nCOM2 = /dev/ttyUSB1\n";
  EXPECT_EQ(lookup_port("COM2"), "/dev/ttyUSB1");
}

// Whatever stands where the map should be, the lookup returns at once, with one message.
TEST_F(PortMap, AMapThatIsNotARegularFileIsRefusedWithoutBlocking) {
  std::string fifo = root + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string dir = root + "/dir";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  for (const std::string& map : {fifo, dir, std::string("/dev/null")}) {
    SCOPED_TRACE(map);
    setenv("VOLMIK_PORTS", map.c_str(), 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(lookup_port("COM1"), std::nullopt);
    EXPECT_EQ(lookup_port("COM1"), std::nullopt);
    std::string err = ::testing::internal::GetCapturedStderr();
    std::string why = map + ": is not a regular file";
    ASSERT_NE(err.find(why), std::string::npos) << err;
    EXPECT_EQ(err.find(why), err.rfind(why)) << "said once: " << err;
  }
  // The user's own map as a directory is refused too, not taken for an empty map.
  unsetenv("VOLMIK_PORTS");
  std::string config = root + "/.config/volmik";
  ASSERT_EQ(std::system(("mkdir -p " + config + "/ports").c_str()), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(lookup_port("COM1"), std::nullopt);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("not a regular file"), std::string::npos);
}

TEST_F(PortMap, AByteOrderMarkIsAccepted) {
  setenv("VOLMIK_PORTS",
         write("bom",
               "\xEF\xBB\xBF"
               "COM1 = /dev/ttyUSB0\n")
             .c_str(),
         1);
  EXPECT_EQ(lookup_port("COM1"), "/dev/ttyUSB0");
}

// A huge or binary line is quoted as a short printable excerpt, not echoed whole.
TEST_F(PortMap, AMalformedLineIsQuotedShortAndEscaped) {
  std::string garbage(200000, 'x');
  for (size_t i = 0; i < garbage.size(); i += 7) garbage[i] = static_cast<char>(i % 256);
  garbage[0] = '\x1b';
  garbage.erase(std::remove(garbage.begin(), garbage.end(), '\n'), garbage.end());
  std::replace(garbage.begin(), garbage.end(), '=', 'y');
  std::replace(garbage.begin(), garbage.end(), '#', 'y');
  std::string map = write("garbage", "COM1 = /dev/ttyUSB0\n" + garbage + "\n");
  setenv("VOLMIK_PORTS", map.c_str(), 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(lookup_port("COM1"), std::nullopt);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(map + ":2: malformed line"), std::string::npos) << err.substr(0, 300);
  EXPECT_LT(err.size(), 600u);
  EXPECT_NE(err.find("\\x1b"), std::string::npos) << err;
  for (char c : err) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << int(c);

  // A map larger than any port map is refused before it is read.
  std::ofstream(map) << std::string(2 << 20, '#');
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(lookup_port("COM1"), std::nullopt);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("larger than"), std::string::npos);
}

// What was said is remembered only so far: past a few hundred different reports the memory
// starts afresh (and an old report may be said again) instead of growing.
TEST_F(PortMap, TheMemoryOfReportsIsBounded) {
  std::string map = write("many", "");
  setenv("VOLMIK_PORTS", map.c_str(), 1);
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 1000; ++i) {
    std::ofstream(map) << "bad line " << i << "\n";
    EXPECT_EQ(lookup_port("COM1"), std::nullopt);
  }
  std::ofstream(map) << "bad line 0\n";
  lookup_port("COM1");
  std::string err = ::testing::internal::GetCapturedStderr();
  std::string first = "malformed line (expected 'COMn = target'): bad line 0\n";
  EXPECT_NE(err.find(first), err.rfind(first)) << "said again once forgotten";
}

}  // namespace

// The one grammar of port names that the opens, the port map and the programs share.
#include "protocol/port_name.h"

#include <gtest/gtest.h>

namespace volmik::protocol {
namespace {

// An open takes no more than the first four characters as the device name, so "COM12:9600" gives
// COM1. A shorter text is kept whole, the empty one included.
TEST(PortName, AnOpenReadsFourCharactersOfTheConfiguration) {
  EXPECT_EQ(device_name("COM2:19200,N,8,2"), "COM2");
  EXPECT_EQ(device_name("COM12:9600"), "COM1");
  EXPECT_EQ(device_name("LAB"), "LAB");
  EXPECT_EQ(device_name(""), "");
}

// 0 means no such port. A digit 0, a second digit, a missing digit and a leading space all give
// it, so the result does not say what was wrong.
TEST(PortName, ComNamesAreOneToNineInAnyCase) {
  struct Case {
    const char* name;
    int number;
  } cases[] = {{"COM1", 1}, {"com9", 9}, {"CoM5", 5}, {"COM0", 0},  {"COM10", 0},
               {"COM", 0},  {"COM:", 0}, {"CON1", 0}, {" COM1", 0}, {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(com_number(c.name), c.number) << c.name;
  EXPECT_EQ(com_name(3), "COM3");
}

// An entry must be spelled by the four characters an open reads: "COM:" is what "COM:9600" is cut
// to, while "COM10" is too long. Length alone is not enough, as LAB1 fails.
TEST(PortName, MapEntriesAnOpenCanReach) {
  for (const char* name : {"COM1", "com9", "COM0", "COM:"}) {
    EXPECT_TRUE(reachable_by_open(name)) << name;
  }
  for (const char* name : {"COM10", "LAB", "LAB1", "COMX", "COM", ""}) {
    EXPECT_FALSE(reachable_by_open(name)) << name;
  }
}

// The length counts the colon and can pass four: the settings of "com12:9600" start at index 6.
TEST(PortName, TheSettingsFollowThePortPrefix) {
  EXPECT_EQ(config_prefix_length("COM2:9600,N,8,1"), 5u);
  EXPECT_EQ(config_prefix_length("com12:9600"), 6u);
  EXPECT_EQ(config_prefix_length("COM:9600"), 4u);
  EXPECT_EQ(config_prefix_length("COM2"), 0u);  // no colon: no prefix
  EXPECT_EQ(config_prefix_length("9600,N,8,1"), 0u);
}

TEST(PortName, ProgramsTakeComNamesDevicePathsAndTargets) {
  using A = PortArgument;
  // A target with "://" needs text on both sides of it. The upper-case scheme is refused, though
  // COM names pass in either case.
  struct Case {
    const char* arg;
    A kind;
  } cases[] = {
      {"COM1", A::com},
      {"com1", A::com},
      {"/dev/ttyUSB0", A::target},
      {"/dev/serial/by-id/usb-FTDI_A1-if00-port0", A::target},
      {"rfc2217://raspberrypi.local:2217", A::target},
      {"rfc2217://[::1]:2217", A::target},
      {"other://x", A::target},  // the open says whether the kind is known
      {"COM10", A::invalid},
      {"LAB", A::invalid},
      {"/", A::invalid},
      {"ttyUSB0", A::invalid},
      {"rfc2217://", A::invalid},
      {"://x", A::invalid},
      {"RFC2217://x", A::invalid},
      {"/dev/tty USB0", A::invalid},
      {"/dev/ttyUSB0\n", A::invalid},
      {"", A::invalid},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_port_argument(c.arg), c.kind) << c.arg;
  EXPECT_EQ(classify_port_argument(std::string(300, '/')), A::invalid);
  EXPECT_EQ(target_scheme("rfc2217://h:1"), "rfc2217");
  EXPECT_EQ(target_scheme("/dev/ttyS0"), "");
}

}  // namespace
}  // namespace volmik::protocol

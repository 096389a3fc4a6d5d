// Device setups, the registry, the trace's JSON and the port map of the in-process simulator.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "raw_client.h"
#include "simulator.h"

namespace volmik::sim {
namespace {

using namespace std::chrono_literals;

// Tests what surrounds the server: the checks on device setups and lists, the JSON form of trace
// events, and the life of a Simulator's port map, trace file and in-memory trace. The first tests
// call make_model, device_list_error and to_json directly; the later ones drive a simulator with a
// RawClient and wait for the last expected event before reading the trace. read_file takes a file
// whole, and gives an empty string when it cannot be opened, so a missing file shows up as a
// failed comparison.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Registry, DeviceSetups) {
  struct Case {
    const char* setup;
    const char* error;  // nullptr: accepted; else a part of the reason
  };
  // Parameters may come in either order, but both must be there, be positive and be numbers to the
  // last character: "1ms" and "nan" are refused. A setup with only high has to name the absent
  // low.
  const Case cases[] = {
      {"loopback", nullptr},
      {"silent", nullptr},
      {"squarewave,high=12.4,low=7.6", nullptr},
      {"squarewave,low=1,high=0.5", nullptr},
      {"", "names no device"},
      {",high=1", "names no device"},
      {"modem", "unknown device \"modem\""},
      {"loopback,speed=3", "unknown parameter \"speed\""},
      {"squarewave,high=1", "low"},
      {"squarewave,high=0,low=1", "high"},
      {"squarewave,high=-2,low=1", "high"},
      {"squarewave,high=abc,low=1", "high must be a number"},
      {"squarewave,high=1ms,low=1", "high must be a number"},
      {"squarewave,high=nan,low=1", "high must be a number"},
      {"squarewave,high=1,low=1,high=2", "given twice"},
      {"squarewave,high,low=1", "not key=value"},
      {"squarewave,=1,low=1", "not key=value"},
  };
  for (const auto& c : cases) {
    std::string error;
    auto model = make_model(c.setup, error);
    if (!c.error) {
      EXPECT_TRUE(model) << c.setup << ": " << error;
    } else {
      EXPECT_FALSE(model) << c.setup;
      // Only a part of the reason is compared, so the rest of the wording may change.
      EXPECT_NE(error.find(c.error), std::string::npos) << c.setup << ": " << error;
    }
  }
}

TEST(Registry, DeviceLists) {
  using List = std::vector<std::pair<std::string, std::string>>;
  // A port name must not be empty or contain a space or '#', and may appear once. A bad setup is
  // reported with its device's name in front.
  const std::pair<List, const char*> cases[] = {
      {{{"COM1", "loopback"}, {"COM2", "silent"}}, nullptr},
      {{}, "no device"},
      {{{"COM1", "loopback"}, {"COM1", "silent"}}, "given twice"},
      {{{"CO M1", "loopback"}}, "cannot name a port"},
      {{{"", "loopback"}}, "cannot name a port"},
      {{{"COM#", "loopback"}}, "cannot name a port"},
      {{{"COM1", "nothing"}}, "COM1: unknown device"},
  };
  for (const auto& [list, error] : cases) {
    // An empty result means the list is accepted.
    std::string got = device_list_error(list);
    if (!error)
      EXPECT_EQ(got, "");
    else
      EXPECT_NE(got.find(error), std::string::npos) << got;
  }
  // The constructor refuses a bad list by throwing; this setup lacks both high and low.
  EXPECT_THROW(Simulator({{"COM1", "squarewave"}}), std::runtime_error);
}

TEST(Trace, JsonLines) {
  TraceEvent byte{123456, "COM1", "host_byte", 65, {}};
  // The value 0 does not appear in the expected JSON: a settings event prints the line setting in
  // its place.
  TraceEvent settings{7,
                      "COM2",
                      "settings",
                      0,
                      {19200, protocol::Parity::Even, 7, protocol::StopBits::OnePointFive}};
  TraceEvent odd{1, "A\"\\\n", "purge", 3, {}};
  EXPECT_EQ(to_json(byte), R"({"t_us":123456,"device":"COM1","event":"host_byte","value":65})");
  EXPECT_EQ(
      to_json(settings),
      R"({"t_us":7,"device":"COM2","event":"settings","baud":19200,"data":7,"parity":"E","stop":"1.5"})");
  EXPECT_EQ(to_json(odd), R"({"t_us":1,"device":"A\"\\\u000a","event":"purge","value":3})");
}

TEST(Simulator, PortMapTraceFileAndSeveralAtOnce) {
  std::string dir = ::testing::TempDir();
  // The process id keeps test runs that share the temporary directory apart.
  std::string map = dir + "/sim_test_ports." + std::to_string(::getpid());
  std::string trace = dir + "/sim_test_trace." + std::to_string(::getpid());
  std::string temporary;
  {
    Simulator a({{"COM1", "loopback"}, {"COM7", "silent"}}, map, trace);
    Simulator b({{"COM1", "loopback"}});
    // Kept in a variable because the path is needed after b is destroyed.
    temporary = b.port_map();
    EXPECT_EQ(a.port_map(), map);
    // One line for each device, in the order of the list.
    EXPECT_EQ(read_file(map),
              "COM1 = rfc2217://127.0.0.1:" + std::to_string(a.tcp_port("COM1")) +
                  "\nCOM7 = rfc2217://127.0.0.1:" + std::to_string(a.tcp_port("COM7")) + "\n");
    EXPECT_EQ(read_file(temporary),
              "COM1 = rfc2217://127.0.0.1:" + std::to_string(b.tcp_port("COM1")) + "\n");
    EXPECT_NE(a.tcp_port("COM1"), b.tcp_port("COM1"));
    // 0 stands for a device the simulator does not have.
    EXPECT_EQ(a.tcp_port("COM9"), 0);

    testing::RawClient c(a.tcp_port("COM1"));
    ASSERT_TRUE(c.negotiate());
    // Control value 8 switches DTR on. The command is not waited for; the device_byte below comes
    // after it.
    c.command(5, {8});
    c.send_data({0xFF});
    // The echo is the last event this exchange causes, so the trace no longer grows while it is
    // compared with the file.
    ASSERT_TRUE(
        a.wait_for([](auto& t) { return !t.empty() && t.back().event == "device_byte"; }, 2s));
    EXPECT_TRUE(b.trace().empty());
    // The file holds the same events, one JSON object a line, in the same order.
    std::string expected;
    for (const auto& e : a.trace()) expected += to_json(e) + "\n";
    EXPECT_EQ(read_file(trace), expected);
    std::vector<std::string> kinds;
    for (const auto& e : a.trace()) kinds.push_back(e.event);
    // The loop-back plug's DSR and DCD follow DTR, each edge in the trace after the switch.
    EXPECT_EQ(kinds, (std::vector<std::string>{"connect", "dtr", "dsr", "dcd", "host_byte",
                                               "device_byte"}));
    // Equal times are allowed, since the plug's echo has the same time as the host's byte.
    for (size_t i = 1; i < a.trace().size(); ++i)
      EXPECT_LE(a.trace()[i - 1].time_us, a.trace()[i].time_us);
    a.clear_trace();
    EXPECT_TRUE(a.trace().empty());
  }
  EXPECT_NE(::access(map.c_str(), F_OK), -1) << "a named map stays";
  EXPECT_EQ(::access(temporary.c_str(), F_OK), -1) << "a temporary map goes";
  ::unlink(map.c_str());
  ::unlink(trace.c_str());
}

// Only the latest events stay in memory, however long the run: the oldest go first.
TEST(Simulator, KeepsOnlyTheLatestEventsInMemory) {
  // The last argument limits the trace in memory to 100 events.
  Simulator sim({{"COM1", "loopback"}}, "", "", 100);
  testing::RawClient c(sim.tcp_port("COM1"));
  ASSERT_TRUE(c.negotiate());
  // The four bytes are the rate with the highest byte first: 0x01312D00 is 20,000,000. At 10 bits
  // a byte, 1000 bytes need half a millisecond.
  ASSERT_TRUE(c.ask(1, {0x01, 0x31, 0x2D, 0x00}));  // 20 Mbaud: the bytes come back at once
  // Each byte is traced twice, as host_byte and as device_byte, so about 2000 events pass through
  // a trace of 100.
  std::vector<uint8_t> bytes(1000);
  // Gives values 0 to 249 only, which keeps 250 free for the end marker.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i % 250);
  bytes.back() = 250;  // the last byte's value comes only once, so its echo ends the trace
  c.send_data(bytes);
  ASSERT_TRUE(sim.wait_for(
      [](auto& t) {
        return !t.empty() && t.back().event == "device_byte" && t.back().value == 250;
      },
      5s));
  auto trace = sim.trace();
  EXPECT_LE(trace.size(), 100u);
  // The trace may be shorter than its limit after old events are dropped, but at least half of it
  // must remain.
  EXPECT_GE(trace.size(), 50u);
  EXPECT_EQ(trace.back().value, 250);
  EXPECT_NE(trace.front().event, "connect") << "the oldest went first";
}

}  // namespace
}  // namespace volmik::sim

// Whole exchanges between the library and the simulated interfaces over the network serial
// port: the bytes on the line as the simulator's trace shows them, and the answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "interface/message_recorder.h"
#include "interface/simulated_port.h"
#include "state.h"
#include "volmik.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using volmik::testing::MessageRecorder;
using volmik::testing::SimulatedPorts;

namespace {

struct Step {
  const char* what;
  std::function<int32_t()> call;
  std::vector<int> line;  // bytes the interface receives
  int32_t result;
};

// Runs the steps one after another on COM1 and checks each step's bytes in the trace.
void run(SimulatedPorts& ports, const std::vector<Step>& steps) {
  // Whatever the INIT call sent is already in the trace, so counting starts behind it and a step
  // is compared with its own bytes alone.
  size_t seen = ports.host_bytes("COM1").size();
  for (const Step& s : steps) {
    EXPECT_EQ(s.call(), s.result) << s.what;
    // The trace fills as bytes reach the device, which can be after the call has returned, so the
    // step waits for as many as it expects. On a time-out ASSERT leaves run at once, since seen
    // would no longer mark where the next step begins.
    ASSERT_TRUE(ports.wait_for_host_bytes("COM1", seen + s.line.size())) << s.what;
    auto all = ports.host_bytes("COM1");
    // Everything from seen onward is compared, so surplus bytes already in the trace fail the step
    // as well as missing ones.
    EXPECT_THAT(std::vector<int>(all.begin() + seen, all.end()), ElementsAreArray(s.line))
        << s.what;
    seen = all.size();
  }
}

// 300 does not fit in a byte: DOUT sends 300 - 256 = 44, while RAMAUS splits the address into 1
// and 44 (1 * 256 + 44) and puts the value 7 last. RAMEIN(-1) goes out as address 0, 255 and so
// reads the preset ram255. The order of steps counts: RAMEIN(300) and REGEIN(3) read back what
// earlier steps wrote.
TEST(SimulatedInterfaces, Sios) {
  SimulatedPorts ports({{"COM1", "sios,din=167,ain3=77,ram255=42"}});
  ASSERT_EQ(INITSIOS(1), 1);
  run(ports, {
                 {"DOUT(300)", [] { return DOUT(300); }, {16, 44}, 1},
                 {"DIN", [] { return DIN(); }, {32}, 167},
                 {"AIN(3)", [] { return AIN(3); }, {50}, 77},
                 {"AOUT(2,200)", [] { return AOUT(2, 200); }, {65, 200}, 1},
                 {"RAMAUS(7,300)", [] { return RAMAUS(7, 300); }, {98, 1, 44, 7}, 1},
                 {"RAMEIN(300)", [] { return RAMEIN(300); }, {99, 1, 44}, 7},
                 {"RAMEIN(-1)", [] { return RAMEIN(-1); }, {99, 0, 255}, 42},
                 {"REGAUS(3,9)", [] { return REGAUS(3, 9); }, {100, 3, 9}, 1},
                 {"REGEIN(3)", [] { return REGEIN(3); }, {101, 3}, 9},
             });
  EXPECT_EQ(ports.settings_now("COM1"), "19200,N,8,2");
}

TEST(SimulatedInterfaces, AnInterfaceKeepsItsMemoryWhilePortsCloseAndOpen) {
  SimulatedPorts ports({{"COM1", "sios"}, {"COM2", "zelle"}});
  ASSERT_EQ(INITSIOS(1), 1);
  RAMAUS(7, 300);
  REGAUS(3, 9);
  ASSERT_EQ(INITZELLE(2), 2);
  RAMAUS(11, 5);
  // The search ends on the Sios at COM1 and leaves it current, so the next two reads go there
  // without another INITSIOS.
  EXPECT_EQ(FINDHARD(0), 4);  // reopens both ports several times
  EXPECT_EQ(RAMEIN(300), 7);
  EXPECT_EQ(REGEIN(3), 9);
  ASSERT_EQ(INITZELLE(2), 2);
  EXPECT_EQ(RAMEIN(5), 11);
}

TEST(SimulatedInterfaces, Zelle) {
  SimulatedPorts ports({{"COM1", "zelle,din=167,ain2=33,ain4=255,status=5"}});
  ASSERT_EQ(INITZELLE(1), 1);
  // UBAT sends ten zeros and then 7, 4, the same form as AIN(2) with its 7, 2. It reads channel 4,
  // whose preset 255 comes back as 6800.
  std::vector<int> ubat(10, 0);
  ubat.insert(ubat.end(), {7, 4});
  // DOUT puts the low four bits in the upper half of the byte and fills the lower half with ones:
  // 21 leaves 5, and 5 * 16 + 15 = 95. DIN takes the upper half of the answer, so 167 gives 10.
  // STAUS raises -3 to 0.
  run(ports, {
                 {"DOUT(21)", [] { return DOUT(21); }, {11, 95}, 1},
                 {"DIN", [] { return DIN(); }, {12}, 10},
                 {"AIN(2)", [] { return AIN(2); }, {7, 2}, 33},
                 {"UBAT", [] { return UBAT(); }, ubat, 6800},
                 {"TASTER", [] { return TASTER(); }, {13}, 0},  // released: answers 1
                 {"STEIN", [] { return STEIN(); }, {15}, 1},
                 {"STAUS(-3)", [] { return STAUS(-3); }, {14, 0}, 1},
                 {"RAMAUS(7,300)", [] { return RAMAUS(7, 300); }, {19, 1, 44, 7}, 1},
                 {"RAMEIN(300)", [] { return RAMEIN(300); }, {18, 1, 44}, 7},
             });
  EXPECT_EQ(ports.settings_now("COM1"), "9600,N,8,2");
}

// AIN sends the same four bytes for both channels, so the channel is not on the line: the library
// has to pick 11 or 22 out of the answers.
TEST(SimulatedInterfaces, CompuLabAndRsBoxShareTheirCommands) {
  using Init = int32_t (*)(int32_t);
  for (auto [setup, init] :
       {std::pair<const char*, Init>{"compulab,din=9,ain1=11,ain2=22", INITCOMPULAB},
        std::pair<const char*, Init>{"rsbox,din=9,ain1=11,ain2=22", INIT}}) {
    SimulatedPorts ports({{"COM1", setup}});
    ASSERT_EQ(init(1), 1);
    run(ports, {
                   {"DOUT(5)", [] { return DOUT(5); }, {81, 5}, 1},
                   {"DIN", [] { return DIN(); }, {211}, 9},
                   {"AIN(1)", [] { return AIN(1); }, {176, 210, 210, 210}, 11},
                   {"AIN(2)", [] { return AIN(2); }, {176, 210, 210, 210}, 22},
               });
  }
}

TEST(SimulatedInterfaces, BytesAtOtherSettingsAreGarbageToTheInterface) {
  SimulatedPorts ports({{"COM1", "sios,din=167"}});
  ASSERT_EQ(OPENCOM("COM1:9600,N,8,2"), 1);
  // SETHARD picks the Sios commands (kind 4) without INITSIOS, which leaves the line at the
  // settings given to OPENCOM.
  SETHARD(4);
  EXPECT_EQ(DIN(), -1);
  ASSERT_EQ(OPENCOM("COM1:19200,N,8,2"), 1);
  SETHARD(4);
  EXPECT_EQ(DIN(), 167);
}

// FINDHARD over the network serial port: each silent port costs three read time-outs.
class SimulatedDiscovery : public ::testing::Test {
 protected:
  MessageRecorder messages;
};

TEST_F(SimulatedDiscovery, ASiosOnComTwoBehindASilentComOne) {
  SimulatedPorts ports({{"COM1", "silent"}, {"COM2", "sios"}});
  EXPECT_EQ(FINDHARD(1), 4);
  EXPECT_EQ(GETHARD(), 4);
  ASSERT_TRUE(ports.wait_for_host_bytes("COM2", 4));
  auto com1 = ports.received("COM1");
  std::vector<std::string> com1_bytes;
  for (const auto& b : com1) com1_bytes.push_back(std::to_string(b.value) + "@" + b.settings);
  // Three probes, each led by a 0: 1 at 19200, 13 at 9600 and 211 at 19200 again. A silent port
  // gets them all before the search moves on.
  EXPECT_THAT(com1_bytes, ElementsAre("0@19200,N,8,2", "1@19200,N,8,2", "0@9600,N,8,2",
                                      "13@9600,N,8,2", "0@19200,N,8,2", "211@19200,N,8,2"));
  // The Sios answers the first probe with 10, so the other two are not sent. The closing 16, 0 is
  // what DOUT(0) sends to a Sios.
  EXPECT_THAT(ports.host_bytes("COM2"), ElementsAre(0, 1, 16, 0));
  EXPECT_THAT(ports.device_bytes("COM2"), ElementsAre(10));
  EXPECT_EQ(ports.settings_now("COM2"), "19200,N,8,2");
  EXPECT_NE(GETCOM(), 0);
  EXPECT_THAT(messages.texts(), ElementsAre("Gefundene Hardware: \nSios an COM2"));
}

// The kind follows from the first probe that gets a fitting answer. With id=205 the first one
// settles it, while id=210 falls through to the third. The closing 81, 0 is DOUT(0) for kinds 1
// and 16; a Zelle gets no such bytes and stays at 9600.
TEST_F(SimulatedDiscovery, WhatEachDeviceIsTakenFor) {
  struct Case {
    const char* setup;
    int32_t kind;
    std::vector<int> line;
    const char* settings;
  };
  for (const Case& c : std::vector<Case>{
           {"compulab,id=205", 1, {0, 1, 81, 0}, "19200,N,8,2"},
           {"compulab,id=210,din=3", 16, {0, 1, 0, 13, 0, 211, 81, 0}, "19200,N,8,2"},
           {"zelle", 8, {0, 1, 0, 13}, "9600,N,8,2"},
           // Each probe's port closes with an echo still under way and reopens at once.
           {"loopback", 16, {0, 1, 0, 13, 0, 211, 81, 0}, "19200,N,8,2"},
       }) {
    SimulatedPorts ports({{"COM1", c.setup}});
    EXPECT_EQ(FINDHARD(0), c.kind) << c.setup;
    // Give the last bytes, and any byte that should not come, time to arrive.
    ports.simulator().wait_for([](const auto&) { return false; }, std::chrono::milliseconds(100));
    EXPECT_THAT(ports.host_bytes("COM1"), ElementsAreArray(c.line)) << c.setup;
    EXPECT_EQ(ports.settings_now("COM1"), c.settings) << c.setup;
    EXPECT_NE(GETCOM(), 0) << c.setup;
  }
  // FINDHARD(0) searches without a message, whereas FINDHARD(1) above reports its find.
  EXPECT_TRUE(messages.texts().empty());
}

}  // namespace

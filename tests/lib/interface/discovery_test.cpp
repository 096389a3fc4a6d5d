// FINDHARD's probes, decisions and messages, against fake devices that answer each probe
// as a test scripts it (the fake answers at once, so silent ports cost nothing here).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "interface/message_recorder.h"
#include "state.h"
#include "support/fake_device.h"
#include "test_seams.h"
#include "volmik.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using volmik::testing::FakePorts;
using volmik::testing::FakeState;
using volmik::testing::MessageRecorder;

namespace {

// Negative, so it cannot collide with a reply byte; 0 is a real answer.
constexpr int kSilent = -1;

// Answers the second byte of each probe: 1 at 19200 baud, 13 at 9600, 211 at 19200.
void answer_probes(FakeState& dev, int probe1, int probe2, int probe3) {
  // Captures by value because the callback runs long after this function returns. The baud check
  // ties each reply to its probe's settings. The 0 that leads each probe matches no branch and
  // stays unanswered.
  dev.on_byte = [=](FakeState& s, uint8_t b) {
    int reply = kSilent;
    if (b == 1 && s.settings.baud == 19200) reply = probe1;
    if (b == 13 && s.settings.baud == 9600) reply = probe2;
    if (b == 211 && s.settings.baud == 19200) reply = probe3;
    if (reply >= 0) s.to_host.push_back(static_cast<uint8_t>(reply));
  };
}

// Lists the settings requested from the device, oldest first. A refused request is logged too, so
// this counts attempts and not just successful opens.
std::vector<std::string> opens(const FakeState& dev) {
  std::vector<std::string> out;
  for (const auto& entry : dev.log) {
    // The prefix "settings " is 9 characters long.
    if (entry.rfind("settings ", 0) == 0) out.push_back(entry.substr(9));
  }
  return out;
}

// Port and kind are library-wide, so each test starts by resetting them.
class Discovery : public ::testing::Test {
 protected:
  FakePorts ports;
  MessageRecorder messages;
  void SetUp() override { volmik::reset_state_for_tests(); }
};

// Probe 1 decides for kind 4 on 10 and for kind 1 on 200 to 209; the rows with 199, 210 and 11 sit
// just outside. Probe 2 accepts 1 alone for kind 8. Probe 3 takes even 0 or 255 for kind 16, so
// silence is what rules it out. A match ends the probing, which is why later scripted answers go
// unused.
TEST_F(Discovery, TheFirstFittingAnswerDecidesTheKind) {
  struct Case {
    int probe1, probe2, probe3;
    int32_t kind;
    std::vector<uint8_t> line;
    const char* settings;  // of the port left open
    const char* message;
  };
  const std::vector<uint8_t> all_probes{0, 1, 0, 13, 0, 211};
  // After a match on probe 3 the line carries all six probe bytes and then 81, 0, the same bytes
  // DOUT(0) sends for kinds 1 and 16. Kind 4 gets its own form, 16, 0; kind 8 gets nothing
  // further.
  auto then = [&](std::vector<uint8_t> tail) {
    std::vector<uint8_t> v = all_probes;
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
  };
  for (const Case& c : std::vector<Case>{
           {10, 1, 7, 4, {0, 1, 16, 0}, "19200,N,8,2", "Gefundene Hardware: \nSios an COM1"},
           {205, 1, 7, 1, {0, 1, 81, 0}, "19200,N,8,2", "Gefundene Hardware: \nCompuLab an COM1"},
           {200, kSilent, kSilent, 1, {0, 1, 81, 0}, "19200,N,8,2", nullptr},
           {209, kSilent, kSilent, 1, {0, 1, 81, 0}, "19200,N,8,2", nullptr},
           {kSilent, 1, 7, 8, {0, 1, 0, 13}, "9600,N,8,2", "Gefundene Hardware: \nZelle an COM1"},
           {210, 1, kSilent, 8, {0, 1, 0, 13}, "9600,N,8,2", nullptr},
           {199, 0, 0, 16, then({81, 0}), "19200,N,8,2", "Gefundene Hardware: \nRS-Box an COM1"},
           {11, 2, 255, 16, then({81, 0}), "19200,N,8,2", nullptr},
           {210, 255, kSilent, 0, all_probes, nullptr, "Keine Hardware gefunden: Simulation"},
       }) {
    auto com1 = ports.add("COM1");
    answer_probes(*com1, c.probe1, c.probe2, c.probe3);
    // The recorder collects over all rows, so each row checks growth by one. Since texts come in
    // no fixed order, the new one is found by counting; the messages in the table are all
    // different.
    const auto before = messages.texts().size();
    EXPECT_EQ(FINDHARD(c.message ? 1 : 0), c.kind) << c.probe1 << "," << c.probe2;
    EXPECT_EQ(GETHARD(), c.kind);
    EXPECT_THAT(com1->sent, ElementsAreArray(c.line)) << c.probe1 << "," << c.probe2;
    if (c.settings) {
      EXPECT_TRUE(com1->open);
      // The last settings matter because the port is reopened between probes: a kind 8 match must
      // leave it at 9600, not at the 19200 of probe 1.
      EXPECT_EQ(opens(*com1).back(), c.settings);
    } else {
      EXPECT_FALSE(com1->open);
      EXPECT_EQ(GETCOM(), 0);
    }
    auto texts = messages.texts();
    if (c.message) {
      ASSERT_EQ(texts.size(), before + 1);
      EXPECT_EQ(std::count(texts.begin(), texts.end(), c.message), 1) << c.message;
    } else {
      EXPECT_EQ(texts.size(), before);
    }
    CLOSECOM();
  }
}

// COM1 goes through all three probes before COM2 is tried, and COM2 stops after its first.
TEST_F(Discovery, ASiosOnComTwoBehindASilentComOne) {
  auto com1 = ports.add("COM1");
  auto com2 = ports.add("COM2");
  answer_probes(*com2, 10, kSilent, kSilent);
  EXPECT_EQ(FINDHARD(1), 4);
  EXPECT_THAT(com1->sent, ElementsAre(0, 1, 0, 13, 0, 211));
  EXPECT_THAT(opens(*com1), ElementsAre("19200,N,8,2", "9600,N,8,2", "19200,N,8,2"));
  EXPECT_FALSE(com1->open);
  EXPECT_THAT(com2->sent, ElementsAre(0, 1, 16, 0));
  EXPECT_THAT(opens(*com2), ElementsAre("19200,N,8,2"));
  EXPECT_TRUE(com2->open);
  EXPECT_THAT(messages.texts(), ElementsAre("Gefundene Hardware: \nSios an COM2"));
  auto calls = messages.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_THAT(calls[0], ::testing::Contains("VOLMIK32.DLL"));
}

// Index 3 is the gap between the second probe's 0 and its 13, index 5 the gap between the third
// probe's 0 and its 211. The assertion on the six bytes comes first because both indexes depend on
// it.
TEST_F(Discovery, ProbesTwoAndThreeWaitBeforeTheirCommandByte) {
  auto com1 = ports.add("COM1");
  std::vector<std::chrono::steady_clock::time_point> handed;
  com1->on_byte = [&](FakeState&, uint8_t) { handed.push_back(std::chrono::steady_clock::now()); };
  EXPECT_EQ(FINDHARD(0), 0);
  ASSERT_THAT(com1->sent, ElementsAre(0, 1, 0, 13, 0, 211));
  auto gap_ms = [&](size_t i) {
    return std::chrono::duration<double, std::milli>(handed.at(i) - handed.at(i - 1)).count();
  };
  EXPECT_GE(gap_ms(3), 12.0) << "0, then 10 ms on top of SENDE's 2, then 13";
  EXPECT_GE(gap_ms(5), 12.0) << "0, then 10 ms on top of SENDE's 2, then 211";
  com1->on_byte = nullptr;
}

TEST_F(Discovery, NothingFoundLeavesNoPortAndShowsOneMessage) {
  // COM9 is never probed, even with a Sios on it; the port the caller had open is closed.
  auto com9 = ports.add("COM9");
  answer_probes(*com9, 10, 1, 0);
  ASSERT_EQ(INITSIOS(9), 9);
  // The flag is not limited to 1: -1 shows the message as well.
  EXPECT_EQ(FINDHARD(-1), 0);
  EXPECT_EQ(GETHARD(), 0);
  EXPECT_EQ(GETCOM(), 0);
  EXPECT_FALSE(com9->open);
  EXPECT_TRUE(com9->sent.empty());
  EXPECT_THAT(messages.texts(), ElementsAre("Keine Hardware gefunden: Simulation"));
  EXPECT_EQ(FINDHARD(0), 0);
  EXPECT_EQ(messages.texts().size(), 1u) << "flag 0 shows nothing";
}

// Each probe sends 0 first, so the first echo read is 0. That fits neither probe 1 nor probe 2,
// but probe 3 accepts any byte, giving kind 16.
TEST_F(Discovery, ALoopBackPlugEchoesZeroToEveryProbeAndPassesForAnRsBox) {
  auto com1 = ports.add("COM1");
  // A port's receive buffer does not outlive a close: an echo still unread when a probe
  // reopens the port is gone.
  size_t closes = 0;
  com1->on_byte = [&closes](FakeState& s, uint8_t b) {
    const auto now = static_cast<size_t>(std::count(s.log.begin(), s.log.end(), "close"));
    // Without this, the unread echo of probe 1's command byte, 1, would be first in line at probe
    // 2, where 1 means kind 8.
    if (now != closes) s.to_host.clear();
    closes = now;
    s.to_host.push_back(b);
  };
  EXPECT_EQ(FINDHARD(0), 16);
  EXPECT_THAT(com1->sent, ElementsAre(0, 1, 0, 13, 0, 211, 81, 0));
  EXPECT_THAT(opens(*com1), ElementsAre("19200,N,8,2", "9600,N,8,2", "19200,N,8,2"));
  EXPECT_TRUE(com1->open);
}

// COM2 does not exist and COM1 refuses, yet the search goes on to COM3, whose 42 on probe 3 gives
// kind 16.
TEST_F(Discovery, APortThatRefusesTheSettingsIsSkippedWithItsOtherProbes) {
  auto com1 = ports.add("COM1");
  com1->refuse_settings = true;
  auto com3 = ports.add("COM3");
  answer_probes(*com3, kSilent, kSilent, 42);
  EXPECT_EQ(FINDHARD(0), 16);
  EXPECT_TRUE(com1->sent.empty());
  // One attempt, not three: after a refusal the port's remaining probes are not tried.
  EXPECT_EQ(opens(*com1).size(), 1u);
  EXPECT_THAT(com3->sent, ElementsAre(0, 1, 0, 13, 0, 211, 81, 0));
}

}  // namespace

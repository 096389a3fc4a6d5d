// The bytes every command puts on the line for every kind, the answers it makes of the
// replies, and the results without a port; against the in-process fake device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "state.h"
#include "support/fake_device.h"
#include "volmik.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using volmik::testing::FakePorts;

namespace {

// One row of a command table. An empty replies list stands for a silent device, and an empty line
// asserts that the call sends nothing at all, because run compares the whole list of sent bytes.
struct Case {
  const char* what;
  int32_t kind;
  std::function<int32_t()> call;
  std::vector<uint8_t> replies;  // queued before the call, read in order
  std::vector<uint8_t> line;     // bytes the command must send
  int32_t result;
};

class Commands : public ::testing::Test {
 protected:
  // Declared before com1, whose initializer calls ports.add; members are built in declaration
  // order.
  FakePorts ports;
  std::shared_ptr<volmik::testing::FakeState> com1 = ports.add("COM1");
  void SetUp() override { ASSERT_EQ(OPENCOM("COM1:19200,N,8,2"), 1); }

  // Plays the rows in order over the one port opened in SetUp. The kind is set per row, after the
  // open, because OPENCOM puts it back to 0.
  void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SETHARD(c.kind);
      com1->sent.clear();
      // Replaces the queue instead of appending, so replies an earlier row left unread, as AIN(3)
      // on kind 1 does, cannot answer this one.
      com1->to_host.assign(c.replies.begin(), c.replies.end());
      EXPECT_EQ(c.call(), c.result) << c.what << " kind " << c.kind;
      EXPECT_THAT(com1->sent, ElementsAreArray(c.line)) << c.what << " kind " << c.kind;
    }
  }
};

// Kinds 1, 4 and 16 send a command byte and the low 8 bits: 300 - 256 = 44. Kind 8 sends the low
// four bits in the upper half with the lower half all ones: 21 is 0x15, so 5 * 16 + 15 = 95. Kinds
// without a digital output protocol send nothing and still return 1.
TEST_F(Commands, DigitalOutput) {
  run({
      {"DOUT(5)", 16, [] { return DOUT(5); }, {}, {81, 5}, 1},
      {"DOUT(-1)", 1, [] { return DOUT(-1); }, {}, {81, 255}, 1},
      {"DOUT(300)", 4, [] { return DOUT(300); }, {}, {16, 44}, 1},
      {"DOUT(21)", 8, [] { return DOUT(21); }, {}, {11, 95}, 1},
      {"DOUT(0)", 8, [] { return DOUT(0); }, {}, {11, 15}, 1},
      {"DOUT(-1)", 8, [] { return DOUT(-1); }, {}, {11, 255}, 1},
      {"DOUT(5)", 0, [] { return DOUT(5); }, {}, {}, 1},
      {"DOUT(5)", 2, [] { return DOUT(5); }, {}, {}, 1},
      {"DOUT(5)", -4, [] { return DOUT(5); }, {}, {}, 1},
  });
}

// Kind 8 returns the upper half of the reply, so 0xA7 gives 10, and silence gives 0 where the
// other protocols give -1. An unmatched kind returns 127 without touching the line.
TEST_F(Commands, DigitalInput) {
  run({
      {"DIN", 16, [] { return DIN(); }, {167}, {211}, 167},
      {"DIN", 1, [] { return DIN(); }, {}, {211}, -1},
      {"DIN", 4, [] { return DIN(); }, {255}, {32}, 255},
      {"DIN", 4, [] { return DIN(); }, {}, {32}, -1},
      {"DIN", 8, [] { return DIN(); }, {0xA7}, {12}, 10},
      {"DIN", 8, [] { return DIN(); }, {}, {12}, 0},
      {"DIN", 2, [] { return DIN(); }, {}, {}, 127},
      {"DIN", INT_MIN, [] { return DIN(); }, {}, {}, 127},
  });
}

// Kind 4 sends one byte, channel + 47 in 8 bits: 3 gives 50, and INT_MAX gives 255 + 47 - 256 =
// 46. Kind 8 sends 7 and the channel's low byte. Kinds 1 and 16 accept channels 1 and 2 and return
// 0 for others before sending; both channels cost the same four bytes, and the channel selects
// which reply is returned.
TEST_F(Commands, AnalogInput) {
  run({
      // CompuLab and RS-Box: the first reply is stale, then channel 2, then channel 1.
      {"AIN(1)", 1, [] { return AIN(1); }, {5, 6, 7}, {176, 210, 210, 210}, 7},
      {"AIN(2)", 16, [] { return AIN(2); }, {5, 6, 7}, {176, 210, 210, 210}, 6},
      {"AIN(1) silent", 1, [] { return AIN(1); }, {}, {176, 210, 210, 210}, -1},
      {"AIN(3)", 1, [] { return AIN(3); }, {5, 6, 7}, {}, 0},
      {"AIN(0)", 16, [] { return AIN(0); }, {}, {}, 0},
      {"AIN(3)", 4, [] { return AIN(3); }, {99}, {50}, 99},
      {"AIN(-47)", 4, [] { return AIN(-47); }, {}, {0}, -1},
      {"AIN(INT_MAX)", 4, [] { return AIN(INT_MAX); }, {1}, {46}, 1},
      {"AIN(2)", 8, [] { return AIN(2); }, {33}, {7, 2}, 33},
      {"AIN(2) silent", 8, [] { return AIN(2); }, {}, {7, 2}, 0},
      {"AIN(INT_MIN)", 8, [] { return AIN(INT_MIN); }, {}, {7, 0}, 0},
      {"AIN(5)", 0, [] { return AIN(5); }, {}, {}, -1},
      {"AIN(1)", 2, [] { return AIN(1); }, {}, {}, -1},
  });
}

// The first byte is channel + 63, so 2 gives 65 and -63 gives 0; the second is the value's low 8
// bits, so -1 goes out as 255. Other kinds return 0, not -1.
TEST_F(Commands, AnalogOutputOnlyOnTheSios) {
  run({
      {"AOUT(2,200)", 4, [] { return AOUT(2, 200); }, {}, {65, 200}, 1},
      {"AOUT(-63,-1)", 4, [] { return AOUT(-63, -1); }, {}, {0, 255}, 1},
      {"AOUT(1,5)", 8, [] { return AOUT(1, 5); }, {}, {}, 0},
      {"AOUT(1,5)", 1, [] { return AOUT(1, 5); }, {}, {}, 0},
      {"AOUT(1,5)", 16, [] { return AOUT(1, 5); }, {}, {}, 0},
      {"AOUT(1,5)", 0, [] { return AOUT(1, 5); }, {}, {}, 0},
      {"AOUT(1,5)", 2, [] { return AOUT(1, 5); }, {}, {}, 0},
  });
}

// TASTER is 1 for a reply of 0 alone, so silence counts as released; STEIN is 0 for a reply of 0
// alone, so silence counts as 1. STAUS sends a negative argument as 0 but cuts a large one to 8
// bits: 300 becomes 44.
TEST_F(Commands, CellCommandsGoOutWhateverTheKind) {
  for (int32_t kind : {0, 4, 8, 2}) {
    run({
        {"TASTER pressed", kind, [] { return TASTER(); }, {0}, {13}, 1},
        {"TASTER released", kind, [] { return TASTER(); }, {1}, {13}, 0},
        {"TASTER silent", kind, [] { return TASTER(); }, {}, {13}, 0},
        {"STEIN 0", kind, [] { return STEIN(); }, {0}, {15}, 0},
        {"STEIN 5", kind, [] { return STEIN(); }, {5}, {15}, 1},
        {"STEIN silent", kind, [] { return STEIN(); }, {}, {15}, 1},
        {"STAUS(-3)", kind, [] { return STAUS(-3); }, {}, {14, 0}, 1},
        {"STAUS(300)", kind, [] { return STAUS(300); }, {}, {14, 44}, 1},
    });
  }
}

// Register numbers are cut to 8 bits: 259 becomes 3. An address splits into address / 256 and its
// low byte, each cut to 8 bits: 70000 / 256 = 273, sent as 17, and 70000 - 273 * 256 = 112.
TEST_F(Commands, RegisterAndRamBytesOfSiosAndZelle) {
  run({
      {"REGAUS(3,7)", 4, [] { return REGAUS(3, 7); }, {}, {100, 3, 7}, 1},
      {"REGAUS(3,7)", 8, [] { return REGAUS(3, 7); }, {}, {17, 3, 7}, 1},
      {"REGEIN(259)", 4, [] { return REGEIN(259); }, {9}, {101, 3}, 9},
      {"REGEIN(3) silent", 8, [] { return REGEIN(3); }, {}, {16, 3}, -1},
      // Value first, address second; the address goes high byte first.
      {"RAMAUS(7,300)", 4, [] { return RAMAUS(7, 300); }, {}, {98, 1, 44, 7}, 1},
      {"RAMAUS(7,300)", 8, [] { return RAMAUS(7, 300); }, {}, {19, 1, 44, 7}, 1},
      {"RAMEIN(-1)", 4, [] { return RAMEIN(-1); }, {42}, {99, 0, 255}, 42},
      // High byte is the quotient toward zero (-1), not an arithmetic shift (-2).
      {"RAMEIN(-300)", 4, [] { return RAMEIN(-300); }, {0}, {99, 255, 212}, 0},
      {"RAMEIN(70000)", 8, [] { return RAMEIN(70000); }, {}, {18, 17, 112}, -1},
      {"RAMEIN(INT_MIN)", 8, [] { return RAMEIN(INT_MIN); }, {}, {18, 0, 0}, -1},
  });
  // The kind must match 4 or 8 exactly; -8 is no match. The queued 5 shows that the reads return
  // -1 without looking at the reply buffer.
  for (int32_t kind : {0, 1, 16, 2, -8}) {
    run({
        {"REGAUS", kind, [] { return REGAUS(1, 2); }, {}, {}, -1},
        {"REGEIN", kind, [] { return REGEIN(1); }, {5}, {}, -1},
        {"RAMAUS", kind, [] { return RAMAUS(1, 2); }, {}, {}, -1},
        {"RAMEIN", kind, [] { return RAMEIN(1); }, {5}, {}, -1},
    });
  }
}

// Timestamps each byte as the fake receives it, so the pause is measured between the command byte
// and the address's high byte, the first two bytes of the call.
TEST_F(Commands, TheZelleGetsAPauseBeforeTheRamAddress) {
  std::vector<std::pair<uint8_t, std::chrono::steady_clock::time_point>> handed;
  com1->on_byte = [&](volmik::testing::FakeState&, uint8_t b) {
    handed.emplace_back(b, std::chrono::steady_clock::now());
  };
  // Uses at() so that a call sending fewer than two bytes throws instead of reading past the
  // vector.
  auto gap_ms = [&] {
    return std::chrono::duration<double, std::milli>(handed.at(1).second - handed.at(0).second)
        .count();
  };
  SETHARD(8);
  ASSERT_EQ(RAMAUS(7, 300), 1);
  ASSERT_EQ(handed.size(), 4u);
  EXPECT_EQ(handed[0].first, 19);
  EXPECT_GE(gap_ms(), 6.0);  // 2 ms inside SENDE, then 4 ms
  handed.clear();
  ASSERT_EQ(RAMEIN(300), -1);
  EXPECT_EQ(handed.at(0).first, 18);
  EXPECT_GE(gap_ms(), 6.0);
}

// Lower bounds only: each gap is SENDE's own 2 ms plus the wait the protocol adds after it.
TEST_F(Commands, TheProtocolsWaitBetweenTheirBytes) {
  struct Case {
    const char* what;
    int32_t kind;
    std::function<int32_t()> call;
    size_t bytes;   // sent in all
    double gap_ms;  // at least this between each byte and the next
  };
  // SYSTEMRESET therefore waits 12 ms after each SENDE (2 + 12 = 14), and AIN on kind 16 waits 1
  // ms (2 + 1 = 3).
  for (const Case& c : std::vector<Case>{
           {"SYSTEMRESET", 0, [] { return SYSTEMRESET(); }, 10, 14.0},
           {"AIN(1)", 16, [] { return AIN(1); }, 4, 3.0},
       }) {
    SETHARD(c.kind);
    std::vector<std::chrono::steady_clock::time_point> handed;
    com1->on_byte = [&](volmik::testing::FakeState&, uint8_t) {
      handed.push_back(std::chrono::steady_clock::now());
    };
    c.call();
    ASSERT_EQ(handed.size(), c.bytes) << c.what;
    for (size_t i = 1; i < handed.size(); ++i) {
      const std::chrono::duration<double, std::milli> gap = handed[i] - handed[i - 1];
      EXPECT_GE(gap.count(), c.gap_ms) << c.what << " before byte " << i;
    }
    // The callback holds a reference to handed, which dies at the end of this round, so it must be
    // detached first.
    com1->on_byte = nullptr;
  }
}

// The result comes in whole steps of 100 mV, with 255 as 6800: 128 is about 3413 and yields 3400,
// 1 is about 27 and yields 0. Silence also yields 0. No kind is set here, so the command runs with
// kind 0.
TEST_F(Commands, BatteryVoltageResetsThenReadsChannelFour) {
  struct Reply {
    int reply;  // -1: none
    int32_t millivolts;
  };
  for (Reply r : {Reply{255, 6800}, Reply{128, 3400}, Reply{1, 0}, Reply{-1, 0}}) {
    com1->sent.clear();
    com1->log.clear();
    // The reply comes after the reset's purges, as a Zelle answers the read.
    com1->on_byte = [&, r](volmik::testing::FakeState& s, uint8_t b) {
      // Answering on the 4, the last byte sent, matters: a reply queued beforehand would be thrown
      // away by the reset's receive purge.
      if (b == 4 && r.reply >= 0) s.to_host.push_back(static_cast<uint8_t>(r.reply));
    };
    EXPECT_EQ(UBAT(), r.millivolts) << r.reply;
    // Parentheses make ten zeros; braces would make the two elements 10 and 0.
    std::vector<uint8_t> line(10, 0);
    line.insert(line.end(), {7, 4});
    EXPECT_THAT(com1->sent, ElementsAreArray(line));
    auto rx = std::find(com1->log.begin(), com1->log.end(), "purge rx");
    ASSERT_NE(rx, com1->log.end());
    EXPECT_EQ(*(rx + 1), "purge tx");
  }
}

// The log keeps sends and purges in one sequence, so comparing it whole proves that both purges
// follow the last zero. The three queued bytes show that unread input is really dropped.
TEST_F(Commands, SystemResetSendsTenZerosThenEmptiesBothBuffers) {
  SETHARD(0);
  com1->log.clear();
  com1->to_host.assign({1, 2, 3});
  EXPECT_NE(SYSTEMRESET(), 0);
  std::vector<std::string> expected(10, "tx 0");
  expected.insert(expected.end(), {"purge rx", "purge tx"});
  EXPECT_THAT(com1->log, ElementsAreArray(expected));
  EXPECT_TRUE(com1->to_host.empty());
}

// A plain TEST without the fixture, so no fake port exists. Input commands give the same result as
// for a silent device, such as 0 for DIN on kind 8 and 1 for STEIN; the output commands give -1.
TEST(CommandsWithoutPort, GiveTheirNoPortResults) {
  CLOSECOM();
  struct NoPort {
    const char* what;
    int32_t kind;
    std::function<int32_t()> call;
    int32_t result;
  };
  for (const NoPort& c : std::vector<NoPort>{
           {"DOUT", 4, [] { return DOUT(1); }, -1},
           {"DOUT", 16, [] { return DOUT(1); }, -1},
           {"DOUT", 8, [] { return DOUT(1); }, -1},
           {"DIN", 1, [] { return DIN(); }, -1},
           {"DIN", 8, [] { return DIN(); }, 0},
           {"AIN", 4, [] { return AIN(1); }, -1},
           {"AIN", 16, [] { return AIN(1); }, -1},
           {"AIN", 8, [] { return AIN(1); }, 0},
           {"AOUT", 4, [] { return AOUT(1, 1); }, -1},
           {"TASTER", 0, [] { return TASTER(); }, 0},
           {"STEIN", 0, [] { return STEIN(); }, 1},
           {"STAUS", 0, [] { return STAUS(1); }, -1},
           {"REGAUS", 4, [] { return REGAUS(1, 1); }, -1},
           {"REGEIN", 8, [] { return REGEIN(1); }, -1},
           {"RAMAUS", 8, [] { return RAMAUS(1, 1); }, -1},
           {"RAMEIN", 4, [] { return RAMEIN(1); }, -1},
           {"SYSTEMRESET", 4, [] { return SYSTEMRESET(); }, 0},
           {"UBAT", 8, [] { return UBAT(); }, 0},
       }) {
    // Set after CLOSECOM, because a close resets the kind to 0.
    SETHARD(c.kind);
    EXPECT_EQ(c.call(), c.result) << c.what << " kind " << c.kind;
  }
  // The kind is library-wide state that outlives this test, so it is put back.
  SETHARD(0);
}

}  // namespace

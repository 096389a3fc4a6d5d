// The indexed ports against the fake device and pseudo-terminals: their own result table,
// the open steps in their order, the tables kept across opens, and exclusive use.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "state.h"
#include "support/fake_device.h"
#include "support/pty.h"
#include "volmik.h"

using ::testing::ElementsAre;
using volmik::testing::FakePorts;
using volmik::testing::Pty;

namespace {

// Closes the indexes while the fake ports still exist. The single port is not closed here, so a
// test that opens it has to call CLOSECOM itself.
class IndexedPorts : public ::testing::Test {
 protected:
  FakePorts ports;
  ~IndexedPorts() override {
    for (int32_t i = 0; i < 8; ++i) IX_CLOSECOM(i);
  }
};

// One function with its other arguments fixed, so that the same index checks can run over the
// whole table.
struct Row {
  const char* name;
  std::function<int32_t(int32_t)> call;
  int32_t invalid;   // result for an invalid index
  int32_t portless;  // result at a valid index that holds no port
};

std::vector<Row> rows() {
  // Static because the lambda that uses it captures nothing and is called after rows() has
  // returned.
  static char text[] = "xy";
  return {
      {"IX_OPENCOM", [](int32_t i) { return IX_OPENCOM(i, "COM9:9600,N,8,1"); }, 0, 0},
      {"IX_CLOSECOM", [](int32_t i) { return IX_CLOSECOM(i); }, -1, 0},
      {"IX_STRLENGTH", [](int32_t i) { return IX_STRLENGTH(i, 14); }, -1, 14},
      {"IX_TIMEOUT", [](int32_t i) { return IX_TIMEOUT(i, 50); }, -1, -1},
      {"IX_SENDBYTE", [](int32_t i) { return IX_SENDBYTE(i, 65); }, -1, 0},
      {"IX_READBYTE", [](int32_t i) { return IX_READBYTE(i); }, -1, 0},
      {"IX_SENDSTRING", [](int32_t i) { return IX_SENDSTRING(i, "AB"); }, -1, 0},
      {"IX_READSTRING", [](int32_t i) { return IX_READSTRING(i, text); }, -1, 0},
      {"IX_RTS", [](int32_t i) { return IX_RTS(i, 1); }, 0, 0},
      {"IX_DTR", [](int32_t i) { return IX_DTR(i, 1); }, 0, 0},
      {"IX_TXD", [](int32_t i) { return IX_TXD(i, 1); }, 0, 0},
      {"IX_CTS", [](int32_t i) { return IX_CTS(i); }, 0, 0},
      {"IX_DCD", [](int32_t i) { return IX_DCD(i); }, 0, 0},
      {"IX_DSR", [](int32_t i) { return IX_DSR(i); }, 0, 0},
      {"IX_RI", [](int32_t i) { return IX_RI(i); }, 0, 0},
  };
}

// A snapshot of three columns of the global index table. The defaulted comparison covers all of
// them, so two equal snapshots mean that no index changed in any of the three.
struct Tables {
  std::vector<int32_t> com, out, len;
  bool operator==(const Tables&) const = default;
};
Tables tables() {
  Tables t;
  for (const volmik::IndexedPort& p : volmik::g.ix) {
    t.com.push_back(p.DMCOM);
    t.out.push_back(p.DMOUT);
    t.len.push_back(p.DMLEN);
  }
  return t;
}

TEST_F(IndexedPorts, EveryFunctionHasItsOwnResultForInvalidAndPortlessIndexes) {
  const Tables before = tables();
  for (const auto& row : rows()) {
    // 8 is the first index past the end; the two extremes would show up a range check that looks
    // at one side only.
    for (int32_t bad : {-1, 8, 9, INT_MIN, INT_MAX}) {
      EXPECT_EQ(row.call(bad), row.invalid) << row.name << " at " << bad;
    }
    EXPECT_EQ(tables(), before) << row.name << " touched a table for an invalid index";
    for (int32_t i : {0, 7}) EXPECT_EQ(row.call(i), row.portless) << row.name << " at " << i;
  }
  // Still equal after the calls at 0 and 7: the open finds no COM9, IX_STRLENGTH writes 14 over
  // 14, and IX_TIMEOUT stores nothing without a port.
  EXPECT_EQ(tables(), before);
  char buffer[] = "keep";
  // Has no row above because its effect is in the text, which an invalid index must leave as it
  // is.
  IX_STRREAD(8, buffer);
  EXPECT_STREQ(buffer, "keep");
}

TEST_F(IndexedPorts, OpenSwitchesTheLinesBeforeTheTimeoutsAndLeavesTheSinglePortAlone) {
  auto com1 = ports.add("COM1");
  // A value other than 0, so that an indexed open or close which reset it would be noticed. It is
  // put back at the end because the state is global.
  volmik::g.HARD = 4;
  const int32_t h = IX_OPENCOM(0, "COM1:9600,N,8,1");
  EXPECT_NE(h, 0);
  EXPECT_EQ(volmik::g.ix[0].DMCOM, h);
  EXPECT_EQ(GETCOM(), 0);
  EXPECT_EQ(GETHARD(), 4);
  // ElementsAre wants exactly these entries in this order: RTS goes off before DTR comes on, and
  // both come before the timeouts.
  EXPECT_THAT(com1->log,
              ElementsAre("settings 9600,N,8,1", "rts 0", "dtr 1", "timeouts 200,10,200,10,20"));
  EXPECT_EQ(IX_CLOSECOM(0), 0);
  EXPECT_FALSE(com1->open);
  EXPECT_EQ(GETHARD(), 4);
  volmik::g.HARD = 0;
}

TEST_F(IndexedPorts, RefusedSetUpLeavesThePortOpenAtTheIndex) {
  struct Case {
    const char* config;
    bool refuse_settings, refuse_timeouts, lines_switched;
  };
  // The first text lacks its stop bits and the second is refused by the device, both before the
  // lines are switched. In the third the settings pass and DTR comes on before the timeouts are
  // refused.
  for (auto c :
       {Case{"COM1:9600,N,8", false, false, false}, Case{"COM1:9600,N,8,1", true, false, false},
        Case{"COM1:9600,N,8,1", false, true, true}}) {
    auto com1 = ports.add("COM1");
    com1->refuse_settings = c.refuse_settings;
    com1->refuse_timeouts = c.refuse_timeouts;
    // A result of 0 does not mean that the index is empty: the port stays open and holds its
    // device until the index is closed or opened again.
    EXPECT_EQ(IX_OPENCOM(3, c.config), 0) << c.config;
    EXPECT_TRUE(com1->open);
    EXPECT_NE(volmik::g.ix[3].DMCOM, 0);
    EXPECT_EQ(com1->dtr, c.lines_switched) << c.config;
    EXPECT_EQ(IX_CLOSECOM(3), 0);
    EXPECT_FALSE(com1->open);
    EXPECT_EQ(volmik::g.ix[3].DMCOM, 0);
  }
}

TEST_F(IndexedPorts, ADeviceIsHeldOnceAcrossIndexesAndTheSinglePort) {
  auto com1 = ports.add("COM1");
  auto com2 = ports.add("COM2");
  ASSERT_NE(IX_OPENCOM(0, "COM1:9600,N,8,1"), 0);
  EXPECT_EQ(IX_OPENCOM(1, "COM1:9600,N,8,1"), 0);
  EXPECT_EQ(volmik::g.ix[1].DMCOM, 0);
  EXPECT_EQ(OPENCOM("COM1:9600,N,8,1"), 0);
  EXPECT_EQ(OPENCOM("COM2:9600,N,8,1"), 1);
  const int32_t single = GETCOM();
  // Reopening an index closes its own port only.
  EXPECT_NE(IX_OPENCOM(0, "COM1:19200,N,8,2"), 0);
  EXPECT_EQ(com1->log.back(), "timeouts 200,10,200,10,20");
  EXPECT_EQ(GETCOM(), single);
  EXPECT_TRUE(com2->open);
  // The old port is closed even if the new open fails, so the index ends up empty instead of
  // keeping COM1.
  EXPECT_EQ(IX_OPENCOM(0, "COM7:9600,N,8,1"), 0);  // not in the map
  EXPECT_FALSE(com1->open);
  EXPECT_EQ(volmik::g.ix[0].DMCOM, 0);
  EXPECT_TRUE(com2->open);
  CLOSECOM();
}

TEST_F(IndexedPorts, TimeoutsAndLengthsAreKeptPerIndexAcrossOpens) {
  auto com1 = ports.add("COM1");
  // Needs no port, and returns the former length: 14 when 5 is set, then 5 when 6 is set.
  EXPECT_EQ(IX_STRLENGTH(2, 5), 14);
  EXPECT_EQ(IX_STRLENGTH(2, 6), 5);
  ASSERT_NE(IX_OPENCOM(2, "COM1:9600,N,8,1"), 0);
  EXPECT_EQ(IX_TIMEOUT(2, 50), 30);
  EXPECT_EQ(com1->log.back(), "timeouts 0,1,50,10,20");
  com1->refuse_timeouts = true;
  // Neither the refused 70 nor the 80 without a port is stored, so after the next open the former
  // value is still 50.
  EXPECT_EQ(IX_TIMEOUT(2, 70), -1);
  com1->refuse_timeouts = false;
  IX_CLOSECOM(2);
  EXPECT_EQ(IX_TIMEOUT(2, 80), -1);
  ASSERT_NE(IX_OPENCOM(2, "COM1:9600,N,8,1"), 0);
  EXPECT_EQ(IX_TIMEOUT(2, 60), 50);
  // These two calls check the kept values and also restore the defaults 14 and 30, as the table
  // outlives the test.
  EXPECT_EQ(IX_STRLENGTH(2, 14), 6);
  EXPECT_EQ(IX_TIMEOUT(2, 30), 60);
  EXPECT_EQ(IX_STRLENGTH(5, 14), 14) << "the other indexes keep theirs";
}

TEST_F(IndexedPorts, BytesStringsAndLinesGoToThePortAtTheIndex) {
  auto com1 = ports.add("COM1");
  auto com2 = ports.add("COM2");
  ASSERT_NE(IX_OPENCOM(4, "COM1:9600,N,8,1"), 0);
  ASSERT_NE(IX_OPENCOM(5, "COM2:9600,N,8,1"), 0);
  com1->log.clear();
  com2->log.clear();
  // Only the low byte goes out: 0x141 is sent as 0x41.
  EXPECT_EQ(IX_SENDBYTE(4, 0x141), 1);
  EXPECT_EQ(IX_SENDSTRING(5, "hi"), 2);
  EXPECT_THAT(com1->sent, ElementsAre(0x41));
  EXPECT_THAT(com2->sent, ElementsAre('h', 'i'));
  com1->refuse_bytes = true;
  EXPECT_EQ(IX_SENDBYTE(4, 1), 0);

  // A received 0 is told apart from no data, which gives -1, and 200 must not come back negative
  // as a signed byte would.
  com2->to_host = {0, 200};
  EXPECT_EQ(IX_READBYTE(5), 0);
  EXPECT_EQ(IX_READBYTE(5), 200);
  EXPECT_EQ(IX_READBYTE(5), -1);
  com1->to_host = {'a', 'b', 'c'};
  // The length of the text passed in sets how much is read: two characters take 'a' and 'b' and
  // leave 'c' waiting.
  char text[] = "..";
  EXPECT_EQ(IX_READSTRING(4, text), 2);
  EXPECT_STREQ(text, "ab");

  IX_DTR(5, 0);
  // Any value other than 0 switches a line on, so 7 and -1 count as 1.
  IX_RTS(5, 7);
  IX_TXD(5, -1);
  EXPECT_FALSE(com2->dtr);
  EXPECT_TRUE(com2->rts);
  EXPECT_TRUE(com2->brk);
  EXPECT_TRUE(com1->dtr);
  com2->status = 0x20 | 0x80;  // DSR and DCD
  EXPECT_EQ(IX_DSR(5), 1);
  EXPECT_EQ(IX_DCD(5), 1);
  EXPECT_EQ(IX_CTS(5), 0);
  EXPECT_EQ(IX_RI(5), 0);
  // The DSR bit is still set in status, so the 0 comes from the failed query.
  com2->status_fails = true;
  EXPECT_EQ(IX_DSR(5), 0);
}

TEST_F(IndexedPorts, StrreadReadsTheIndexLengthOrWritesFehler) {
  auto com1 = ports.add("COM1");
  ASSERT_NE(IX_OPENCOM(1, "COM1:9600,N,8,1"), 0);
  IX_STRLENGTH(1, 3);
  IX_TIMEOUT(1, 5);
  char buffer[16];
  std::strcpy(buffer, "-------");
  com1->to_host = {'a', 'b', 'c', 'd'};
  IX_STRREAD(1, buffer);
  EXPECT_STREQ(buffer, "abc");
  std::strcpy(buffer, "-------");
  // One byte of three arrives. The six letters of "Fehler" are written even though the length is
  // 3, so a buffer needs room for seven bytes whatever length is set.
  com1->to_host = {'x'};
  IX_STRREAD(1, buffer);
  EXPECT_STREQ(buffer, "Fehler");
  // An empty text is not written at all, whatever comes.
  std::memcpy(buffer, "\0zzzzzz", 8);
  com1->to_host = {'a', 'b', 'c'};
  IX_STRREAD(1, buffer);
  // Compared as seven counted bytes, because a C string comparison would stop at the leading zero
  // and miss a change behind it.
  EXPECT_EQ(std::string(buffer, 7), std::string("\0zzzzzz", 7));
  // A length of 0 or below empties the text and reads nothing.
  for (int32_t length : {0, -5}) {
    IX_STRLENGTH(1, length);
    std::strcpy(buffer, "-------");
    com1->to_host = {'a'};
    IX_STRREAD(1, buffer);
    EXPECT_STREQ(buffer, "") << length;
    // The byte is still waiting, which proves that IX_STRREAD took nothing from the device.
    EXPECT_EQ(IX_READBYTE(1), 'a') << length;
  }
  // Back to a positive length, or the -5 from the loop would empty the text by itself and the next
  // check would show nothing about the missing port.
  IX_STRLENGTH(1, 3);
  // No port: every byte reads as 0, so the text comes back empty rather than "Fehler".
  IX_CLOSECOM(1);
  std::strcpy(buffer, "-------");
  IX_STRREAD(1, buffer);
  EXPECT_STREQ(buffer, "");
  IX_STRLENGTH(1, 14);
  IX_STRREAD(1, nullptr);
}

TEST_F(IndexedPorts, NullTextsGiveTheFailureValue) {
  ports.add("COM1");
  EXPECT_EQ(IX_OPENCOM(0, nullptr), 0);
  // The port has to be open here: without one these calls give 0 anyway, and the null text would
  // not be what is tested.
  ASSERT_NE(IX_OPENCOM(0, "COM1:9600,N,8,1"), 0);
  EXPECT_EQ(IX_SENDSTRING(0, nullptr), 0);
  EXPECT_EQ(IX_READSTRING(0, nullptr), 0);
  EXPECT_EQ(IX_STRREAD(0, nullptr), 0);
}

// Real ttys: the exclusive lock holds between indexes, and a device that goes away behaves
// as under the single port.
TEST_F(IndexedPorts, PseudoTerminalsAreExclusiveAndAVanishedDeviceDoesNotHang) {
  Pty a, b;
  ports.map("COM1", a.slave_path());
  ports.map("COM2", b.slave_path());
  ASSERT_NE(IX_OPENCOM(0, "COM1:9600,N,8,1"), 0);
  EXPECT_EQ(IX_OPENCOM(1, "COM1:9600,N,8,1"), 0);
  ASSERT_NE(IX_OPENCOM(1, "COM2:9600,N,8,1"), 0);
  EXPECT_EQ(IX_SENDSTRING(0, "to a"), 4);
  EXPECT_EQ(IX_SENDBYTE(1, 'b'), 1);
  EXPECT_EQ(a.receive(4), (std::vector<uint8_t>{'t', 'o', ' ', 'a'}));
  EXPECT_EQ(b.receive(1), (std::vector<uint8_t>{'b'}));
  b.send("z");
  EXPECT_EQ(IX_READBYTE(1), 'z');
  // Nothing was sent to the first terminal, so -1 shows that the 'z' went to index 1 alone.
  EXPECT_EQ(IX_READBYTE(0), -1);

  a.unplug();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(IX_READBYTE(0), -1);
  EXPECT_EQ(IX_SENDSTRING(0, "gone"), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  Pty c;
  ports.map("COM3", c.slave_path());
  // Index 0 still holds the vanished device. Opening must get rid of it and leave a port that
  // works, which the 'y' then proves.
  EXPECT_NE(IX_OPENCOM(0, "COM3:9600,N,8,1"), 0);
  c.send("y");
  EXPECT_EQ(IX_READBYTE(0), 'y');
}

}  // namespace

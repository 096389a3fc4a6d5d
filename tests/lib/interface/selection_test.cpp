// How the port and the kind move through the init exports, SETHARD and the port's own
// opens and closes; against the fake device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>

#include "state.h"
#include "support/fake_device.h"
#include "test_seams.h"
#include "volmik.h"

using volmik::testing::FakePorts;

namespace {

class Selection : public ::testing::Test {
 protected:
  FakePorts ports;
  void SetUp() override { volmik::reset_state_for_tests(); }
};

// Success returns the port number itself, not 1. The first log entry must be the settings, so
// nothing precedes them on a fresh device, and CLOSECOM must put the kind back to 0.
TEST_F(Selection, InitExportsOpenAtTheirSettingsAndStoreTheirKind) {
  struct Case {
    const char* what;
    int32_t (*init)(int32_t);
    int32_t port;
    int32_t kind;
    const char* settings;
  };
  for (Case c : {Case{"INIT", INIT, 1, 16, "settings 19200,N,8,2"},
                 Case{"INITSIOS", INITSIOS, 3, 4, "settings 19200,N,8,2"},
                 Case{"INITCOMPULAB", INITCOMPULAB, 9, 1, "settings 19200,N,8,2"},
                 Case{"INITZELLE", INITZELLE, 1, 8, "settings 9600,N,8,2"}}) {
    auto dev = ports.add("COM" + std::to_string(c.port));
    EXPECT_EQ(c.init(c.port), c.port) << c.what;
    EXPECT_EQ(GETHARD(), c.kind) << c.what;
    EXPECT_TRUE(dev->open) << c.what;
    ASSERT_FALSE(dev->log.empty());
    EXPECT_EQ(dev->log.front(), c.settings) << c.what;
    EXPECT_TRUE(dev->sent.empty()) << c.what << ": an init sends nothing";
    CLOSECOM();
    EXPECT_EQ(GETHARD(), 0) << c.what;
  }
}

TEST_F(Selection, PortNumbersOutsideOneToNineChangeNothing) {
  auto com1 = ports.add("COM1");
  ports.add("COM0");
  ports.add("COM:");  // what '0' + 10 would name
  // INITZELLE is left out because it does not check the range; its own test covers that.
  for (auto init : {INIT, INITSIOS, INITCOMPULAB}) {
    ASSERT_EQ(INITSIOS(1), 1);
    const int32_t com = GETCOM();
    // A rejected number must leave the open port and kind 4 as they were, unlike a valid number
    // whose open fails.
    for (int32_t port : {0, 10, -1, INT_MIN, INT_MAX}) {
      EXPECT_EQ(init(port), 0) << port;
      EXPECT_EQ(GETCOM(), com) << port;
      EXPECT_EQ(GETHARD(), 4) << port;
    }
  }
  EXPECT_TRUE(com1->open);
}

// The old port is closed before the new open is tried, so a failure leaves no port and kind 0
// instead of falling back to COM1.
TEST_F(Selection, AFailedInitClosesThePortThatWasOpen) {
  auto com1 = ports.add("COM1");
  ASSERT_EQ(INITSIOS(1), 1);
  EXPECT_EQ(INITCOMPULAB(2), 0);  // COM2 is not in the map
  EXPECT_FALSE(com1->open);
  EXPECT_EQ(GETCOM(), 0);
  EXPECT_EQ(GETHARD(), 0);
}

TEST_F(Selection, InitZelleTakesAnyPortNumberInEightBits) {
  auto com1 = ports.add("COM1");
  auto com2 = ports.add("COM2");
  // 48 + 258 = 306, whose low 8 bits are '2'.
  EXPECT_EQ(INITZELLE(258), 258);
  EXPECT_TRUE(com2->open);
  EXPECT_EQ(GETHARD(), 8);
  // The low 8 bits of 48 + port name no port in the map: 0 gives '0', 10 gives ':', 207 and -49
  // give 255, -48 gives 0, and INT_MAX wraps to 47.
  for (int32_t port : {0, -48, -49, 10, 207, INT_MIN, INT_MAX}) {
    // Reopened each round, since the failed call closes it.
    ASSERT_EQ(INITSIOS(1), 1);
    EXPECT_EQ(INITZELLE(port), 0) << port;
    EXPECT_FALSE(com1->open) << port << ": the open closes first";
    EXPECT_EQ(GETCOM(), 0) << port;
    EXPECT_EQ(GETHARD(), 0) << port;
  }
}

// SETHARD returns the kind it replaces, so each expected result is the value stored just before;
// the first is 0 because OPENCOM dropped the 4 that INITSIOS had set.
TEST_F(Selection, SetHardStoresAnyKindAndAnOpenForgetsIt) {
  ports.add("COM1");
  ASSERT_EQ(INITSIOS(1), 1);
  ASSERT_EQ(OPENCOM("COM1:19200,N,8,2"), 1);
  EXPECT_EQ(GETHARD(), 0);
  EXPECT_EQ(SETHARD(4), 0);
  EXPECT_EQ(SETHARD(5), 4);
  EXPECT_EQ(GETHARD(), 5);
  EXPECT_EQ(SETHARD(INT_MIN), 5);
  EXPECT_EQ(GETHARD(), INT_MIN);
  CLOSECOM();
  EXPECT_EQ(SETHARD(8), 0);
  EXPECT_EQ(GETCOM(), 0) << "SETHARD does not touch the port";
  EXPECT_EQ(GETHARD(), 8);
}

}  // namespace

// Opening, closing and purging the single port, against the fake device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "state.h"
#include "support/fake_device.h"
#include "test_seams.h"
#include "volmik.h"

using ::testing::ElementsAre;
using volmik::testing::FakePorts;

namespace {

class SinglePort : public ::testing::Test {
 protected:
  FakePorts ports;
  void SetUp() override { volmik::reset_state_for_tests(); }
};

TEST_F(SinglePort, OpenConfiguresThenSwitchesRtsOffAndDtrOn) {
  auto com1 = ports.add("COM1");
  volmik::g.HARD = 4;
  EXPECT_EQ(OPENCOM("COM1:9600,N,8,1"), 1);
  EXPECT_NE(GETCOM(), 0);
  EXPECT_EQ(volmik::g.HARD, 0);
  // ElementsAre matches the whole log, so an extra, missing or reordered step fails. Values set
  // beforehand, like HARD at 4 above, show that the open itself clears them.
  EXPECT_THAT(com1->log,
              ElementsAre("settings 9600,N,8,1", "timeouts 200,10,200,10,20", "rts 0", "dtr 1"));
}

TEST_F(SinglePort, FirstFourCharactersNameTheDeviceTheWholeStringSetsTheLine) {
  auto com1 = ports.add("COM1");
  EXPECT_EQ(OPENCOM("COM12:19200,E,7,2"), 1);  // COM12 reaches COM1
  EXPECT_TRUE(com1->open);
  EXPECT_EQ(com1->log.front(), "settings 19200,E,7,2");
}

TEST_F(SinglePort, RefusedSettingsOrTimeoutsLeaveThePortOpenWithResultZero) {
  struct Case {
    const char* config;
    bool refuse_settings, refuse_timeouts;
  };
  // In the first two cases the string itself is incomplete and the device would accept anything;
  // in the last two the string is good and the device refuses one step.
  for (auto c : {Case{"COM1:9600,N,8", false, false}, Case{"COM1:", false, false},
                 Case{"COM1:9600,N,8,1", true, false}, Case{"COM1:9600,N,8,1", false, true}}) {
    auto com1 = ports.add("COM1");
    com1->refuse_settings = c.refuse_settings;
    com1->refuse_timeouts = c.refuse_timeouts;
    EXPECT_EQ(OPENCOM(c.config), 0) << c.config;
    EXPECT_NE(GETCOM(), 0) << c.config;
    EXPECT_TRUE(com1->open);
    EXPECT_FALSE(com1->dtr) << "lines are switched only after a full set-up";
    CLOSECOM();
    EXPECT_EQ(GETCOM(), 0);
    EXPECT_FALSE(com1->open);
  }
}

TEST_F(SinglePort, FailedOpenClosesThePreviousPort) {
  auto com1 = ports.add("COM1");
  ASSERT_EQ(OPENCOM("COM1:9600,N,8,1"), 1);
  volmik::g.HARD = 8;
  EXPECT_EQ(OPENCOM("COM7:9600,N,8,1"), 0);  // not in the map
  EXPECT_FALSE(com1->open);
  EXPECT_EQ(GETCOM(), 0);
  // HARD was 8 before the call, so a failed open clears it just as a successful one does.
  EXPECT_EQ(volmik::g.HARD, 0);
  EXPECT_EQ(DSR(), -1);
}

TEST_F(SinglePort, WithoutAPort) {
  volmik::g.HARD = 16;
  CLOSECOM();
  EXPECT_EQ(volmik::g.HARD, 0);
  EXPECT_EQ(GETCOM(), 0);
  EXPECT_EQ(FLUSHIN(), 0);
  EXPECT_EQ(FLUSHOUT(), 0);
  EXPECT_EQ(CLEARERROR(), -1);
}

TEST_F(SinglePort, PurgesAndErrorClearingReachTheDevice) {
  auto com1 = ports.add("COM1");
  ASSERT_EQ(OPENCOM("COM1:9600,N,8,1"), 1);
  com1->log.clear();
  EXPECT_NE(FLUSHIN(), 0);
  EXPECT_NE(FLUSHOUT(), 0);
  EXPECT_NE(CLEARERROR(), 0);
  // Only the two purges leave an entry; clearing errors is checked by its result alone.
  EXPECT_THAT(com1->log, ElementsAre("purge rx", "purge tx"));
}

TEST_F(SinglePort, ReopenRestoresTheOpenTimeoutsButKeepsReadTime) {
  auto com1 = ports.add("COM1");
  ASSERT_EQ(OPENCOM("COM1:9600,N,8,1"), 1);
  int32_t before = TIMEOUT(77);
  // TIMEOUT changes the first three numbers, from 200,10,200 to 0,1,77, and leaves the last two as
  // the open set them.
  EXPECT_EQ(com1->log.back(), "timeouts 0,1,77,10,20");
  ASSERT_EQ(OPENCOM("COM1:9600,N,8,1"), 1);
  EXPECT_EQ(com1->timeouts.read_constant, 200u);
  // After a reopen the two differ: the device is back at 200 while the remembered value is still
  // 77. The last call returns that 77 and puts the earlier value back.
  EXPECT_EQ(volmik::g.READTIME, 77);
  EXPECT_EQ(TIMEOUT(before), 77);
}

TEST_F(SinglePort, NullConfigurationStringIsAFailedOpen) {
  auto com1 = ports.add("COM1");
  ASSERT_EQ(OPENCOM("COM1:9600,N,8,1"), 1);
  EXPECT_EQ(OPENCOM(nullptr), 0);
  // The null string is not simply ignored: the port that was open before the call is closed too.
  EXPECT_EQ(GETCOM(), 0);
  EXPECT_FALSE(com1->open);
}

}  // namespace

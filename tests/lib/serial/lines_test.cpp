// The modem lines, against the fake device (pseudo-terminals have none).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>

#include "platform/serial/device.h"
#include "support/fake_device.h"
#include "volmik.h"

using ::testing::ElementsAre;
using volmik::testing::FakePorts;
namespace p = volmik::platform;

namespace {

// Checks the modem line calls on a fake COM1. The input tests put a status word into the shared
// fake state and compare what each call returns; the output tests call DTR, RTS and TXD, then look
// at the state's flags or its log. SetUp opens the port and then empties the log, so a test sees
// only the entries of its own calls.
class Lines : public ::testing::Test {
 protected:
  FakePorts ports;
  std::shared_ptr<volmik::testing::FakeState> dev = ports.add("COM1");
  void SetUp() override {
    ASSERT_EQ(OPENCOM("COM1:9600,N,8,1"), 1);
    dev->log.clear();
  }
};

TEST_F(Lines, EachInputReadsItsOwnBitAsExactlyOneOrZero) {
  struct Input {
    int32_t (*read)();
    uint32_t mask;
  };
  const Input inputs[] = {
      {DSR, p::kStatusDsr}, {CTS, p::kStatusCts}, {RI, p::kStatusRing}, {DCD, p::kStatusRlsd}};
  for (const auto& in : inputs) {
    dev->status = in.mask;
    EXPECT_EQ(in.read(), 1) << in.mask;
    dev->status = ~in.mask;  // every other bit set
    EXPECT_EQ(in.read(), 0) << in.mask;
    dev->status = 0xFFFFFFFF;
    EXPECT_EQ(in.read(), 1) << in.mask;
  }
}

TEST_F(Lines, AnUnreadableStatusReadsAsOff) {
  dev->status = 0xFF;
  dev->status_fails = true;
  EXPECT_EQ(DSR(), 0);
  EXPECT_EQ(CTS(), 0);
  EXPECT_EQ(RI(), 0);
  EXPECT_EQ(DCD(), 0);
}

TEST_F(Lines, AnyNonZeroFlagSwitchesOn) {
  for (int32_t flag : {1, 2, -1, INT_MIN, INT_MAX}) {
    // Every round starts from off, so a flag that fails to switch on cannot pass on the state of
    // the round before. INT_MIN has only its top bit set: cut down to 16 bits it would be zero.
    DTR(0);
    RTS(0);
    TXD(0);
    DTR(flag);
    RTS(flag);
    TXD(flag);
    EXPECT_TRUE(dev->dtr && dev->rts && dev->brk) << flag;
  }
  dev->log.clear();
  DTR(0);
  RTS(0);
  TXD(0);
  EXPECT_THAT(dev->log, ElementsAre("dtr 0", "rts 0", "break 0"));
}

TEST_F(Lines, WithoutAPortInputsGiveMinusOneAndOutputsDoNothing) {
  CLOSECOM();
  dev->log.clear();
  EXPECT_EQ(DSR(), -1);
  EXPECT_EQ(CTS(), -1);
  EXPECT_EQ(RI(), -1);
  EXPECT_EQ(DCD(), -1);
  DTR(1);
  RTS(1);
  TXD(1);
  EXPECT_TRUE(dev->log.empty());
}

}  // namespace

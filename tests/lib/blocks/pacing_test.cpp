// The pauses of the Zelle's block definition, timed where the bytes are handed to the device:
// in-process, so that the gaps are the sender's own and only ever longer, never shorter.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "support/fake_device.h"
#include "volmik.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(BlockPacing, TheZellesDefinitionPausesBetweenItsGroups) {
  volmik::testing::FakePorts ports;
  auto com1 = ports.add("COM1");
  ASSERT_EQ(INITZELLE(1), 1);
  std::vector<Clock::time_point> handed;
  com1->on_byte = [&](volmik::testing::FakeState&, uint8_t) { handed.push_back(Clock::now()); };
  BLOCKDEF(100, 5, 20);
  com1->on_byte = nullptr;
  CLOSECOM();
  // The reset's ten bytes, then the groups: the command, M, the channels, the interval code.
  // Every byte is followed by SENDE's 2 ms; a group ends with a further 2 ms.
  ASSERT_EQ(handed.size(), 19u);
  for (size_t i = 11; i < handed.size(); ++i) {
    const bool group_start = i == 11 || i == 13 || i == 17;
    const std::chrono::duration<double, std::milli> gap = handed[i] - handed[i - 1];
    EXPECT_GE(gap.count(), group_start ? 3.9 : 1.9) << "before byte " << i;
  }
}

}  // namespace

// The pauses of the Zelle's block definition and program upload, timed where the bytes are
// handed to the device: in-process, so that the gaps are the sender's own and only ever longer,
// never shorter.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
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

TEST(BlockPacing, TheZellesUploadPausesBeforeTheFirstProgramByte) {
  char name[] = "/tmp/volmik-image-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "\x07", 1), 1);
  close(fd);
  volmik::testing::FakePorts ports;
  auto com1 = ports.add("COM1");
  ASSERT_EQ(INITZELLE(1), 1);
  std::vector<Clock::time_point> handed;
  com1->on_byte = [&](volmik::testing::FakeState& s, uint8_t) {
    handed.push_back(Clock::now());
    s.to_host.push_back(0);  // the interface's byte that each program byte waits for
  };
  EXPECT_GE(PROLADEN(name), 0);
  com1->on_byte = nullptr;
  CLOSECOM();
  unlink(name);
  // The reset, the upload command 5, then 1 and the program byte, and the closing 0.
  ASSERT_EQ(com1->sent, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 1, 7, 0}));
  // SENDE's 2 ms after the 5 and the 4 ms pause of the command come before the first 1.
  const std::chrono::duration<double, std::milli> gap = handed[11] - handed[10];
  EXPECT_GE(gap.count(), 5.9);
}

}  // namespace

// The pauses of the Zelle's block definition and program upload, timed where the bytes are
// handed to the device: in-process, so that the gaps are the sender's own and only ever longer,
// never shorter.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_device.h"
#include "volmik.h"

namespace {

using Clock = std::chrono::steady_clock;

// A handled signal every half millisecond while it lives (a program's timer, children that
// end): the library's own pauses must not be cut short by it.
class HandledSignals {
 public:
  HandledSignals() {
    struct sigaction sa {};
    sa.sa_handler = [](int) {};
    sigaction(SIGALRM, &sa, &old_);
    const itimerval every{{0, 500}, {0, 500}};
    setitimer(ITIMER_REAL, &every, nullptr);
  }
  ~HandledSignals() {
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old_, nullptr);
  }

 private:
  struct sigaction old_ {};
};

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
  for (const bool signals : {false, true}) {
    volmik::testing::FakePorts ports;
    auto com1 = ports.add("COM1");
    ASSERT_EQ(INITZELLE(1), 1);
    std::vector<Clock::time_point> handed;
    com1->on_byte = [&](volmik::testing::FakeState& s, uint8_t) {
      handed.push_back(Clock::now());
      s.to_host.push_back(0);  // the interface's byte that each program byte waits for
    };
    {
      std::optional<HandledSignals> arriving;
      if (signals) arriving.emplace();
      EXPECT_GE(PROLADEN(name), 0);
    }
    com1->on_byte = nullptr;
    CLOSECOM();
    // The reset, the upload command 5, then 1 and the program byte, and the closing 0.
    ASSERT_EQ(com1->sent, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 1, 7, 0}));
    // SENDE's 2 ms after the 5 and the 4 ms pause of the command come before the first 1.
    const std::chrono::duration<double, std::milli> gap = handed[11] - handed[10];
    EXPECT_GE(gap.count(), 5.9) << (signals ? "with signals arriving" : "");
  }
  unlink(name);
}

}  // namespace

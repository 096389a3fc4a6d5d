// The indexed ports over the network back end, against the simulator: the lines an open
// leaves, transfer through the loop-back plug, and one client per device.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "simulator.h"
#include "volmik.h"

namespace volmik {
namespace {

// Members are built before the constructor body and destroyed after the destructor body. So the
// simulator can already give its port map when the variable is set, and it still runs while the
// ports are closed.
class IndexedNetworkPort : public ::testing::Test {
 protected:
  IndexedNetworkPort() { setenv("VOLMIK_PORTS", sim_.port_map().c_str(), 1); }
  ~IndexedNetworkPort() override {
    CLOSECOM();
    // Closes all eight indexes, whichever a test used, since an open port would otherwise carry
    // over into the next test.
    for (int32_t i = 0; i < 8; ++i) IX_CLOSECOM(i);
    unsetenv("VOLMIK_PORTS");
  }
  // Picks one device's DTR and RTS changes out of the trace and keeps their order, which the open
  // test relies on.
  std::vector<sim::TraceEvent> lines(const std::string& device) const {
    std::vector<sim::TraceEvent> out;
    for (const auto& e : sim_.trace()) {
      if (e.device == device && (e.event == "dtr" || e.event == "rts")) out.push_back(e);
    }
    return out;
  }

  sim::Simulator sim_{{"COM1", "loopback"}, {"COM2", "silent"}, {"COM3", "loopback"}};
};

TEST_F(IndexedNetworkPort, OpenLeavesRtsOffThenDtrOnAndTheSinglePortAlone) {
  ASSERT_EQ(OPENCOM("COM3:9600,N,8,1"), 1);
  const int32_t single = GETCOM();
  SETHARD(0);
  const int32_t h = IX_OPENCOM(0, "COM1:9600,N,8,1");
  ASSERT_NE(h, 0);
  EXPECT_NE(h, single);
  EXPECT_EQ(GETCOM(), single);
  auto events = lines("COM1");
  // Just the last two changes are compared, so earlier ones are allowed. The assertion also keeps
  // size() - 2 from wrapping around.
  ASSERT_GE(events.size(), 2u);
  const auto& rts = events[events.size() - 2];
  const auto& dtr = events.back();
  EXPECT_EQ(rts.event, "rts");
  EXPECT_EQ(rts.value, 0);
  EXPECT_EQ(dtr.event, "dtr");
  EXPECT_EQ(dtr.value, 1);
  // The plug ties DTR to DSR and DCD, RTS to CTS and RI.
  EXPECT_EQ(IX_DSR(0), 1);
  EXPECT_EQ(IX_DCD(0), 1);
  EXPECT_EQ(IX_CTS(0), 0);
  IX_RTS(0, 1);
  IX_DTR(0, 0);
  EXPECT_EQ(IX_CTS(0), 1);
  EXPECT_EQ(IX_RI(0), 1);
  EXPECT_EQ(IX_DSR(0), 0);
  EXPECT_EQ(DSR(), 1) << "the single port's lines are its own";
}

TEST_F(IndexedNetworkPort, BytesComeBackThroughThePlugAndASecondClientIsRefused) {
  ASSERT_NE(IX_OPENCOM(6, "COM1:9600,N,8,1"), 0);
  EXPECT_EQ(IX_OPENCOM(7, "COM1:9600,N,8,1"), 0);
  EXPECT_EQ(OPENCOM("COM1:9600,N,8,1"), 0);
  EXPECT_EQ(IX_SENDBYTE(6, 'q'), 1);
  EXPECT_EQ(IX_READBYTE(6), 'q');
  // The length is set to the three bytes sent, because a read that waits for more than come back
  // gives "Fehler".
  EXPECT_EQ(IX_SENDSTRING(6, "abc"), 3);
  IX_STRLENGTH(6, 3);
  char buffer[16] = "..........";
  IX_STRREAD(6, buffer);
  EXPECT_STREQ(buffer, "abc");
  // The length outlives the port at its index, so the default goes back for later tests.
  IX_STRLENGTH(6, 14);
}

TEST_F(IndexedNetworkPort, ASilentDeviceGivesFehlerWithinTheTimeout) {
  ASSERT_NE(IX_OPENCOM(2, "COM2:9600,N,8,1"), 0);
  EXPECT_EQ(IX_TIMEOUT(2, 20), 30);
  // The text must not be empty, since IX_STRREAD leaves an empty one alone. The dots also show
  // that "Fehler" was really written.
  char buffer[16] = "..........";
  const auto start = std::chrono::steady_clock::now();
  IX_STRREAD(2, buffer);
  EXPECT_STREQ(buffer, "Fehler");
  // A loose bound: it shows that the read gives up, not exactly when.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // Puts the default of 30 back and gets the 20 set above as the former value.
  EXPECT_EQ(IX_TIMEOUT(2, 30), 20);
}

}  // namespace
}  // namespace volmik

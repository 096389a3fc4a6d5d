// The surface's own routines beside the exports they stand for, against the fake device.
#include "routines.h"

#include <gtest/gtest.h>

#include "platform/serial/device.h"
#include "support/fake_device.h"
#include "volmik.h"

namespace volmik::ext {
namespace {

namespace p = volmik::platform;

TEST(ReadInputs, GivesWhatTheFourExportsReadInOneLook) {
  testing::FakePorts ports;
  auto dev = ports.add("COM1");
  ASSERT_EQ(OPENCOM("COM1:9600,N,8,1"), 1);
  for (uint32_t status : {0u, p::kStatusDsr, p::kStatusCts, p::kStatusRlsd, p::kStatusRing,
                          0xFFFFFFFFu, ~p::kStatusDsr, p::kStatusDsr | p::kStatusRing}) {
    dev->status = status;
    const InputLines in = read_inputs(GETCOM());
    EXPECT_EQ(in.dsr, DSR() == 1) << status;
    EXPECT_EQ(in.cts, CTS() == 1) << status;
    EXPECT_EQ(in.dcd, DCD() == 1) << status;
    EXPECT_EQ(in.ri, RI() == 1) << status;
  }
  dev->status = 0xFF;
  dev->status_fails = true;  // as on a pseudo-terminal: all off, as the exports read them
  const InputLines in = read_inputs(GETCOM());
  EXPECT_FALSE(in.dsr || in.cts || in.dcd || in.ri);
  const InputLines none = read_inputs(0);  // not a port
  EXPECT_FALSE(none.dsr || none.cts || none.dcd || none.ri);
  CLOSECOM();
}

}  // namespace
}  // namespace volmik::ext

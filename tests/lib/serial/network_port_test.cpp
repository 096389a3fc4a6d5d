// The single port's lines and transfer over the network back end, against the simulator's
// loop-back plug and silent device; the trace shows what reached the line and when.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <thread>

#include "simulator.h"
#include "state.h"
#include "volmik.h"

namespace volmik {
namespace {

using sim::TraceEvent;
using std::chrono::milliseconds;

class NetworkPort : public ::testing::Test {
 protected:
  NetworkPort() { setenv("VOLMIK_PORTS", sim_.port_map().c_str(), 1); }
  ~NetworkPort() override {
    CLOSECOM();
    unsetenv("VOLMIK_PORTS");
  }

  // The events of one kind on device, in order.
  std::vector<TraceEvent> events(const std::string& device, const std::string& kind) const {
    std::vector<TraceEvent> out;
    for (const auto& e : sim_.trace()) {
      if (e.device == device && e.event == kind) out.push_back(e);
    }
    return out;
  }
  bool wait_for_events(const std::string& device, const std::string& kind, size_t n) const {
    return sim_.wait_for(
        [&](const std::vector<TraceEvent>& trace) {
          size_t k = 0;
          for (const auto& e : trace) k += e.device == device && e.event == kind;
          return k >= n;
        },
        milliseconds(2000));
  }

  sim::Simulator sim_{{"COM1", "loopback"}, {"COM2", "silent"}};
};

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

TEST_F(NetworkPort, InputsFollowTheOutputsAsSoonAsTheCallReturns) {
  ASSERT_EQ(OPENCOM("COM1:9600,N,8,1"), 1);
  EXPECT_NE(GETCOM(), 0);
  // Open leaves DTR on and RTS off: the plug ties DTR to DSR and DCD, RTS to CTS and RI.
  EXPECT_EQ(DSR(), 1);
  EXPECT_EQ(DCD(), 1);
  EXPECT_EQ(CTS(), 0);
  EXPECT_EQ(RI(), 0);
  auto rts = events("COM1", "rts"), dtr = events("COM1", "dtr");
  ASSERT_FALSE(rts.empty());
  ASSERT_FALSE(dtr.empty());
  EXPECT_EQ(rts.back().value, 0);
  EXPECT_EQ(dtr.back().value, 1);
  EXPECT_LE(rts.back().time_us, dtr.back().time_us);

  struct Step {
    int dtr, rts;
    int dsr, cts;
  } steps[] = {{0, 1, 0, 1}, {2, 0, 1, 0}, {0, -1, 0, 1}, {-1, 0, 1, 0}, {0, 0, 0, 0}};
  for (const auto& s : steps) {
    DTR(s.dtr);
    RTS(s.rts);
    EXPECT_EQ(DSR(), s.dsr) << "DTR " << s.dtr;
    EXPECT_EQ(DCD(), s.dsr) << "DTR " << s.dtr;
    EXPECT_EQ(CTS(), s.cts) << "RTS " << s.rts;
    EXPECT_EQ(RI(), s.cts) << "RTS " << s.rts;
  }
}

TEST_F(NetworkPort, TxdHoldsBreakUntilReleased) {
  ASSERT_EQ(OPENCOM("COM1:9600,N,8,1"), 1);
  TXD(1);
  std::this_thread::sleep_for(milliseconds(50));
  auto on = events("COM1", "break");
  ASSERT_EQ(on.size(), 1u);
  EXPECT_EQ(on[0].value, 1);
  TXD(0);
  auto both = events("COM1", "break");
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1].value, 0);
  EXPECT_GE(both[1].time_us - both[0].time_us, 45000u);
}

TEST_F(NetworkPort, SendbyteSendsTheLowByteAndPausesAfterEach) {
  ASSERT_EQ(OPENCOM("COM1:19200,N,8,2"), 1);
  EXPECT_EQ(SENDBYTE(321), 1);
  EXPECT_EQ(READBYTE(), 65);
  ASSERT_TRUE(wait_for_events("COM1", "host_byte", 1));
  EXPECT_EQ(events("COM1", "host_byte")[0].value, 65);
  // At least the 2 ms pause between bytes on the line, with a little slack. The trace times
  // are taken by the simulator's thread: on a loaded machine it may take a byte in late,
  // which lengthens one gap and shortens the next (down to one frame, 0.57 ms, when the next
  // byte queues behind it). So the typical gap of a run of bytes is what must not fall
  // below the pause; a pause too short or missing shows in every gap of every run.
  std::string gaps;
  bool spaced = false;
  for (int attempt = 0; attempt < 5 && !spaced; ++attempt) {
    sim_.clear_trace();
    const int bytes[] = {0, 255, 1, 254, 2, 253, 3, 252, 4, 251, 5};
    for (int b : bytes) EXPECT_EQ(SENDBYTE(b), 1);
    ASSERT_TRUE(wait_for_events("COM1", "host_byte", std::size(bytes)));
    auto sent = events("COM1", "host_byte");
    ASSERT_EQ(sent.size(), std::size(bytes));
    EXPECT_EQ(sent[1].value, 255);
    std::vector<uint64_t> gap;
    gaps += "\n";
    for (size_t i = 1; i < sent.size(); ++i) {
      gap.push_back(sent[i].time_us - sent[i - 1].time_us);
      gaps += " " + std::to_string(gap.back());
    }
    std::nth_element(gap.begin(), gap.begin() + gap.size() / 2, gap.end());
    spaced = gap[gap.size() / 2] >= 1900;
  }
  EXPECT_TRUE(spaced) << "gaps in us:" << gaps;
}

TEST_F(NetworkPort, ReadTimeoutsOnASilentDevice) {
  ASSERT_EQ(OPENCOM("COM2:9600,N,8,1"), 1);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(READBYTE(), -1);
  double open_wait = ms_since(t0);
  EXPECT_GE(open_wait, 200.0);  // 210 ms for one byte after an open
  EXPECT_LT(open_wait, 1000.0);
  TIMEOUT(50);
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(READBYTE(), -1);
  double short_wait = ms_since(t0);
  EXPECT_GE(short_wait, 50.0);  // 51 ms
  EXPECT_LT(short_wait, 500.0);
}

TEST_F(NetworkPort, StrreadWithTooFewBytesGivesFehler) {
  ASSERT_EQ(OPENCOM("COM1:9600,N,8,1"), 1);
  ASSERT_EQ(STRLENGTH(14), 14);
  EXPECT_EQ(SENDSTRING("abc"), 3);
  char buffer[32] = "xxxxxxxxxxxxxxxxxxxx";
  STRREAD(buffer);
  EXPECT_STREQ(buffer, "Fehler");
}

TEST_F(NetworkPort, TheHandshakeAskedForReachesTheServer) {
  ASSERT_EQ(OPENCOM("com1:9600,n,8,1,x"), 1);  // either case, as Windows device names
  ASSERT_EQ(OPENCOM("COM1: baud=9600 parity=N data=8 stop=1 octs=on"), 1);
  ASSERT_EQ(OPENCOM("COM1:9600,N,8,1"), 1);  // each open starts afresh: nothing to change
  ASSERT_TRUE(wait_for_events("COM1", "flow", 4));
  std::vector<int> values;
  for (const auto& e : events("COM1", "flow")) values.push_back(e.value);
  // Outbound, then inbound: XON/XOFF (2, 15), then hardware (3, 16).
  EXPECT_EQ(values, (std::vector<int>{2, 15, 3, 16}));
}

// A text of n bytes from 1 to 255 (no terminator inside), 255 included for the doubling.
std::string pattern(size_t n, size_t from = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(1 + (from + i) % 255);
  return s;
}

// Reads back n bytes in pieces; what came.
std::string read_back(size_t n) {
  std::string got;
  while (got.size() < n) {
    std::string piece(std::min<size_t>(65536, n - got.size()), 'x');
    int32_t k = READSTRING(piece.data());
    if (k <= 0) break;
    got.append(piece, 0, static_cast<size_t>(k));
  }
  return got;
}

// One SENDSTRING much larger than what either side buffers: the echo is taken in while the
// write waits, so the simulator keeps reading and the write finishes.
TEST_F(NetworkPort, ALargeWriteToTheLoopbackFinishes) {
  ASSERT_EQ(OPENCOM("COM1:4000000,N,8,1"), 1);
  std::string text = pattern(3 << 20);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(SENDSTRING(text.c_str()), static_cast<int32_t>(text.size()));
  EXPECT_LT(ms_since(t0), 60000.0);
  TIMEOUT(2000);
  EXPECT_TRUE(read_back(text.size()) == text) << "every byte back, in order";
}

// Data the reader leaves unread for a while stays in TCP's flow control: none of it is lost.
TEST_F(NetworkPort, DataBeyondTheReadersBoundIsKeptUntilRead) {
  ASSERT_EQ(OPENCOM("COM1:4000000,N,8,1"), 1);
  const size_t piece = 64 * 1024, total = 2 << 20;
  // Each piece goes when the line has carried the one before (10 bits a byte), so that each
  // write finds the echo of the earlier ones waiting.
  auto line_time = milliseconds(piece * 10 / 4000);
  for (size_t at = 0; at < total; at += piece) {
    ASSERT_EQ(SENDSTRING(pattern(piece, at).c_str()), static_cast<int32_t>(piece));
    std::this_thread::sleep_for(line_time);
  }
  std::this_thread::sleep_for(milliseconds(500));
  TIMEOUT(2000);
  std::string got = read_back(total);
  EXPECT_EQ(got.size(), total);
  EXPECT_TRUE(got == pattern(total)) << "every byte back, in order";
  EXPECT_EQ(CLEARERROR(), 1);
}

TEST(NetworkPortGone, AStoppedServerRefusesTimeoutAndErrorClearing) {
  auto sim = std::make_unique<sim::Simulator>(
      std::initializer_list<std::pair<std::string, std::string>>{{"COM1", "loopback"}});
  setenv("VOLMIK_PORTS", sim->port_map().c_str(), 1);
  g.READTIME = 30;
  ASSERT_EQ(OPENCOM("COM1:9600,N,8,1"), 1);
  EXPECT_EQ(CLEARERROR(), 1);
  sim.reset();
  EXPECT_EQ(TIMEOUT(50), -1);
  EXPECT_EQ(g.READTIME, 30);
  EXPECT_EQ(CLEARERROR(), 0);
  CLOSECOM();
  unsetenv("VOLMIK_PORTS");
}

}  // namespace
}  // namespace volmik

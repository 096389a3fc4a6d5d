// The RFC 2217 server spoken to byte by byte: negotiation, settings, control lines and their
// notifications, purges, one client per device, violations, and the pace of the line.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "protocol/rfc2217_protocol.h"
#include "raw_client.h"
#include "simulator.h"

namespace volmik::sim {
namespace {

using testing::RawClient;
using telnet_kind = protocol::telnet::Event::Kind;
using namespace std::chrono_literals;
namespace telnet = protocol::telnet;

using namespace protocol::rfc2217;
// Checks the simulator's server over a TCP connection from two sides: what the client received, in
// order, and what the simulator noted in its trace. A typical test starts a Served, sends commands
// with ask(), which returns once the answer is in, and then reads the trace through events_of. The
// trace fills while the test runs, so a check on it first waits, mostly with count_of, until the
// events it needs are there. Server codes are the client's plus 100, so a modem state notification
// is 107 and a control acknowledgement 105.
constexpr uint8_t kModemNote = kServerOffset + kNotifyModemstate;
constexpr uint8_t kControlAck = kServerOffset + kSetControl;

// Keeps trace order and counts only events of this name, so settings[3] below is the fourth
// settings change whatever was traced in between.
std::vector<TraceEvent> events_of(const Simulator& sim, const std::string& event) {
  std::vector<TraceEvent> out;
  for (auto& e : sim.trace())
    if (e.event == event) out.push_back(e);
  return out;
}

// Builds a predicate for wait_for that holds once at least n such events exist, on whichever
// device. The name is captured by value because the predicate outlives this call. More than n
// satisfies it too, so tests that need an exact number compare the size afterwards.
auto count_of(const std::string& event, size_t n) {
  return [event, n](const std::vector<TraceEvent>& t) {
    return static_cast<size_t>(std::count_if(
               t.begin(), t.end(), [&](const TraceEvent& e) { return e.event == event; })) >= n;
  };
}

// A connected, negotiated client of the device COM1 of a fresh simulator.
struct Served {
  // The client's initializer asks sim for its port, so sim has to be built first. ASSERT_TRUE
  // returns from its function and cannot be used in a constructor, so a failed negotiation is
  // recorded but the test goes on.
  explicit Served(const std::string& setup) : sim({{"COM1", setup}}), client(sim.tcp_port("COM1")) {
    EXPECT_TRUE(client.negotiate());
  }
  // Must stay declared above client: members are built in this order and destroyed in reverse, so
  // the client hangs up while the simulator still exists.
  Simulator sim;
  RawClient client;
};

TEST(Server, AnswersNegotiationAndRefusesEcho) {
  Simulator sim({{"COM1", "silent"}});
  RawClient c(sim.tcp_port("COM1"));
  ASSERT_TRUE(c.negotiate());
  // DO ECHO has to draw WONT ECHO, and WILL ECHO has to draw DONT ECHO; both refusals are in the
  // list below.
  c.send_raw({telnet::IAC, telnet::DO, telnet::kOptionEcho, telnet::IAC, telnet::WILL,
              telnet::kOptionEcho, telnet::IAC, telnet::DO, telnet::kOptionComPort});
  // The predicate searches everything received so far, so answers that came in during negotiate()
  // count and their order does not matter. The inner lambda copies k and opt, which are gone by
  // the time wait() calls it.
  auto has = [](telnet_kind k, uint8_t opt) {
    return [=](const std::vector<testing::Received>& r) {
      return std::any_of(r.begin(), r.end(), [&](const testing::Received& x) {
        return x.event.kind == k && x.event.option == opt;
      });
    };
  };
  for (auto [kind, option] : {std::pair{telnet_kind::Do, telnet::kOptionComPort},
                              {telnet_kind::Will, telnet::kOptionComPort},
                              {telnet_kind::Do, telnet::kOptionBinary},
                              {telnet_kind::Will, telnet::kOptionBinary},
                              {telnet_kind::Do, telnet::kOptionSuppressGoAhead},
                              {telnet_kind::Will, telnet::kOptionSuppressGoAhead},
                              {telnet_kind::Wont, telnet::kOptionEcho},
                              {telnet_kind::Dont, telnet::kOptionEcho}})
    EXPECT_TRUE(c.wait(has(kind, option))) << int(kind) << " " << int(option);
  // Succeeds only by running into the time limit. The 100 ms also give a surplus notification time
  // to arrive before the modem states are compared.
  EXPECT_FALSE(c.wait(has(telnet_kind::Will, telnet::kOptionEcho), 100ms));
  // Agreement right after negotiation reports the inputs once.
  EXPECT_EQ(c.modem_states(), std::vector<uint8_t>{0});
  // Command 0 with an empty value asks for the server's signature text.
  auto sig = c.ask(0, {});
  ASSERT_TRUE(sig);
  EXPECT_EQ(std::string(sig->begin(), sig->end()), "volmik-sim");
}

// All rows run on one connection, so each answer depends on the rows before it: the baud rate
// query gives 9600 at first and 19200 once that rate has been set.
TEST(Server, SettingsAreAcknowledgedWithTheValueInEffect) {
  struct Case {
    uint8_t code;
    std::vector<uint8_t> value, answer;
    // True where the row has to add one "settings" event to the trace; queries, refused values and
    // the line state mask add none.
    bool applied;
  };
  // Value 0 asks for the setting in effect. Parity 3 is even; stop size 2 is two bits and 3 is one
  // and a half, as the trace checks below confirm.
  const Case cases[] = {
      {kSetBaudrate, baud_value(0), baud_value(9600), false},  // a query
      {kSetBaudrate, baud_value(19200), baud_value(19200), true},
      {kSetBaudrate, baud_value(0), baud_value(19200), false},
      {kSetDatasize, {0}, {8}, false},
      {kSetDatasize, {7}, {7}, true},
      {kSetDatasize, {9}, {7}, false},  // a size no line has: the old one stays
      {kSetParity, {3}, {3}, true},
      {kSetParity, {0}, {3}, false},
      {kSetParity, {6}, {3}, false},
      {kSetStopsize, {3}, {3}, true},
      {kSetStopsize, {2}, {2}, true},
      {kSetStopsize, {0}, {2}, false},
      {kSetLinestateMask, {0x10}, {0x10}, false},
  };
  Served s("silent");
  size_t applied = 0;
  for (const auto& c : cases) {
    auto got = s.client.ask(c.code, c.value);
    ASSERT_TRUE(got) << int(c.code);
    EXPECT_EQ(*got, c.answer) << int(c.code);
    applied += c.applied;
  }
  // Waits for the five applied rows; the size check after it then rules out an event for a query
  // or a refused value.
  ASSERT_TRUE(s.sim.wait_for(count_of("settings", applied), 1s));
  auto settings = events_of(s.sim, "settings");
  ASSERT_EQ(settings.size(), applied);
  using protocol::LineSettings, protocol::Parity, protocol::StopBits;
  EXPECT_EQ(settings.back().settings, (LineSettings{19200, Parity::Even, 7, StopBits::Two}));
  // Index 3 is the fourth applied row, stop size 3, traced before the last row replaced it with
  // two stop bits. Each event carries the whole line setting, not just the part that changed.
  EXPECT_EQ(settings[3].settings, (LineSettings{19200, Parity::Even, 7, StopBits::OnePointFive}));
  // Cut from "baud" on, because the time at the start of the line differs from run to run.
  EXPECT_EQ(to_json(settings[3]).substr(to_json(settings[3]).find("\"baud\"")),
            "\"baud\":19200,\"data\":7,\"parity\":\"E\",\"stop\":\"1.5\"}");
}

TEST(Server, ControlValuesAndQueries) {
  struct Case {
    uint8_t value, answer;
  };
  // Rows build on each other. 7, 10, 4, 0 and 13 are queries for DTR, RTS, break and the two flow
  // directions, and are answered with the code of the present state: 7 gives 9 while DTR is off
  // and 8 after it was switched on. 18 changes nothing and is answered with the flow setting in
  // effect, 2.
  const Case cases[] = {{7, 9}, {10, 12}, {4, 6},   {8, 8},   {7, 8},   {11, 11}, {10, 11}, {5, 5},
                        {4, 5}, {6, 6},   {9, 9},   {7, 9},   {12, 12}, {0, 1},   {1, 1},   {3, 3},
                        {0, 3}, {2, 2},   {13, 14}, {16, 16}, {13, 16}, {14, 14}, {18, 2},  {1, 1}};
  Served s("silent");
  for (const auto& c : cases) {
    auto got = s.client.ask(kSetControl, {c.value});
    ASSERT_TRUE(got) << int(c.value);
    EXPECT_EQ(*got, std::vector<uint8_t>{c.answer}) << int(c.value);
  }
  // Every switch is traced, a query is not.
  s.client.ask(kSetControl, {9});
  // The three are 8, 9 and the 9 just sent. As that one comes last, its event means everything
  // before it has been traced as well.
  ASSERT_TRUE(s.sim.wait_for(count_of("dtr", 3), 1s));
  std::vector<std::pair<std::string, int>> lines;
  for (auto& e : s.sim.trace())
    if (e.event == "dtr" || e.event == "rts" || e.event == "break" || e.event == "flow")
      lines.push_back({e.event, e.value});
  // A handshake is traced when it changes.
  EXPECT_EQ(lines, (std::vector<std::pair<std::string, int>>{{"dtr", 1},
                                                             {"rts", 1},
                                                             {"break", 1},
                                                             {"break", 0},
                                                             {"dtr", 0},
                                                             {"rts", 0},
                                                             {"flow", 3},
                                                             {"flow", 2},
                                                             {"flow", 16},
                                                             {"flow", 14},
                                                             {"flow", 1},
                                                             {"dtr", 0}}));
}

// The notification a control change causes comes before its acknowledgement, and holds the
// new state, the delta bits and nothing the mask hides.
TEST(Server, LoopbackNotifiesBeforeAcknowledging) {
  struct Step {
    uint8_t control;
    // Empty when the step must not cause a notification.
    std::optional<uint8_t> notified;
  };
  // The high four bits are the inputs (0x80 DCD, 0x40 RI, 0x20 DSR, 0x10 CTS), the low four what
  // changed since the last report. RI has a change bit only for its trailing edge, so RTS on gives
  // 0x01 and RTS off 0x05. The last step, DTR off, leaves all inputs off with DSR and DCD changed:
  // 0x0A.
  const Step steps[] = {
      {8, 0xA0 | 0x0A},   // DTR on: DSR and DCD on, both changed
      {11, 0xF0 | 0x01},  // RTS on: CTS and RI on, CTS changed
      {8, std::nullopt},  // DTR on again: nothing changed
      {12, 0xA0 | 0x05},  // RTS off: CTS changed, RI trailing edge
      {9, 0x0A},
  };
  Served s("loopback");
  for (const auto& step : steps) {
    // Negotiation has already brought one notification, so each step compares against the count
    // before it.
    size_t before = s.client.positions(kModemNote).size();
    ASSERT_TRUE(s.client.ask(kSetControl, {step.control}));
    auto notes = s.client.positions(kModemNote);
    auto acks = s.client.positions(kControlAck);
    if (!step.notified) {
      // No further waiting is needed: a notification would have come ahead of the acknowledgement
      // that ask() has just received.
      EXPECT_EQ(notes.size(), before) << int(step.control);
      continue;
    }
    ASSERT_EQ(notes.size(), before + 1) << int(step.control);
    EXPECT_LT(notes.back(), acks.back());
    EXPECT_EQ(s.client.modem_states().back(), *step.notified) << int(step.control);
  }
}

TEST(Server, ModemStateMaskFiltersNotifications) {
  Served s("loopback");
  // Puts DCD on too, so that the new mask has an active input to hide.
  ASSERT_TRUE(s.client.ask(kSetControl, {8}));  // DSR and DCD on
  size_t before = s.client.positions(kModemNote).size();
  auto ack = s.client.ask(kSetModemstateMask, {0x22});  // DSR and its delta only
  ASSERT_TRUE(ack);
  EXPECT_EQ(*ack, std::vector<uint8_t>{0x22});
  auto notes = s.client.positions(kModemNote);
  ASSERT_EQ(notes.size(), before + 1);  // the state under the new mask, before the ack
  // 111 is the acknowledgement of the mask command, 11 plus 100.
  EXPECT_LT(notes.back(), s.client.positions(111).back());
  // Unmasked this would be 0xA0, DSR and DCD on with no change bits; the mask 0x22 leaves 0x20.
  EXPECT_EQ(s.client.modem_states().back(), 0x20);
  ASSERT_TRUE(s.client.ask(kSetControl, {11}));  // CTS and RI: hidden
  EXPECT_EQ(s.client.positions(kModemNote).size(), before + 1);
  ASSERT_TRUE(s.client.ask(kSetControl, {9}));
  // DTR off drops DSR and DCD together, 0x0A; only DSR's change bit passes the mask.
  EXPECT_EQ(s.client.modem_states().back(), 0x02);
  // Asked for the state, the server reports it.
  s.client.command(kNotifyModemstate, {});
  // The reply to this request is itself a notification, so the test waits for the count: one for
  // the mask, one for DTR off, one for the request.
  ASSERT_TRUE(
      s.client.wait([&](auto&) { return s.client.positions(kModemNote).size() == before + 3; }));
  // DSR's change was reported in the notification before and is not repeated.
  EXPECT_EQ(s.client.modem_states().back(), 0x00);
}

TEST(Server, LoopbackEchoesEveryByteAndHoldsBackDuringBreak) {
  Served s("loopback");
  std::vector<uint8_t> all(256);
  // Runs from 255 down to 0, so the very first byte is 0xFF, the telnet IAC, which has to be
  // doubled on the wire and come back as one byte.
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(255 - i);
  // At 10 bits a byte the 256 bytes take about 22 ms here, against 267 ms at the initial 9600.
  ASSERT_TRUE(s.client.ask(kSetBaudrate, baud_value(115200)));
  s.client.send_data(all);
  ASSERT_TRUE(s.client.wait([&](auto&) { return s.client.data().size() >= 256; }));
  EXPECT_EQ(s.client.data(), all);

  ASSERT_TRUE(s.client.ask(kSetControl, {5}));
  s.client.send_data({1, 2, 3});
  // 256 bytes from before and 3 now. Break may end only after those three have crossed the line,
  // or they could still be echoed.
  ASSERT_TRUE(s.sim.wait_for(count_of("host_byte", 259), 1s));
  ASSERT_TRUE(s.client.ask(kSetControl, {6}));
  s.client.send_data({4});
  // One byte more than the 256 is the 4 alone: what was sent during the break is lost, not
  // delayed.
  ASSERT_TRUE(s.client.wait([&](auto&) { return s.client.data().size() >= 257; }));
  EXPECT_FALSE(s.client.wait([&](auto&) { return s.client.data().size() > 257; }, 50ms));
  EXPECT_EQ(s.client.data().back(), 4);
}

TEST(Server, SilentSendsNothingAndKeepsItsInputsOff) {
  Served s("silent");
  // DTR, RTS and break all on; on the loop-back plug the first two would move the inputs.
  for (uint8_t v : {8, 11, 5}) ASSERT_TRUE(s.client.ask(kSetControl, {v}));
  s.client.send_data({0x41, 0x42});
  // Both bytes must have reached the device first, otherwise the quiet that follows would prove
  // nothing.
  ASSERT_TRUE(s.sim.wait_for(count_of("host_byte", 2), 1s));
  EXPECT_FALSE(s.client.wait([&](auto&) { return !s.client.data().empty(); }, 100ms));
  // The single zero is the report made at negotiation; the switches above added none.
  EXPECT_EQ(s.client.modem_states(), std::vector<uint8_t>{0});
}

// Bytes travel one frame apart: start bit, data bits, parity and stop bits at the baud rate.
TEST(Server, PacesBytesByTheFrame) {
  struct Case {
    uint32_t baud;
    // Parity and stop size are given in the protocol's codes, not as numbers of bits.
    uint8_t data, parity, stop;
    double frame_us;
  };
  // Frame lengths in bits: 1+8+1 = 10, 1+8+2 = 11, and 1+7+1+1.5 = 10.5 with even parity, which at
  // 2400 baud makes 4375 us a byte.
  const Case cases[] = {
      {9600, 8, 1, 1, 1e6 * 10 / 9600},
      {19200, 8, 1, 2, 1e6 * 11 / 19200},
      {2400, 7, 3, 3, 1e6 * 10.5 / 2400},
  };
  for (const auto& c : cases) {
    // A new simulator for each case, so the event counts start from zero.
    Served s("loopback");
    for (auto [code, value] : {std::pair{kSetBaudrate, baud_value(c.baud)},
                               {kSetDatasize, {c.data}},
                               {kSetParity, {c.parity}},
                               {kSetStopsize, {c.stop}}})
      ASSERT_TRUE(s.client.ask(code, value));
    constexpr size_t n = 12;
    auto sent = std::chrono::steady_clock::now();
    s.client.send_data(std::vector<uint8_t>(n, 0x55));
    ASSERT_TRUE(s.client.wait([&](auto&) { return s.client.data().size() == n; }, 5s));
    auto hosts = events_of(s.sim, "host_byte");
    auto devices = events_of(s.sim, "device_byte");
    ASSERT_EQ(hosts.size(), n);
    ASSERT_EQ(devices.size(), n);
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(devices[i].time_us, hosts[i].time_us) << "the plug adds no second frame";
      // The first byte has no predecessor to measure from.
      if (i == 0) continue;
      double gap = double(hosts[i].time_us) - double(hosts[i - 1].time_us);
      // The trace times are held to 2 us, far closer than arrival times at the client could be.
      EXPECT_NEAR(gap, c.frame_us, 2) << c.baud << " byte " << i;
    }
    // And the bytes really take that long to come back.
    auto last = s.client.received().back().at;
    double took_us = std::chrono::duration<double, std::micro>(last - sent).count();
    // For the slowest case 12 frames are 52.5 ms, so at least 49.9 ms must pass. The upper limit
    // adds half a second for a busy machine.
    EXPECT_GE(took_us, c.frame_us * n * 0.95) << c.baud;
    EXPECT_LT(took_us, c.frame_us * n + 500'000) << c.baud;
  }
}

// An interface answers once its request is in: the answer takes a frame of its own, unlike
// the plug's echo, which travels along with the host's byte.
TEST(Server, AnAnswerTakesAFrameOfItsOwn) {
  Served s("sios");
  for (auto [code, value] : {std::pair{kSetBaudrate, baud_value(19200)},
                             {kSetDatasize, {8}},
                             {kSetParity, {1}},
                             {kSetStopsize, {2}}})
    ASSERT_TRUE(s.client.ask(code, value));
  // One request byte and one answer byte, so exactly one event of each kind is expected.
  s.client.send_data({1});  // who is there
  ASSERT_TRUE(s.client.wait([&](auto&) { return s.client.data().size() == 1; }, 5s));
  auto hosts = events_of(s.sim, "host_byte");
  auto devices = events_of(s.sim, "device_byte");
  ASSERT_EQ(hosts.size(), 1u);
  ASSERT_EQ(devices.size(), 1u);
  // Eight data bits, no parity and two stop bits make 11 bits, about 573 us at 19200 baud.
  EXPECT_NEAR(double(devices[0].time_us) - double(hosts[0].time_us), 1e6 * 11 / 19200, 2);
}

TEST(Server, PurgeDropsWhatIsStillOnTheLine) {
  Served s("loopback");
  ASSERT_TRUE(s.client.ask(kSetBaudrate, baud_value(300)));  // 33 ms a byte
  s.client.send_data(std::vector<uint8_t>(20, 0x41));
  // Makes sure the purge meets a transfer under way: after the first byte, 19 more would need over
  // 600 ms.
  ASSERT_TRUE(s.sim.wait_for(count_of("host_byte", 1), 1s));
  auto ack = s.client.ask(kPurgeData, {1});
  ASSERT_TRUE(ack);
  EXPECT_EQ(*ack, std::vector<uint8_t>{1});
  std::this_thread::sleep_for(150ms);
  EXPECT_LT(events_of(s.sim, "host_byte").size(), 8u);
  auto purges = events_of(s.sim, "purge");
  ASSERT_EQ(purges.size(), 1u);
  EXPECT_EQ(purges[0].value, 1);
}

// A second client is turned away; the first goes on, and after it leaves the next client finds
// the line as new.
TEST(Server, OneClientAtATimeEachWithAFreshLine) {
  Simulator sim({{"COM1", "loopback"}, {"COM2", "silent"}});
  {
    RawClient first(sim.tcp_port("COM1"));
    ASSERT_TRUE(first.negotiate());
    RawClient second(sim.tcp_port("COM1"));
    EXPECT_TRUE(second.closed_by_peer());
    // DTR and the baud rate are moved away from their initial values so that anything left over
    // would show in the next client's answers.
    ASSERT_TRUE(first.ask(kSetControl, {8}));
    ASSERT_TRUE(first.ask(kSetBaudrate, baud_value(1200)));
    first.send_data({7});
    ASSERT_TRUE(first.wait([&](auto&) { return first.data().size() == 1; }));
    RawClient other(sim.tcp_port("COM2"));  // another device is free
    EXPECT_TRUE(other.negotiate());
  }
  // The two are first and other, which both hang up at the end of the block.
  ASSERT_TRUE(sim.wait_for(count_of("disconnect", 2), 2s));
  RawClient next(sim.tcp_port("COM1"));
  ASSERT_TRUE(next.negotiate());
  // With DTR still on from the first client, the plug would report DSR and DCD here.
  EXPECT_EQ(next.modem_states(), std::vector<uint8_t>{0});
  // Queries for DTR, RTS and break, each answered with its "off" code; the settings after them
  // must be back at 9600 baud, 8 data bits, no parity and one stop bit.
  EXPECT_EQ(*next.ask(kSetControl, {7}), std::vector<uint8_t>{9});
  EXPECT_EQ(*next.ask(kSetControl, {10}), std::vector<uint8_t>{12});
  EXPECT_EQ(*next.ask(kSetControl, {4}), std::vector<uint8_t>{6});
  EXPECT_EQ(*next.ask(kSetBaudrate, baud_value(0)), baud_value(9600));
  EXPECT_EQ(*next.ask(kSetDatasize, {0}), std::vector<uint8_t>{8});
  EXPECT_EQ(*next.ask(kSetParity, {0}), std::vector<uint8_t>{1});
  EXPECT_EQ(*next.ask(kSetStopsize, {0}), std::vector<uint8_t>{1});
}

TEST(Server, AHostThatHangsUpIsFollowedAtOnceAndItsBytesStillArrive) {
  Simulator sim({{"COM1", "silent"}});
  for (int round = 0; round < 20; ++round) {
    {
      RawClient quick(sim.tcp_port("COM1"));
      ASSERT_TRUE(quick.negotiate()) << "round " << round;
      ASSERT_TRUE(quick.ask(kSetBaudrate, baud_value(1200)));  // 8.3 ms a byte: still on the line
      // Three bytes need 25 ms at this rate, and the client is destroyed right after handing them
      // over.
      quick.send_data({1, 2, 3});
    }  // hangs up with the bytes under way, and the next round reconnects at once
  }
  // 20 rounds of 3 bytes: none may be lost although their connection is gone.
  ASSERT_TRUE(sim.wait_for(count_of("host_byte", 60), 2s)) << events_of(sim, "host_byte").size();
  EXPECT_EQ(events_of(sim, "connect").size(), 20u);
}

TEST(Server, ViolationEndsOnlyThatConnection) {
  using V = std::vector<uint8_t>;
  // Opens a com-port (44) control command and never closes it; the 2000 filler bytes contain no
  // IAC that could end it.
  std::vector<uint8_t> endless = {telnet::IAC, telnet::SB, 44, 5};
  endless.resize(endless.size() + 2000, 8);
  const std::pair<const char*, V> cases[] = {
      {"endless subnegotiation", endless},
      {"baud rate of two bytes", {telnet::IAC, telnet::SB, 44, 1, 0, 1, telnet::IAC, telnet::SE}},
      {"empty com-port subnegotiation", {telnet::IAC, telnet::SB, 44, telnet::IAC, telnet::SE}},
      {"control without value", {telnet::IAC, telnet::SB, 44, 5, telnet::IAC, telnet::SE}},
      {"IAC then a stray byte inside a subnegotiation",
       {telnet::IAC, telnet::SB, 44, 5, telnet::IAC, 7}},
  };
  Simulator sim({{"COM1", "loopback"}, {"COM2", "loopback"}});
  // Stays connected through all the cases; its answered query after each one shows that the other
  // device's client was not disturbed.
  RawClient bystander(sim.tcp_port("COM2"));
  ASSERT_TRUE(bystander.negotiate());
  int ended = 0;
  for (const auto& [what, bytes] : cases) {
    ++ended;
    RawClient bad(sim.tcp_port("COM1"));
    ASSERT_TRUE(bad.negotiate()) << what;
    bad.send_raw(bytes);
    EXPECT_TRUE(bad.closed_by_peer()) << what;
    EXPECT_TRUE(bystander.ask(kSetControl, {7})) << what;
    // The device takes the next client (the server may still be closing the last one).
    ASSERT_TRUE(sim.wait_for(
        [&](const std::vector<TraceEvent>& t) {
          // Counts COM1 only and compares exactly, so each violation accounts for one disconnect.
          // The client bad is still in scope here, so it is not its destructor that ends the
          // connection.
          return std::count_if(t.begin(), t.end(), [](auto& e) {
                   return e.device == "COM1" && e.event == "disconnect";
                 }) == ended;
        },
        2s));
  }
  RawClient good(sim.tcp_port("COM1"));
  ASSERT_TRUE(good.negotiate());
  EXPECT_TRUE(good.ask(kSetControl, {8}));
}

TEST(Server, SquareWaveOnDsr) {
  Served s("squarewave,high=40,low=25");
  // The first edge is 40 ms after the connection: collect a few periods of notifications.
  ASSERT_TRUE(s.client.wait([&](auto&) { return s.client.positions(kModemNote).size() >= 9; }, 3s));
  // pos and states run in parallel: received()[pos[i]] is the event that carried states[i], which
  // gives each state its arrival time.
  auto pos = s.client.positions(kModemNote);
  auto states = s.client.modem_states();
  EXPECT_EQ(states[0], 0x20);  // on from the start, reported at agreement
  std::vector<double> on_ms, off_ms;
  for (size_t i = 1; i < states.size(); ++i) {
    bool now_on = states[i] & 0x20;
    EXPECT_EQ(states[i] & 0x02, 0x02) << "DSR changed";
    EXPECT_EQ(states[i] & 0xD0, 0) << "other inputs stay off";
    // 0xD0 covers DCD, RI and CTS.
    EXPECT_NE(now_on, bool(states[i - 1] & 0x20)) << "alternates";
    // The stretch before the first edge starts at the agreement, not at an edge, so it is no full
    // phase.
    if (i < 2) continue;
    // An interval belongs to the phase that has just ended: if DSR is on now, the time since the
    // last notification was an off phase.
    double ms = std::chrono::duration<double, std::milli>(s.client.received()[pos[i]].at -
                                                          s.client.received()[pos[i - 1]].at)
                    .count();
    (now_on ? off_ms : on_ms).push_back(ms);
  }
  auto mean = [](const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return sum / v.size();
  };
  ASSERT_FALSE(on_ms.empty());
  ASSERT_FALSE(off_ms.empty());
  EXPECT_NEAR(mean(on_ms), 40, 12);
  EXPECT_NEAR(mean(off_ms), 25, 12);
  // Measured from the first edge to the last, two edges a period. Nine notifications leave 7
  // intervals, or 3.5 periods. Spreading the arrival jitter over all of them allows a closer limit
  // than for the single phases.
  double period = std::chrono::duration<double, std::milli>(s.client.received()[pos.back()].at -
                                                            s.client.received()[pos[1]].at)
                      .count() /
                  ((pos.size() - 2) / 2.0);
  EXPECT_NEAR(period, 65, 8);
}

}  // namespace
}  // namespace volmik::sim

// The client's side of the Com Port option without a network: what it answers, what it keeps.
#include "protocol/rfc2217_client.h"

#include <gtest/gtest.h>

namespace volmik::protocol::rfc2217 {
namespace {

using Bytes = std::vector<uint8_t>;
using telnet::DO;
using telnet::DONT;
using telnet::IAC;
using telnet::SB;
using telnet::SE;
using telnet::WILL;
using telnet::WONT;

bool feed(ClientProtocol& c, const Bytes& b) {
  return c.feed(b.data(), b.size());
}

TEST(Rfc2217Client, OpensWithComPortThenBinaryAndSuppressGoAhead) {
  ClientProtocol c;
  EXPECT_EQ(c.opening(),
            (Bytes{IAC, WILL, 44, IAC, WILL, 0, IAC, DO, 0, IAC, WILL, 3, IAC, DO, 3}));
  EXPECT_FALSE(c.accepted());
}

TEST(Rfc2217Client, AnswersOptionRequestsOnceEach) {
  struct Case {
    Bytes from_server;
    Bytes replies;
    bool accepted;
    bool ok;
  } cases[] = {
      {{IAC, DO, 44}, {}, true, true},
      {{IAC, WILL, 44}, {IAC, DO, 44}, true, true},   // a server offering its side
      {{IAC, DONT, 44}, {}, false, false},            // no port control: the connection ends
      {{IAC, WILL, 1}, {IAC, DONT, 1}, false, true},  // ECHO refused
      {{IAC, WILL, 1, IAC, WILL, 1}, {IAC, DONT, 1}, false, true},
      {{IAC, DO, 24}, {IAC, WONT, 24}, false, true},
      {{IAC, WILL, 0, IAC, DO, 3}, {}, false, true},  // asked for already: no echo of answers
      {{IAC, WONT, 0, IAC, DONT, 3}, {}, false, true},
  };
  for (const auto& k : cases) {
    ClientProtocol c;
    c.opening();
    EXPECT_EQ(feed(c, k.from_server), k.ok);
    EXPECT_EQ(c.take_replies(), k.replies);
    EXPECT_EQ(c.accepted(), k.accepted);
  }
  // Without the opening, BINARY and SGA requests are agreed to.
  ClientProtocol c;
  feed(c, {IAC, DO, 0, IAC, WILL, 3});
  EXPECT_EQ(c.take_replies(), (Bytes{IAC, WILL, 0, IAC, DO, 3}));
}

TEST(Rfc2217Client, KeepsDataNotificationsAndAcknowledgements) {
  ClientProtocol c;
  Bytes stream{'a', IAC, IAC,                                     // data, a 255 among it
               IAC, SB,  44,  107, 0x30, IAC, SE,                 // DSR and CTS on
               IAC, SB,  44,  101, 0,    0,   0x4b, 0,  IAC, SE,  // baud rate 19200
               IAC, SB,  44,  105, 8,    IAC, SE,                 // DTR on
               IAC, SB,  44,  106, 0x60, IAC, SE,                 // line state: ignored
               IAC, SB,  44,  107, IAC,  IAC, IAC,  SE,           // every bit of the modem state
               IAC, SB,  44,  5,   1,    IAC, SE,                 // a client command: not for us
               'b'};
  // One byte at a time, to show nothing depends on how the stream is cut.
  for (uint8_t b : stream) ASSERT_TRUE(c.feed(&b, 1));
  EXPECT_EQ(Bytes(c.data().begin(), c.data().end()), (Bytes{'a', IAC, 'b'}));
  EXPECT_EQ(c.modem_state(), 0xFF);
  EXPECT_EQ(c.modem_notifications(), 2u);
  EXPECT_EQ(c.ack_count(kSetBaudrate), 1u);
  EXPECT_EQ(c.ack_value(kSetBaudrate), (Bytes{0, 0, 0x4b, 0}));
  EXPECT_EQ(c.ack_count(kSetControl), 1u);
  EXPECT_EQ(c.ack_value(kSetControl), Bytes{8});
  EXPECT_EQ(c.ack_count(kSetParity), 0u);
}

TEST(Rfc2217Client, ReceivePurgeDropsWhatCameBeforeItsAcknowledgement) {
  ClientProtocol c;
  feed(c, {'o', 'l', 'd'});
  c.receive_purge_sent();
  EXPECT_TRUE(c.data().empty());
  // Sent by the server before it purged, then the ack, then new data.
  feed(c, {'s', 't', 'a', 'l', 'e', IAC, SB, 44, 112, 1, IAC, SE, 'n', 'e', 'w'});
  EXPECT_EQ(Bytes(c.data().begin(), c.data().end()), (Bytes{'n', 'e', 'w'}));
  // A transmit purge's ack drops nothing.
  feed(c, {IAC, SB, 44, 112, 2, IAC, SE});
  EXPECT_EQ(c.data().size(), 3u);
}

TEST(Rfc2217Client, OddValuesAreKeptWithoutEndingTheConnection) {
  ClientProtocol c;
  EXPECT_TRUE(
      feed(c, {IAC, SB, 44, IAC, SE,       // no code at all
               IAC, SB, 44, 107, IAC, SE,  // a notification without state
               IAC, SB, 44, 101, 0,   0,  0, 0, 0, 0, 0x25, 0x80, IAC, SE}));  // 8-byte baud
  EXPECT_EQ(c.modem_notifications(), 0u);
  EXPECT_EQ(c.ack_count(kSetBaudrate), 1u);
  LineSettings s;
  EXPECT_FALSE(decode_setting(kSetBaudrate, c.ack_value(kSetBaudrate), s));
}

TEST(Rfc2217Client, ABrokenStreamEndsTheConnection) {
  ClientProtocol c(16);
  Bytes endless{IAC, SB, 44, 107};
  endless.resize(100, 'x');
  EXPECT_FALSE(feed(c, endless));
  EXPECT_TRUE(c.failed());
  EXPECT_FALSE(feed(c, {'a'}));
  EXPECT_TRUE(c.data().empty());
}

// Past the reader's bound the socket is left alone (room 0); only what comes while a call
// waits on the server can go past it, up to the hard bound, where bytes are dropped and counted.
TEST(Rfc2217Client, BoundsTheDataItHolds) {
  ClientProtocol c;
  EXPECT_EQ(c.room(), ClientProtocol::kMaxPending);
  Bytes chunk(ClientProtocol::kMaxPending / 2 + 1, 'x');
  feed(c, chunk);
  EXPECT_EQ(c.room(), ClientProtocol::kMaxPending / 2 - 1);
  feed(c, chunk);
  EXPECT_EQ(c.room(), 0u);
  EXPECT_EQ(c.data().size(), chunk.size() * 2) << "nothing dropped below the hard bound";
  EXPECT_EQ(c.overrun(), 0u);
  feed(c, Bytes(ClientProtocol::kMaxHeld - c.data().size() - 10, 'y'));
  feed(c, Bytes(30, 'z'));
  EXPECT_EQ(c.data().size(), ClientProtocol::kMaxHeld);
  EXPECT_EQ(c.overrun(), 20u);
  EXPECT_TRUE(feed(c, {IAC, SB, 44, 107, 0x20, IAC, SE}));  // notifications still come through
  EXPECT_EQ(c.modem_state(), 0x20);
}

TEST(Rfc2217Settings, EncodeAndDecode) {
  struct Case {
    LineSettings s;
    Bytes parity, stop;
  } cases[] = {
      {{9600, Parity::None, 8, StopBits::One}, {1}, {1}},
      {{19200, Parity::Odd, 7, StopBits::Two}, {2}, {2}},
      {{300, Parity::Even, 5, StopBits::OnePointFive}, {3}, {3}},
      {{115200, Parity::Mark, 6, StopBits::One}, {4}, {1}},
      {{4000000, Parity::Space, 8, StopBits::One}, {5}, {1}},
  };
  for (const auto& k : cases) {
    auto cmds = settings_commands(k.s);
    ASSERT_EQ(cmds.size(), 4u);
    EXPECT_EQ(cmds[0].first, kSetBaudrate);
    EXPECT_EQ(cmds[1].first, kSetDatasize);
    EXPECT_EQ(cmds[2].first, kSetParity);
    EXPECT_EQ(cmds[3].first, kSetStopsize);
    EXPECT_EQ(cmds[0].second,
              (Bytes{static_cast<uint8_t>(k.s.baud >> 24), static_cast<uint8_t>(k.s.baud >> 16),
                     static_cast<uint8_t>(k.s.baud >> 8), static_cast<uint8_t>(k.s.baud)}));
    EXPECT_EQ(cmds[1].second, Bytes{k.s.data_bits});
    EXPECT_EQ(cmds[2].second, k.parity);
    EXPECT_EQ(cmds[3].second, k.stop);
    LineSettings back{1, Parity::None, 8, StopBits::One};
    for (const auto& [code, value] : cmds) EXPECT_TRUE(decode_setting(code, value, back));
    EXPECT_EQ(back, k.s);
  }
  LineSettings s;
  const std::pair<uint8_t, Bytes> bad[] = {
      {kSetBaudrate, {0, 0, 0, 0}}, {kSetBaudrate, {1}}, {kSetDatasize, {4}},
      {kSetDatasize, {9}},          {kSetParity, {0}},   {kSetParity, {6}},
      {kSetStopsize, {4}},          {kSetStopsize, {}},  {kSetControl, {8}}};
  for (const auto& [code, value] : bad) EXPECT_FALSE(decode_setting(code, value, s)) << int(code);
  EXPECT_EQ(s, LineSettings{});
}

TEST(Rfc2217Target, Parse) {
  struct Case {
    const char* text;
    const char* host;  // nullptr: rejected
    const char* port;
  } cases[] = {
      {"rfc2217://127.0.0.1:2217", "127.0.0.1", "2217"},
      {"rfc2217://raspberrypi.local:7000", "raspberrypi.local", "7000"},
      {"rfc2217://[::1]:65535", "::1", "65535"},
      {"rfc2217://host:0", nullptr, nullptr},
      {"rfc2217://host:65536", nullptr, nullptr},
      {"rfc2217://host:123456", nullptr, nullptr},
      {"rfc2217://host:", nullptr, nullptr},
      {"rfc2217://host", nullptr, nullptr},
      {"rfc2217://:2217", nullptr, nullptr},
      {"rfc2217://host:22x", nullptr, nullptr},
      {"rfc2217://host:2217/", nullptr, nullptr},
      {"rfc2217://::1:2217", nullptr, nullptr},
      {"rfc2217://[::1]2217", nullptr, nullptr},
      {"tcp://host:2217", nullptr, nullptr},
  };
  for (const auto& k : cases) {
    auto t = parse_target(k.text);
    ASSERT_EQ(t.has_value(), k.host != nullptr) << k.text;
    if (t) {
      EXPECT_EQ(t->host, k.host);
      EXPECT_EQ(t->port, k.port);
    }
  }
}

}  // namespace
}  // namespace volmik::protocol::rfc2217

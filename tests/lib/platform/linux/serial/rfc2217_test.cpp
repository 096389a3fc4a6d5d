// The network back end against scripted servers: the protocol as it goes over the wire, and
// servers that misbehave.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/linux/serial/fake_server.h"
#include "platform/serial/ports.h"
#include "protocol/rfc2217_client.h"
#include "support/fake_device.h"
#include "volmik.h"

namespace volmik::platform {
namespace {

using testing::FakeServer;
using testing::Peer;
using Bytes = std::vector<uint8_t>;
using namespace protocol::rfc2217;
namespace telnet = protocol::telnet;

// Reads wait up to 1 s in all; long enough never to decide a test on a busy machine.
constexpr Timeouts kPatient{0, 0, 1000, 0, 1000};

// Elapsed time comes from the steady clock, so setting the system time cannot upset the bounds;
// fractions of a millisecond are kept for the comparisons.
double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Codes in order of arrival over all of the server's connections, so a test that reconnects also
// sees the commands of its earlier sessions.
std::vector<uint8_t> codes(const FakeServer& s) {
  std::vector<uint8_t> out;
  for (const auto& c : s.commands()) out.push_back(c.first);
  return out;
}

// A loop-back plug: data comes back, DTR drives DSR and DCD, RTS drives CTS; the new state
// is notified before the change is acknowledged.
void loopback(Peer& p) {
  // The modem-state byte as the client would see it. The answer callback captures it by reference,
  // which holds because run() below finishes before this frame goes.
  uint8_t lines = 0;
  p.on_data = [](Peer& peer, const Bytes& b) { peer.send_data(b); };
  p.answer = [&](uint8_t code, const Bytes& v) {
    Bytes out;
    if (code == kSetControl && !v.empty()) {
      if (v[0] == kDtrOn) lines |= 0xA0;
      // Only the bits DTR drives are cleared: with both lines on the byte is 0xB0, and DTR off
      // leaves 0x10, so CTS stays up.
      if (v[0] == kDtrOff) lines &= ~0xA0;
      if (v[0] == kRtsOn) lines |= 0x10;
      if (v[0] == kRtsOff) lines &= ~0x10;
      out = command(kServerOffset + kNotifyModemstate, {lines});
    }
    // Appended after any notification, so both travel in one send. A client that returns on the
    // acknowledgement has then already met the new state.
    Bytes ack = command(static_cast<uint8_t>(code + kServerOffset), v);
    out.insert(out.end(), ack.begin(), ack.end());
    return out;
  };
  p.run(60000);
}

TEST(Rfc2217Device, NegotiatesThenSendsSettingsInOrder) {
  FakeServer server(FakeServer::serve);
  auto d = open_rfc2217(server.target());
  ASSERT_NE(d, nullptr);
  // Descriptors 0 to 2 are the standard streams, so a real connection lies above them.
  EXPECT_GE(d->fd(), 3);
  EXPECT_EQ(d->settings(), LineSettings{});
  LineSettings s{19200, Parity::Even, 7, StopBits::Two};
  EXPECT_TRUE(d->apply_settings(s));
  EXPECT_EQ(d->settings(), s);
  d->set_dtr(true);
  d->set_rts(false);
  d->set_break(true);
  d->purge(Buffer::Transmit);
  auto cmds = server.commands();
  // The two masks go out while opening; 1 to 4 are the four line settings and the three 5s are
  // DTR, RTS and break, one command each. The snapshot is taken without polling, so every command
  // must have reached the server by the time its call returned.
  ASSERT_EQ(codes(server),
            (Bytes{kSetModemstateMask, kSetLinestateMask, 1, 2, 3, 4, 5, 5, 5, kPurgeData}));
  EXPECT_EQ(cmds[0].second, Bytes{255});
  EXPECT_EQ(cmds[1].second, Bytes{0});
  // The rate is four bytes, high byte first: 0x4b00 is 75 * 256 = 19200.
  EXPECT_EQ(cmds[2].second, (Bytes{0, 0, 0x4b, 0}));
  EXPECT_EQ(cmds[3].second, Bytes{7});
  EXPECT_EQ(cmds[4].second, Bytes{3});
  EXPECT_EQ(cmds[5].second, Bytes{2});
  EXPECT_EQ(cmds[6].second, Bytes{kDtrOn});
  EXPECT_EQ(cmds[7].second, Bytes{kRtsOff});
  EXPECT_EQ(cmds[8].second, Bytes{kBreakOn});
  EXPECT_EQ(cmds[9].second, Bytes{kPurgeTransmit});
}

TEST(Rfc2217Device, InputsAreTheLastNotificationWhenTheCallReturns) {
  FakeServer server(loopback);
  auto d = open_rfc2217(server.target());
  ASSERT_NE(d, nullptr);
  // A value no correct answer gives, so a call that succeeds without storing anything shows.
  uint32_t bits = 99;
  ASSERT_TRUE(d->modem_status(bits));
  EXPECT_EQ(bits, 0u);
  // DTR makes the plug report 0xA0, DSR and DCD together. No sleep is needed before looking,
  // because the notification precedes the acknowledgement set_dtr waits for.
  d->set_dtr(true);
  ASSERT_TRUE(d->modem_status(bits));
  EXPECT_EQ(bits, kStatusDsr | kStatusRlsd);
  d->set_rts(true);
  ASSERT_TRUE(d->modem_status(bits));
  EXPECT_EQ(bits, kStatusDsr | kStatusRlsd | kStatusCts);
  d->set_dtr(false);
  ASSERT_TRUE(d->modem_status(bits));
  EXPECT_EQ(bits, kStatusCts);
}

TEST(Rfc2217Device, DataBothWaysWith255Doubled) {
  FakeServer server(loopback);
  auto d = open_rfc2217(server.target());
  ASSERT_NE(d, nullptr);
  d->set_timeouts(kPatient);
  // 0xFF is Telnet's escape byte and 0xF0 its end-of-subnegotiation code; the latter means
  // something only after an escape and must pass here as data.
  const Bytes bytes{0xFF, 0, 0xFF, 0xFF, 'a', 0xF0};
  // The result counts the caller's bytes, not those on the wire: three of the six are 0xFF, so
  // nine are sent.
  EXPECT_EQ(d->write(bytes.data(), 6), 6u);
  EXPECT_TRUE(d->transmit_char(0xFF));
  Bytes got(7);
  EXPECT_EQ(d->read(got.data(), 7), 7u);
  EXPECT_EQ(got, (Bytes{0xFF, 0, 0xFF, 0xFF, 'a', 0xF0, 0xFF}));
  // The server's record is complete by now, since it echoes only what it has received and the
  // whole echo has been read.
  EXPECT_EQ(server.data(), got);
}

TEST(Rfc2217Device, ReadsHonourTheTimeouts) {
  FakeServer server(FakeServer::serve);
  auto d = open_rfc2217(server.target());
  ASSERT_NE(d, nullptr);
  d->set_timeouts({0, 1, 50, 10, 20});
  uint8_t b;
  auto t0 = std::chrono::steady_clock::now();
  // The standard session never sends data unasked, so only the timeout can end this read. The
  // lower bound shows that it waited, the upper one that it did not hang.
  EXPECT_EQ(d->read(&b, 1), 0u);
  EXPECT_GE(ms_since(t0), 50.0);
  EXPECT_LT(ms_since(t0), 1000.0);
}

TEST(Rfc2217Device, SettingsFailUnlessTheServerPutsThemInEffect) {
  // This server keeps 9600 baud whatever it is asked, and never answers a stop size.
  FakeServer server([](Peer& p) {
    p.answer = [](uint8_t code, const Bytes& v) {
      // 0x2580 is 9600: the command is acknowledged, but with another value than the one asked
      // for.
      if (code == kSetBaudrate) return command(kServerOffset + kSetBaudrate, {0, 0, 0x25, 0x80});
      // An empty answer sends nothing, so the client has to give up waiting by itself; the 3 s
      // bound below covers that wait.
      if (code == kSetStopsize) return Bytes{};
      return command(static_cast<uint8_t>(code + kServerOffset), v);
    };
    p.run(60000);
  });
  auto d = open_rfc2217(server.target());
  ASSERT_NE(d, nullptr);
  LineSettings s{19200, Parity::None, 8, StopBits::One};
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(d->apply_settings(s));
  EXPECT_LT(ms_since(t0), 3000.0);
  EXPECT_EQ(d->settings().baud, 9600u);  // what the line really has
  // RFC 2217 uses a rate of 0 to ask for the current one, so it cannot stand for a setting.
  EXPECT_FALSE(d->apply_settings({0, Parity::None, 8, StopBits::One}));
  // Lines a tty cannot have are refused before anything is sent, as the tty refuses them.
  size_t sent = server.commands().size();
  // One and a half stop bits go only with 5 data bits, and two only with 6 or more. The unchanged
  // command count shows that the refusal is local.
  EXPECT_FALSE(d->apply_settings({9600, Parity::None, 8, StopBits::OnePointFive}));
  EXPECT_FALSE(d->apply_settings({9600, Parity::None, 5, StopBits::Two}));
  EXPECT_EQ(server.commands().size(), sent);
}

TEST(Rfc2217Device, ReceivePurgeDropsWhatTheServerSentBeforeIt) {
  FakeServer server([](Peer& p) {
    p.answer = [&p](uint8_t code, const Bytes& v) {
      // Sent ahead of the purge's acknowledgement, so these bytes reach the client while it waits
      // for that answer and must be dropped along with the earlier ones.
      if (code == kPurgeData) p.send_data({'s', 't', 'a', 'l', 'e'});
      return command(static_cast<uint8_t>(code + kServerOffset), v);
    };
    p.on_data = [](Peer& peer, const Bytes&) { peer.send_data({'n', 'e', 'w'}); };
    p.send_data({'o', 'l', 'd'});
    p.run(60000);
  });
  auto d = open_rfc2217(server.target());
  ASSERT_NE(d, nullptr);
  d->set_timeouts({0, 0, 100, 0, 100});
  uint32_t bits;
  d->modem_status(bits);
  EXPECT_TRUE(d->purge(Buffer::Receive));
  Bytes got(8);
  // Nothing may be left, so this read runs into its timeout; that is why it is set to just 100 ms
  // above.
  EXPECT_EQ(d->read(got.data(), 8), 0u);
  // Any byte makes the server send "new", which shows that the purge dropped nothing that came
  // after it.
  d->transmit_char('x');
  d->set_timeouts(kPatient);
  EXPECT_EQ(d->read(got.data(), 3), 3u);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 3), (Bytes{'n', 'e', 'w'}));
}

TEST(Rfc2217Device, WriteTimeOutKeepsTheStreamFramed) {
  // The server stops reading once the connection is up, until the test lets it go on.
  std::atomic<bool> up{false}, resume{false};
  FakeServer server([&](Peer& p) {
    p.answer = [&](uint8_t code, const Bytes& v) {
      if (code == kSetModemstateMask) up = true;
      return command(static_cast<uint8_t>(code + kServerOffset), v);
    };
    // Ends once the open's first command is seen. From then on nobody reads the socket, so the
    // buffers between client and server fill up.
    p.run(10000, [&] { return up.load(); });
    while (!resume && !p.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    p.run(60000);
  });
  auto d = open_rfc2217(server.target());
  ASSERT_NE(d, nullptr);
  d->set_timeouts({0, 0, 0, 0, 300});
  // After one plain byte every byte is 255, doubled on the wire: the socket takes an even
  // number of bytes, so it fills up in the middle of a doubled 255.
  Bytes big(16 << 20, 0xFF);
  // On the wire 'a' is one byte and each later byte a pair. A cut after four bytes leaves 'a', a
  // full pair and half of the next one.
  big[0] = 'a';
  auto t0 = std::chrono::steady_clock::now();
  // 16 MiB grows to nearly 32 MiB when doubled, more than the buffers are expected to hold, so the
  // 300 ms write timeout has to end the call.
  uint32_t taken = d->write(big.data(), static_cast<uint32_t>(big.size()));
  EXPECT_LT(taken, big.size());
  EXPECT_GT(taken, 0u);
  EXPECT_LT(ms_since(t0), 3000.0);
  resume = true;
  // One byte short is accepted: the last byte counted may be a pair of which only the first half
  // has gone out, and the server's parser cannot deliver it until the second half follows.
  auto drained = [&] { return server.data().size() + 1 >= taken; };
  for (int i = 0; i < 1000 && !drained(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(drained());
  // A command after the cut must reach the server as a command, after exactly the bytes the
  // write said it took.
  d->set_timeouts(kPatient);
  // The missing half must go out before the command. Otherwise the command's own first 255 would
  // complete the pair and the rest would arrive as data.
  EXPECT_TRUE(d->set_dtr(true));
  // Polls for up to 2 s. back() is valid because opening the connection has already recorded
  // commands.
  for (int i = 0; i < 200 && codes(server).back() != kSetControl; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(codes(server).back(), kSetControl);
  auto data = server.data();
  // Exact this time, without the allowance of one: the cut pair has been completed.
  EXPECT_EQ(data.size(), taken);
  ASSERT_FALSE(data.empty());
  EXPECT_EQ(data[0], 'a');
  EXPECT_TRUE(std::all_of(data.begin() + 1, data.end(), [](uint8_t b) { return b == 0xFF; }));
}

// What every call gives once the server has gone: nothing, at once.
void expect_ended(SerialDevice& d) {
  // One limit for all eight calls together, so none of them may sit out a timeout or wait for an
  // answer.
  auto t0 = std::chrono::steady_clock::now();
  uint8_t buf[4];
  uint32_t bits;
  EXPECT_EQ(d.read(buf, 4), 0u);
  EXPECT_EQ(d.write(buf, 4), 0u);
  EXPECT_FALSE(d.transmit_char(1));
  EXPECT_FALSE(d.modem_status(bits));
  EXPECT_FALSE(d.set_dtr(true));
  EXPECT_FALSE(d.purge(Buffer::Receive));
  EXPECT_FALSE(d.apply_settings(LineSettings{}));
  EXPECT_FALSE(d.clear_errors());
  EXPECT_LT(ms_since(t0), 200.0);
}

TEST(Rfc2217Faults, ServerHangsUpMidRead) {
  // The first connection answers one byte with two and hangs up; the next one serves.
  std::atomic<int> sessions{0};
  FakeServer server([&](Peer& p) {
    // The counter gives 0 to the first connection alone; later ones get the standard session.
    if (sessions++ > 0) return FakeServer::serve(p);
    bool got = false;
    // A plain bool is enough: the callback and the condition both run on the server's thread,
    // inside run().
    p.on_data = [&](Peer&, const Bytes&) { got = true; };
    p.run(10000, [&] { return got; });
    p.send_data({'a', 'b'});
  });
  auto d = open_rfc2217(server.target());
  ASSERT_NE(d, nullptr);
  d->set_timeouts({0, 0, 3000, 0, 1000});
  d->transmit_char('x');
  uint8_t buf[5] = {};
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(d->read(buf, 5), 2u);   // what came before the end is kept
  EXPECT_LT(ms_since(t0), 2000.0);  // not the 3 s the read could wait
  EXPECT_EQ(buf[0], 'a');
  expect_ended(*d);
  // The ended device still has to go before reopening, as a process may hold just one connection
  // per server.
  d.reset();
  auto again = open_rfc2217(server.target());
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->apply_settings(LineSettings{}));
}

TEST(Rfc2217Faults, EndlessSubnegotiationEndsTheConnection) {
  std::atomic<int> sessions{0};
  FakeServer server([&](Peer& p) {
    if (sessions++ > 0) return FakeServer::serve(p);
    bool go = false;
    p.on_data = [&](Peer&, const Bytes&) { go = true; };
    p.run(10000, [&] { return go; });
    // Opens a Com Port subnegotiation that is never closed with IAC SE, so all the filler belongs
    // to it and a client without a limit would go on collecting.
    p.send({telnet::IAC, telnet::SB, 44, 107});
    Bytes filler(4096, 'x');
    for (int i = 0; i < 4096 && !p.stopping(); ++i) {  // 16 MiB at most
      // Written straight to the socket to see the failure once the client has closed; MSG_NOSIGNAL
      // turns the SIGPIPE that would kill the test into an error return.
      if (send(p.fd(), filler.data(), filler.size(), MSG_NOSIGNAL) <= 0) break;
    }
  });
  auto d = open_rfc2217(server.target());
  ASSERT_NE(d, nullptr);
  d->set_timeouts(kPatient);
  d->transmit_char('x');
  uint8_t buf[4];
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(d->read(buf, 4), 0u);
  EXPECT_LT(ms_since(t0), 2000.0);
  expect_ended(*d);
  d.reset();
  EXPECT_NE(open_rfc2217(server.target()), nullptr);
}

TEST(Rfc2217Faults, ControlChangesNotAcknowledgedAreWaitedForOnce) {
  FakeServer server([](Peer& p) {
    p.ack_control = false;
    p.run(60000);
  });
  auto d = open_rfc2217(server.target());
  ASSERT_NE(d, nullptr);
  auto t0 = std::chrono::steady_clock::now();
  // The change counts as made even without an acknowledgement; only the time shows that this first
  // one was waited for.
  EXPECT_TRUE(d->set_rts(false));
  double first = ms_since(t0);
  EXPECT_GE(first, 90.0);
  EXPECT_LT(first, 1000.0);
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(d->set_dtr(i % 2 == 0));
    EXPECT_TRUE(d->set_break(i % 2 == 0));
  }
  EXPECT_LT(ms_since(t0), 500.0);                  // twenty changes, none waited for
  EXPECT_TRUE(d->apply_settings(LineSettings{}));  // other commands still answered
  // Two masks from the open, 21 control changes (the first RTS and twenty in the loop) and four
  // line settings: no change was dropped for want of an answer.
  EXPECT_EQ(server.commands().size(), 2u + 21 + 4);
}

TEST(Rfc2217Faults, NothingListeningFailsQuickly) {
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(open_rfc2217("rfc2217://127.0.0.1:" + std::to_string(testing::unused_port())), nullptr);
  EXPECT_LT(ms_since(t0), 1000.0);
  // A target without a port is refused; no default is filled in.
  EXPECT_EQ(open_rfc2217("rfc2217://127.0.0.1"), nullptr);

  // And through the library's port map.
  testing::FakePorts ports;
  ports.map("COM3", "rfc2217://127.0.0.1:" + std::to_string(testing::unused_port()));
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(OPENCOM("COM3:9600,N,8,1"), 0);
  EXPECT_EQ(GETCOM(), 0);
  EXPECT_EQ(DSR(), -1);
  EXPECT_LT(ms_since(t0), 1000.0);
}

TEST(Rfc2217Faults, TargetsThatCannotBeReachedSayWhyOnce) {
  testing::FakePorts ports;
  // Ports just outside 1 to 65535, an unknown scheme, and text after the port.
  for (std::string target : {"rfc2217://127.0.0.1:0", "rfc2217://127.0.0.1:65536", "foo://bar",
                             "rfc2217://127.0.0.1:2217/x"}) {
    SCOPED_TRACE(target);
    ports.map("COM3", target);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(OPENCOM("COM3:9600,N,8,1"), 0);
    // The second attempt fails as well but must not repeat the message. Each target is new, so it
    // is reported although the port name stays the same.
    EXPECT_EQ(OPENCOM("COM3:9600,N,8,1"), 0);
    std::string err = ::testing::internal::GetCapturedStderr();
    std::string quoted = "target " + target + ":";
    ASSERT_NE(err.find(quoted), std::string::npos) << err;
    // The first and last match coincide only when there is exactly one.
    EXPECT_EQ(err.find(quoted), err.rfind(quoted)) << "said once: " << err;
  }
}

TEST(Rfc2217Faults, ServerThatNeverNegotiatesIsGivenUp) {
  std::atomic<int> sessions{0};
  FakeServer server([&](Peer& p) {
    if (sessions++ > 0) return FakeServer::serve(p);
    p.negotiate = false;
    p.run(10000);  // reads everything, answers nothing
  });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(open_rfc2217(server.target()), nullptr);
  // The lower bound keeps the client patient enough for a slow server; the upper one keeps the
  // caller from hanging.
  EXPECT_GE(ms_since(t0), 1500.0);
  EXPECT_LT(ms_since(t0), 5000.0);
  // Sessions run one at a time, so this succeeds only if the failed open closed its connection and
  // let the silent session end.
  EXPECT_NE(open_rfc2217(server.target()), nullptr);
}

TEST(Rfc2217Faults, ServerThatHangsUpOrRefusesDuringNegotiationFailsTheOpen) {
  // Servers turn a second client away like this: closed at once, or the option refused.
  for (bool refuse : {false, true}) {
    FakeServer server([&](Peer& p) {
      if (refuse) p.send(telnet::encode_negotiation(telnet::DONT, telnet::kOptionComPort));
      // Stays connected after refusing, so the client must act on the DONT itself and not on a
      // hang-up. Without refuse the session returns at once, which closes the connection.
      if (refuse) p.run(10000);
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(open_rfc2217(server.target()), nullptr) << refuse;
    EXPECT_LT(ms_since(t0), 1000.0) << refuse;
  }
}

TEST(Rfc2217Device, OneConnectionPerServerInThisProcess) {
  FakeServer server(FakeServer::serve);
  auto first = open_rfc2217(server.target());
  ASSERT_NE(first, nullptr);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(open_rfc2217(server.target()), nullptr);
  // Another spelling of the same server: comparing the target texts would not catch it.
  EXPECT_EQ(open_rfc2217("rfc2217://localhost:" + std::to_string(server.port())), nullptr);
  EXPECT_LT(ms_since(t0), 1000.0);
  // The refused opens never became a session here. A second client would otherwise wait unserved
  // behind the first.
  EXPECT_EQ(server.connections(), 1);
  first.reset();
  EXPECT_NE(open_rfc2217(server.target()), nullptr);
}

}  // namespace
}  // namespace volmik::platform

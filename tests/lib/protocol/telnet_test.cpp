// The telnet receive parser and encoders.
#include "protocol/telnet.h"

#include <gtest/gtest.h>

namespace volmik::protocol::telnet {
namespace {

using Bytes = std::vector<uint8_t>;
using K = Event::Kind;

// The events as text, so that a mismatch shows what the parser made of the stream.
std::string describe(const std::vector<Event>& events) {
  std::string s;
  for (const auto& e : events) {
    // Indexed by the numeric value of Kind, so the order here has to follow the enumerators, or
    // events are printed under the wrong name.
    static const char* names[] = {"data", "will", "wont", "do", "dont", "sb", "cmd"};
    s += names[static_cast<int>(e.kind)];
    // Data belongs to no option, so its number is left out: 1, 255, 255, 2 comes out as "data 1
    // 255 2; ".
    if (e.kind != K::Data) s += " " + std::to_string(e.option);
    for (uint8_t b : e.bytes) s += " " + std::to_string(b);
    s += "; ";
  }
  return s;
}

// Feeds the whole input at once to a fresh parser with the default limit. The events are returned
// even when feed fails; a caller who cares about that passes ok.
std::string parse(const Bytes& in, bool* ok = nullptr) {
  Parser p;
  std::vector<Event> out;
  bool good = p.feed(in.data(), in.size(), out);
  if (ok) *ok = good;
  return describe(out);
}

TEST(TelnetParser, TurnsTheStreamIntoEvents) {
  struct Case {
    Bytes in;
    std::string events;
  } cases[] = {
      {{1, IAC, IAC, 2}, "data 1 255 2; "},
      {{IAC, WILL, 44, IAC, DO, 0, IAC, WONT, 1, IAC, DONT, 3}, "will 44; do 0; wont 1; dont 3; "},
      {{IAC, SB, 44, 107, IAC, IAC, 0x30, IAC, SE}, "sb 44 107 255 48; "},
      {{IAC, SB, 44, IAC, SE}, "sb 44; "},
      {{7, IAC, 241, 8}, "data 7; cmd 241; data 8; "},
      {{IAC, IAC, IAC, SB, 44, 1, IAC, SE, IAC, IAC}, "data 255; sb 44 1; data 255; "},
  };
  for (const auto& c : cases) {
    // Starts as false, so the check below passes only if feed reported success.
    bool ok = false;
    EXPECT_EQ(parse(c.in, &ok), c.events);
    EXPECT_TRUE(ok);
  }
}

TEST(TelnetParser, GivesTheSameEventsHoweverTheStreamIsSplit) {
  const Bytes stream{1,   IAC, IAC, 2, IAC, WILL, 44, IAC, SB, 44,
                     107, IAC, IAC, 9, IAC, SE,   3,  IAC, IAC};
  // Consecutive data pieces merge only within one feed; compare the bytes per kind instead.
  auto flatten = [](const std::vector<Event>& events) {
    std::vector<Event> merged;
    for (const auto& e : events) {
      // Only neighbouring data events are joined, so their order among the commands still counts.
      // A cut after the first byte gives "data 1" and "data 255 2", which join to "data 1 255 2".
      if (e.kind == K::Data && !merged.empty() && merged.back().kind == K::Data) {
        merged.back().bytes.insert(merged.back().bytes.end(), e.bytes.begin(), e.bytes.end());
      } else {
        merged.push_back(e);
      }
    }
    return describe(merged);
  };
  const std::string whole = parse(stream);
  // The 19 bytes have 20 cut positions, ends included, which makes 210 pairs. Some pieces are
  // empty, others end between the two halves of a doubled 255 or right after an IAC, so the parser
  // has to carry its state from one feed to the next.
  for (size_t cut1 = 0; cut1 <= stream.size(); ++cut1) {
    for (size_t cut2 = cut1; cut2 <= stream.size(); ++cut2) {
      Parser p;
      std::vector<Event> out;
      EXPECT_TRUE(p.feed(stream.data(), cut1, out));
      EXPECT_TRUE(p.feed(stream.data() + cut1, cut2 - cut1, out));
      EXPECT_TRUE(p.feed(stream.data() + cut2, stream.size() - cut2, out));
      EXPECT_EQ(flatten(out), whole) << "cut at " << cut1 << " and " << cut2;
    }
  }
}

TEST(TelnetParser, LimitsTheSubnegotiationLength) {
  for (bool escaped : {false, true}) {
    // The limit counts the bytes after the option, a doubled 255 as one.
    auto sub = [&](size_t n) {
      Bytes b{IAC, SB, 44};
      for (size_t i = 0; i < n; ++i) {
        b.push_back(escaped ? IAC : 'x');
        if (escaped) b.push_back(IAC);
      }
      b.push_back(IAC);
      b.push_back(SE);
      return b;
    };
    Parser p(8);
    std::vector<Event> out;
    // With escaping, eight payload bytes take 16 on the wire and must still pass a limit of 8; the
    // ninth is one too many in both forms.
    Bytes at_limit = sub(8), over = sub(9);
    EXPECT_TRUE(p.feed(at_limit.data(), at_limit.size(), out)) << escaped;
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes.size(), 8u);
    EXPECT_FALSE(p.feed(over.data(), over.size(), out)) << escaped;
  }
  // An endless subnegotiation fails as soon as it passes the limit, not at its end.
  Parser p(16);
  std::vector<Event> out;
  Bytes start{IAC, SB, 44}, filler(17, 'x');
  EXPECT_TRUE(p.feed(start.data(), start.size(), out));
  EXPECT_FALSE(p.feed(filler.data(), filler.size(), out));
}

TEST(TelnetParser, ViolationsEndTheStreamForGood) {
  const Bytes violations[] = {
      {IAC, SE},                        // an end without a start
      {IAC, SB, 44, 1, IAC, WILL, 3},   // a command inside a subnegotiation
      {'a', IAC, SB, 44, 1, IAC, 'b'},  // anything but IAC or SE after IAC in one
  };
  for (const auto& v : violations) {
    Parser p;
    std::vector<Event> out;
    EXPECT_FALSE(p.feed(v.data(), v.size(), out)) << describe(out);
    const Bytes fine{'z'};
    // Events from before the violation, such as the data byte 'a' in the last row, may be in the
    // list. Without the clear they would spoil the check that a failed parser delivers nothing
    // more.
    out.clear();
    EXPECT_FALSE(p.feed(fine.data(), fine.size(), out));
    EXPECT_TRUE(out.empty());
  }
}

TEST(TelnetEncoders, DoubleEvery255AndRoundTrip) {
  Bytes all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
  // 255 occurs once and comes last, so 256 bytes become 257 and the doubled pair sits at 255 and
  // 256.
  Bytes wire = encode_data(all.data(), all.size());
  EXPECT_EQ(wire.size(), 257u);
  EXPECT_EQ(wire[255], IAC);
  EXPECT_EQ(wire[256], IAC);

  // Only the 255 in the value is doubled. The IACs that frame the subnegotiation stay single, or
  // the receiver would take them for data.
  Bytes sub = encode_subnegotiation(44, 1, {0, 0, IAC, 0x80});
  EXPECT_EQ(sub, (Bytes{IAC, SB, 44, 1, 0, 0, IAC, IAC, 0x80, IAC, SE}));

  Parser p;
  std::vector<Event> out;
  p.feed(wire.data(), wire.size(), out);
  // The same parser reads both, so the doubled 255 that ends the data must be complete before the
  // IAC of the subnegotiation arrives. The option is held apart from the bytes, which therefore
  // begin with the code 1.
  p.feed(sub.data(), sub.size(), out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].bytes, all);
  EXPECT_EQ(out[1].bytes, (Bytes{1, 0, 0, IAC, 0x80}));
  EXPECT_EQ(encode_negotiation(WILL, 44), (Bytes{IAC, WILL, 44}));
}

}  // namespace
}  // namespace volmik::protocol::telnet

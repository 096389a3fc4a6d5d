/*
 * Runs tables of configuration strings through the parser and compares the outcome with the
 * settings expected. Each row starts from the same deliberately different settings, so a row
 * checks three things at once: whether the string is accepted, what it sets, and what it leaves
 * alone. The two tests cover the two ways of writing a configuration, by position and by keyword,
 * which treat missing fields and short rates differently.
 */
#include <gtest/gtest.h>

#include <optional>

#include "protocol/line_settings.h"

using volmik::protocol::Flow;
using volmik::protocol::LineSettings;
using volmik::protocol::Parity;
using volmik::protocol::parse_config_string;
using volmik::protocol::StopBits;

namespace {

// What the port had before: every field differs from what the strings below ask for, so that
// a field the parser forgets shows.
const LineSettings kBefore{1234, Parity::Space, 7, StopBits::Two, Flow::Hardware};

// One row of a table. The expected value is the complete result, including fields the string does
// not name; a row that gives no flow expects the default of LineSettings, not the handshake the
// port had before.
struct Case {
  const char* text;
  std::optional<LineSettings> want;  // nullopt: refused, the settings left as they were
};

// Both checks are needed: the first catches a wrong verdict, the second a wrong result. For a
// refused string value_or falls back to the starting settings, so a parser that stored the rate
// before failing on a later field would show. The text is printed in quotes so that blanks and the
// empty string can be seen in a failure.
void check(const Case& c) {
  // A fresh copy for each row, so no row depends on the ones before it.
  LineSettings got = kBefore;
  EXPECT_EQ(parse_config_string(c.text, got), c.want.has_value()) << '"' << c.text << '"';
  EXPECT_EQ(got, c.want.value_or(kBefore)) << '"' << c.text << '"';
}

constexpr auto N = Parity::None;
constexpr auto S1 = StopBits::One;
constexpr auto S2 = StopBits::Two;

// All four fields are required here, with the port name before them and the handshake after them
// optional. A short rate is expanded only if it is one of the listed abbreviations: 96 becomes
// 9600 and 19 becomes 19200, while 50 and 960 stay as they are. Blanks around a field are skipped
// but a tab is not, and anything left over after the last field refuses the whole string.
TEST(ConfigString, ThePositionalForm) {
  const Case cases[] = {
      {"COM1:9600,N,8,1", LineSettings{9600, N, 8, S1}},
      {"COM2:19200,N,8,2", LineSettings{19200, N, 8, S2}},
      {"COM12:9600,N,8,1", LineSettings{9600, N, 8, S1}},
      {"9600,N,8,1", LineSettings{9600, N, 8, S1}},
      {"COM3:1200,E,7,1", LineSettings{1200, Parity::Even, 7, S1}},
      {"COM3:300,O,6,2", LineSettings{300, Parity::Odd, 6, S2}},
      {"COM3:110,M,5,1.5", LineSettings{110, Parity::Mark, 5, StopBits::OnePointFive}},
      {"COM3:2400,S,8,1", LineSettings{2400, Parity::Space, 8, S1}},
      {"COM3:250000,N,8,1", LineSettings{250000, N, 8, S1}},  // not a standard rate
      {"COM3:31250,N,8,1", LineSettings{31250, N, 8, S1}},
      // Two-digit abbreviations; other numbers are rates as written.
      {"COM1:11,N,8,2", LineSettings{110, N, 8, S2}},
      {"COM1:30,N,8,1", LineSettings{300, N, 8, S1}},
      {"COM1:60,N,8,1", LineSettings{600, N, 8, S1}},
      {"COM1:12,N,8,1", LineSettings{1200, N, 8, S1}},
      {"COM1:24,N,8,1", LineSettings{2400, N, 8, S1}},
      {"COM1:48,N,8,1", LineSettings{4800, N, 8, S1}},
      {"COM1:96,N,8,1", LineSettings{9600, N, 8, S1}},
      {"COM1:19,N,8,1", LineSettings{19200, N, 8, S1}},
      {"COM1:50,N,8,1", LineSettings{50, N, 8, S1}},
      {"COM1:960,N,8,1", LineSettings{960, N, 8, S1}},
      // Either case, blanks around the fields.
      {"com3:4800,e,8,1", LineSettings{4800, Parity::Even, 8, S1}},
      {"Com3:115200,n,8,1", LineSettings{115200, N, 8, S1}},
      {"COM1: 96 , n , 8 , 1 ", LineSettings{9600, N, 8, S1}},
      {"COM1:9600 ,N, 8,1", LineSettings{9600, N, 8, S1}},
      // The handshake.
      {"COM1:9600,N,8,1,x", LineSettings{9600, N, 8, S1, Flow::XonXoff}},
      {"COM1:9600,N,8,1,X", LineSettings{9600, N, 8, S1, Flow::XonXoff}},
      {"COM1:9600,N,8,1 , p ", LineSettings{9600, N, 8, S1, Flow::Hardware}},
      {"COM1:9600,N,8,1,P", LineSettings{9600, N, 8, S1, Flow::Hardware}},
      // Refused: stop bits that do not fit the data bits.
      {"COM1:9600,N,5,2", std::nullopt},
      {"COM1:9600,N,6,1.5", std::nullopt},
      {"COM1:9600,N,8,1.5", std::nullopt},
      // Refused: what cannot be read entirely.
      {"", std::nullopt},
      {"COM1:", std::nullopt},
      {"COM1", std::nullopt},
      {"COM1: ", std::nullopt},
      {"COM1:9600,N,8,1,", std::nullopt},
      {"COM1:9600,N,8,1,y", std::nullopt},
      {"COM1:9600,N,8,1,xp", std::nullopt},
      {"COM1:9600,N,8,1,x,", std::nullopt},
      {"COM1:9600,N,8,1x", std::nullopt},
      {"COM1:96O0,N,8,1", std::nullopt},
      {"COM1:9600,N,x,1", std::nullopt},
      {"COM1:9600,X,8,1", std::nullopt},
      {"COM1:9600,NN,8,1", std::nullopt},
      {"COM1:0,N,8,1", std::nullopt},
      {"COM1:9600,N,4,1", std::nullopt},
      {"COM1:9600,N,9,1", std::nullopt},
      {"COM1:9600,N,88,1", std::nullopt},
      {"COM1:9600,N,8,3", std::nullopt},
      {"COM1:9600,N,8,0", std::nullopt},
      {"COM1:99999999,N,8,1", std::nullopt},
      {"COM1:9600,N,8", std::nullopt},
      {"COM1:9600,,8,1", std::nullopt},
      {"COM1:9600;N;8;1", std::nullopt},
      {"COM1:9600,N,8,1\t", std::nullopt},
      {"COM1 9600,N,8,1", std::nullopt},
  };
  // Failures are not fatal, so one run reports every row that is wrong.
  for (const auto& c : cases) check(c);
}

// Fields may come in any order and may be left out: "parity=m" keeps 1234 baud, 7 data bits and 2
// stop bits, yet drops the hardware handshake. The fit of stop bits to data bits is judged on the
// final combination, so a value kept from before can refuse a string: "data=5" would meet the 2
// stop bits already there. Blanks separate the pairs and may not stand around the equals sign.
TEST(ConfigString, TheKeywordForm) {
  const Case cases[] = {
      {"COM1: baud=9600 parity=N data=8 stop=1", LineSettings{9600, N, 8, S1}},
      {"baud=19200 parity=e data=7 stop=2", LineSettings{19200, Parity::Even, 7, S2}},
      {"COM1:  STOP=1.5  Data=5 PARITY=o BAUD=300 ",
       LineSettings{300, Parity::Odd, 5, StopBits::OnePointFive}},
      // What is not named stays, but the handshake is none unless asked for.
      {"COM1:baud=9600", LineSettings{9600, Parity::Space, 7, S2}},
      {"parity=m", LineSettings{1234, Parity::Mark, 7, S2}},
      {"data=8 stop=1", LineSettings{1234, Parity::Space, 8, S1}},
      // No abbreviations here; 110 baud brings 2 stop bits unless stop= says otherwise.
      {"baud=96 stop=1", LineSettings{96, Parity::Space, 7, S1}},
      {"baud=110 data=8 stop=1", LineSettings{110, Parity::Space, 8, S1}},
      {"data=8 stop=1 baud=110", LineSettings{110, Parity::Space, 8, S1}},
      {"baud=110 data=8", LineSettings{110, Parity::Space, 8, S2}},
      // The handshake keys.
      {"baud=9600 xon=on", LineSettings{9600, Parity::Space, 7, S2, Flow::XonXoff}},
      {"baud=9600 octs=ON", LineSettings{9600, Parity::Space, 7, S2, Flow::Hardware}},
      {"baud=9600 xon=off octs=off", LineSettings{9600, Parity::Space, 7, S2}},
      {"baud=9600 xon=on octs=off", LineSettings{9600, Parity::Space, 7, S2, Flow::XonXoff}},
      // Keys read and checked that change nothing here.
      {"baud=9600 to=on", LineSettings{9600, Parity::Space, 7, S2}},
      {"baud=9600 to=off odsr=on idsr=off", LineSettings{9600, Parity::Space, 7, S2}},
      {"baud=9600 dtr=on rts=off", LineSettings{9600, Parity::Space, 7, S2}},
      {"baud=9600 dtr=hs rts=hs", LineSettings{9600, Parity::Space, 7, S2}},
      {"baud=9600 dtr=off rts=tg idsr=on odsr=off", LineSettings{9600, Parity::Space, 7, S2}},
      // Refused.
      {"COM1: baud=9600 data=5 stop=2", std::nullopt},
      {"data=8 stop=1.5", std::nullopt},
      {"baud=110 data=5", std::nullopt},  // 110 baud's 2 stop bits do not fit 5 data bits
      {"baud=9600 xon=on octs=on", std::nullopt},
      {"baud=0", std::nullopt},
      {"baud=", std::nullopt},
      {"baud=9600x", std::nullopt},
      {"baud = 9600", std::nullopt},
      {"baud=9600,parity=N", std::nullopt},
      {"parity=X", std::nullopt},
      {"parity=none", std::nullopt},
      {"data=9", std::nullopt},
      {"stop=3", std::nullopt},
      {"speed=9600", std::nullopt},
      {"baud", std::nullopt},
      {"xon=yes", std::nullopt},
      {"to=hs", std::nullopt},
      {"octs=1", std::nullopt},
      {"odsr=", std::nullopt},
      {"idsr=tg", std::nullopt},
      {"dtr=tg", std::nullopt},
      {"rts=maybe", std::nullopt},
      {"N,8,1", std::nullopt},
  };
  // Keys without effect on the settings still have their values checked, so the rows with a bad
  // value for them must be refused like any other.
  for (const auto& c : cases) check(c);
}

}  // namespace

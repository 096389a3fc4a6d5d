/*
 * Checks the parser of serial configuration strings from two tables, one of texts it must accept
 * with the settings they mean, one of texts it must refuse. Both tests fill the output with marker
 * values before each call, so they also see what the parser does to it. Success must set the whole
 * structure, and failure must leave it as it was.
 */
#include <gtest/gtest.h>

#include "platform/serial/line_settings.h"

using volmik::platform::LineSettings;
using volmik::platform::Parity;
using volmik::platform::parse_config_string;
using volmik::platform::StopBits;

namespace {

struct Accepted {
  const char* text;
  LineSettings want;
};

TEST(ConfigString, AcceptsTheFormsWithAndWithoutPrefix) {
  const Accepted cases[] = {
      {"COM1:9600,N,8,1", {9600, Parity::None, 8, StopBits::One}},
      {"COM2:19200,N,8,2", {19200, Parity::None, 8, StopBits::Two}},
      {"COM12:9600,N,8,1", {9600, Parity::None, 8, StopBits::One}},
      {"9600,N,8,1", {9600, Parity::None, 8, StopBits::One}},
      {"COM3:1200,E,7,1", {1200, Parity::Even, 7, StopBits::One}},
      {"COM3:300,O,6,2", {300, Parity::Odd, 6, StopBits::Two}},
      {"COM3:110,M,5,1.5", {110, Parity::Mark, 5, StopBits::OnePointFive}},
      {"COM3:2400,S,8,1", {2400, Parity::Space, 8, StopBits::One}},
      {"COM3:4800,e,8,1", {4800, Parity::Even, 8, StopBits::One}},
      {"COM3:115200,n,8,1", {115200, Parity::None, 8, StopBits::One}},
      {"COM3:250000,N,8,1", {250000, Parity::None, 8, StopBits::One}},  // not a standard rate
      {"COM3:31250,N,8,1", {31250, Parity::None, 8, StopBits::One}},
  };
  for (const auto& c : cases) {
    // No case wants a rate of 1 or 1 data bit, so a field the parser forgot to set shows up in the
    // comparison.
    LineSettings got{1, Parity::Space, 1, StopBits::Two};
    EXPECT_TRUE(parse_config_string(c.text, got)) << c.text;
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(ConfigString, RejectsWhatItCannotReadEntirely) {
  const char* cases[] = {
      "",                     // nothing at all
      "COM1:",                // empty settings
      "COM1",                 // no settings
      "COM1:9600,N,8,1,",     // trailing junk
      "COM1:9600,N,8,1x",     //
      "COM1:9600,N,8,1 ",     //
      "COM1:96O0,N,8,1",      // letter where a digit belongs
      "COM1:9600,N,x,1",      //
      "COM1:9600,X,8,1",      // no such parity
      "COM1:0,N,8,1",         // out of range
      "COM1:9600,N,4,1",      //
      "COM1:9600,N,9,1",      //
      "COM1:9600,N,8,3",      //
      "COM1:9600,N,8,0",      //
      "COM1:99999999,N,8,1",  //
      "COM1:9600,N,8",        // a field missing
      "COM1:9600;N;8;1",      // wrong separators
      "COM1: 9600,N,8,1",     // blanks
  };
  for (const char* text : cases) {
    // A parser that stored fields as it read them would fail here: "COM1:9600,N,8,1x" would leave
    // 9600 behind instead of 1234.
    LineSettings got{1234, Parity::Even, 7, StopBits::Two};
    // The quotes make an empty text or a trailing blank visible in the failure message.
    EXPECT_FALSE(parse_config_string(text, got)) << '"' << text << '"';
    EXPECT_EQ(got, (LineSettings{1234, Parity::Even, 7, StopBits::Two})) << text;
  }
}

}  // namespace

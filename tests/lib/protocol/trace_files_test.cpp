// A trace's VCD and CSV text, piece by piece.
#include "protocol/trace_files.h"

#include <gtest/gtest.h>

#include <string>

namespace volmik::protocol {
namespace {

// DSR and DTR on, the rest off: as a port opened with a square wave high.
constexpr TraceLevels kStart = {true, false, false, false, true, false, false};

// The writer remembers the last time it wrote from call to call, so a "#" line appears only when
// time moves on. The edges at 20000, 20000 and 19000 share one "#20000", and time in the text does
// not run backwards.
TEST(TraceFiles, AVcdIsItsHeaderTheLevelsAtZeroAndEachChange) {
  VcdTrace vcd;
  std::string text = vcd.begin(kStart, "Mon Mar  2 10:00:00 2026", "volmik 1.10", "COM1");
  text += vcd.edge({.time_us = 12400, .line = TraceLine::dsr, .on = false});
  text += vcd.edge({.time_us = 20000, .line = TraceLine::dsr, .on = true});
  text += vcd.edge({.time_us = 20000, .line = TraceLine::dtr, .on = false});  // the same time
  text += vcd.edge({.time_us = 19000, .line = TraceLine::txd, .on = true});   // stamped before
  text += vcd.end(20000);                                                     // no later
  // This writes a time with no change after it: the last levels hold for 5000 us more, up to the
  // end of the trace.
  text += vcd.end(25000);
  EXPECT_EQ(text,
            "$date Mon Mar  2 10:00:00 2026 $end\n"
            "$version volmik 1.10 $end\n"
            "$comment COM1 $end\n"
            "$timescale 1 us $end\n"
            "$scope module serial $end\n"
            "$var wire 1 a DSR $end\n"
            "$var wire 1 c CTS $end\n"
            "$var wire 1 d DCD $end\n"
            "$var wire 1 i RI $end\n"
            "$var wire 1 t DTR $end\n"
            "$var wire 1 s RTS $end\n"
            "$var wire 1 x TXD $end\n"
            "$upscope $end\n"
            "$enddefinitions $end\n"
            "#0\n1a\n0c\n0d\n0i\n1t\n0s\n0x\n"
            "#12400\n0a\n"
            "#20000\n1a\n0t\n1x\n"
            "#25000\n");
}

// A "$" or a newline in these words becomes "_", while spaces stay. Left as it was, "$end" would
// close the section early, and "#5" on a line of its own would read as a time.
TEST(TraceFiles, TheCallersWordsCannotEndASectionOrAddLines) {
  VcdTrace vcd;
  const std::string text = vcd.begin(kStart, "today $end\n#5\n1a", "v$", "$var wire 1 z X $end");
  EXPECT_EQ(text.substr(0, text.find("$timescale")),
            "$date today _end_#5_1a $end\n"
            "$version v_ $end\n"
            "$comment _var wire 1 z X _end $end\n");
}

TEST(TraceFiles, ACsvIsTheLevelsAtZeroThenARowAnEdgeInExactSeconds) {
  std::string text = csv_trace_begin(kStart);
  // The times try the six decimals: 1 us needs leading zeros, 999999 to 1000000 carries into the
  // seconds, and 12345678901 is past 32 bits, which hold about 4295 s in microseconds.
  for (const TraceEdge& e :
       {TraceEdge{1, TraceLine::ri, true}, TraceEdge{999999, TraceLine::cts, true},
        TraceEdge{1000000, TraceLine::rts, true}, TraceEdge{12345678901, TraceLine::dcd, true}}) {
    text += csv_trace_edge(e);
  }
  EXPECT_EQ(text,
            "time_s,line,level\n"
            "0.000000,DSR,1\n0.000000,CTS,0\n0.000000,DCD,0\n0.000000,RI,0\n"
            "0.000000,DTR,1\n0.000000,RTS,0\n0.000000,TXD,0\n"
            "0.000001,RI,1\n0.999999,CTS,1\n1.000000,RTS,1\n12345.678901,DCD,1\n");
}

}  // namespace
}  // namespace volmik::protocol

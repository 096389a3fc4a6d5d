// The files a trace of a serial port's lines is kept in: a Value Change Dump (IEEE 1364), which
// logic-analyser viewers read (PulseView, sigrok-cli, GTKWave), and CSV. No i/o: each piece of
// text goes to the caller to write, so that a program can write a trace out as it comes (each
// piece leaves the file valid) or make the whole file in memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace volmik::protocol {

// The seven lines as a trace has them, the inputs first: the files' order.
enum class TraceLine : uint8_t { dsr, cts, dcd, ri, dtr, rts, txd };
inline constexpr size_t kTraceLines = 7;
inline constexpr size_t kTraceInputs = 4;  // DSR to RI

// "DSR", "CTS", "DCD", "RI", "DTR", "RTS", "TXD": the name of a line in both files.
const char* trace_line_name(TraceLine line);

// The level of every line, indexed by TraceLine: true is on, +12 V (TXD on is a break).
using TraceLevels = std::array<bool, kTraceLines>;

// A line that changed: microseconds since the trace began, and its new level.
struct TraceEdge {
  uint64_t time_us = 0;
  TraceLine line = TraceLine::dsr;
  bool on = false;
};

// A trace as VCD: begin() once, edge() for each change as it comes, end() when the trace ends.
// The text is valid after every piece (VCD has no closing part; end() only says how long the
// trace went on, so that viewers show its last stretch).
class VcdTrace {
 public:
  // $date, $version, $comment, $timescale 1 us, a wire a line named after it, and the levels
  // at time 0. date and comment are the caller's words: a '$' (which would end the section)
  // and control characters in them become '_'.
  std::string begin(const TraceLevels& levels, std::string_view date, std::string_view version,
                    std::string_view comment);
  // The time when it moved on ("#12400"), then the level ("0a"). VCD's times never go back:
  // an edge stamped before the latest one is put at the latest.
  std::string edge(const TraceEdge& e);
  // The end's time, when it is after the latest edge; else nothing.
  std::string end(uint64_t time_us);

 private:
  uint64_t at_us_ = 0;
};

// A trace as CSV: "time_s,line,level", each line's level at 0 s, then a row an edge, such as
// "0.012400,DSR,0" (seconds to the microsecond, exact).
std::string csv_trace_begin(const TraceLevels& levels);
std::string csv_trace_edge(const TraceEdge& e);

}  // namespace volmik::protocol

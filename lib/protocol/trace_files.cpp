/*
 * Builds VCD and CSV text for line changes, handing each piece back as a string. Both formats take
 * their names from one table, so labels and order agree. The VCD side remembers the latest time
 * written: begin() resets it, edge() and end() only move it forward. The CSV side keeps nothing
 * and formats each row from its edge alone.
 */
#include "protocol/trace_files.h"

namespace volmik::protocol {

namespace {

// A line's name, and its identifier in a VCD: a letter, which no reader takes for a keyword
// ('$'), a time ('#') or a vector's value ('b', 'r' only lead those).
struct LineNames {
  const char* name;
  char vcd_id;
};
// Rows must follow the order of TraceLine, whose value is the index; identifiers must differ, or
// two wires would share their changes.
constexpr LineNames kNames[kTraceLines] = {
    {"DSR", 'a'}, {"CTS", 'c'}, {"DCD", 'd'}, {"RI", 'i'}, {"DTR", 't'}, {"RTS", 's'}, {"TXD", 'x'},
};

const LineNames& names_of(TraceLine line) {
  return kNames[static_cast<size_t>(line)];
}

// The caller's words inside a VCD section.
std::string section_text(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // The cast keeps bytes from 0x80 up, as in UTF-8 text: where char is signed they would be
    // negative and be replaced.
    if (c == '$' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  }
  return out;
}

std::string section(const char* keyword, std::string_view text) {
  return std::string("$") + keyword + " " + section_text(text) + " $end\n";
}

std::string vcd_level(TraceLine line, bool on) {
  return std::string(1, on ? '1' : '0') + names_of(line).vcd_id + "\n";
}

// Seconds to the microsecond, from whole numbers (no rounding of a double).
std::string seconds(uint64_t us) {
  std::string fraction = std::to_string(us % 1000000);
  // Puts back leading zeros: 12400 us leaves "12400", padded to "012400", so the result is
  // "0.012400".
  fraction.insert(0, 6 - fraction.size(), '0');
  return std::to_string(us / 1000000) + "." + fraction;
}

}  // namespace

const char* trace_line_name(TraceLine line) {
  return names_of(line).name;
}

std::string VcdTrace::begin(const TraceLevels& levels, std::string_view date,
                            std::string_view version, std::string_view comment) {
  std::string text = section("date", date) + section("version", version) +
                     section("comment", comment) + "$timescale 1 us $end\n" +
                     "$scope module serial $end\n";
  for (const LineNames& n : kNames) {
    text += std::string("$var wire 1 ") + n.vcd_id + " " + n.name + " $end\n";
  }
  text += "$upscope $end\n$enddefinitions $end\n#0\n";
  for (size_t i = 0; i < kTraceLines; ++i) text += vcd_level(static_cast<TraceLine>(i), levels[i]);
  at_us_ = 0;
  return text;
}

std::string VcdTrace::edge(const TraceEdge& e) {
  std::string text;
  // After an edge at 500, another at 500 or 480 adds only its level, under the time already
  // written.
  if (e.time_us > at_us_) {
    at_us_ = e.time_us;
    text = "#" + std::to_string(at_us_) + "\n";
  }
  return text + vcd_level(e.line, e.on);
}

std::string VcdTrace::end(uint64_t time_us) {
  if (time_us <= at_us_) return {};
  at_us_ = time_us;
  return "#" + std::to_string(at_us_) + "\n";
}

std::string csv_trace_begin(const TraceLevels& levels) {
  std::string text = "time_s,line,level\n";
  for (size_t i = 0; i < kTraceLines; ++i) {
    // Starting levels go through the same formatter as later edges, stamped 0.000000.
    text += csv_trace_edge({.time_us = 0, .line = static_cast<TraceLine>(i), .on = levels[i]});
  }
  return text;
}

std::string csv_trace_edge(const TraceEdge& e) {
  return seconds(e.time_us) + "," + trace_line_name(e.line) + "," + (e.on ? "1" : "0") + "\n";
}

}  // namespace volmik::protocol

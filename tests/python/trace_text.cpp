// The trace files' text as the C++ writer makes it, for the Python package's test to set its
// own beside: reads the levels at 0 and the edges on stdin, writes the file on stdout.
//   trace_text vcd DATE VERSION COMMENT [END_US] < edges
//   trace_text csv < edges
// stdin: the seven levels at 0 (0 or 1, DSR to TXD), then an edge a line, "TIME_US LINE LEVEL"
// with LINE the line's place in that order.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "protocol/trace_files.h"

using volmik::protocol::TraceEdge;
using volmik::protocol::TraceLevels;
using volmik::protocol::TraceLine;

namespace {

int usage() {
  std::fputs("usage: trace_text vcd DATE VERSION COMMENT [END_US] < edges\n", stderr);
  std::fputs("       trace_text csv < edges\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kind = argc > 1 ? argv[1] : "";
  const bool vcd = kind == "vcd" && (argc == 5 || argc == 6);
  if (!vcd && !(kind == "csv" && argc == 2)) return usage();
  TraceLevels levels{};
  for (bool& level : levels) {
    int on = 0;
    if (!(std::cin >> on)) return usage();
    level = on != 0;
  }
  volmik::protocol::VcdTrace vcd_text;
  std::string text = vcd ? vcd_text.begin(levels, argv[2], argv[3], argv[4])
                         : volmik::protocol::csv_trace_begin(levels);
  uint64_t time_us = 0;
  unsigned line = 0;
  int on = 0;
  while (std::cin >> time_us >> line >> on) {
    if (line >= volmik::protocol::kTraceLines) return usage();
    const TraceEdge e{.time_us = time_us, .line = static_cast<TraceLine>(line), .on = on != 0};
    text += vcd ? vcd_text.edge(e) : volmik::protocol::csv_trace_edge(e);
  }
  if (vcd && argc == 6) text += vcd_text.end(std::stoull(argv[5]));
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::ferror(stdout) ? 1 : 0;
}

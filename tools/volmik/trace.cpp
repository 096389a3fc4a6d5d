// volmik trace PORT: the lines of a port over time, as a VCD for logic-analyser viewers and as
// CSV. The inputs are looked at on a fixed schedule and every edge is stamped with the
// monotonic clock; the outputs are recorded as the open leaves them and as keys switch them.
// Both files are written as the trace goes, a piece at a time, so that whatever ends it (the
// time, q, Ctrl-C, a crash) leaves them valid up to the last edge: VCD has no closing part.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "clock.h"
#include "keyboard.h"
#include "port_names.h"
#include "progress.h"
#include "routines.h"
#include "tool.h"
#include "trace_files.h"
#include "volmik.h"

namespace volmik::tool {

namespace {

constexpr char kUsage[] =
    "usage: volmik trace PORT [--seconds S] --vcd FILE [--csv FILE]\n"
    "  Records the lines of PORT, opened at 9600,N,8,1 (which switches DTR on and RTS off):\n"
    "  DSR, CTS, DCD and RI looked at every 0.1 ms, each edge stamped to the microsecond, and\n"
    "  DTR, RTS and TXD as the keys d, r and t switch them. The files are written as the trace\n"
    "  goes and are whole however it ends; q, Escape, Ctrl-D or Ctrl-C ends it.\n"
    "  --seconds S  ends after S seconds\n"
    "  --vcd FILE   a Value Change Dump, for PulseView, GTKWave or sigrok-cli (needed)\n"
    "  --csv FILE   the same as CSV: time_s,line,level\n";

using protocol::TraceEdge;
using protocol::TraceLevels;
using protocol::TraceLine;

// How often the inputs are looked at: a local port takes a look in a microsecond or two and a
// network port's last report as fast, so a sleep between looks keeps the processor free while
// an edge is still placed to a tenth of a millisecond.
constexpr uint64_t kLookNs = 100'000;
constexpr uint64_t kKeysEveryNs = 10'000'000;    // a key's edge is stamped as it switches
constexpr uint64_t kAliveEveryNs = 100'000'000;  // how soon a device that went away shows
constexpr double kLongestSeconds = 1e9;          // its nanoseconds still fit in 64 bits
constexpr char kSettings[] = ":9600,N,8,1";
// The outputs as OPENCOM leaves them.
constexpr bool kOpenDtr = true, kOpenRts = false, kOpenTxd = false;

struct TraceOptions {
  std::string port;
  double seconds = 0;  // 0: until it is stopped
  std::string vcd, csv;
};

std::optional<int> read_trace_options(const Args& args, TraceOptions& o) {
  enum Key { kSeconds = 256, kVcd, kCsv };
  const std::vector<option> longs = {{"seconds", required_argument, nullptr, kSeconds},
                                     {"vcd", required_argument, nullptr, kVcd},
                                     {"csv", required_argument, nullptr, kCsv}};
  const auto take = [&](int key, const char* value) -> std::string {
    if (key == kVcd) o.vcd = value;
    if (key == kCsv) o.csv = value;
    if (key != kSeconds) return "";
    char* end = nullptr;
    o.seconds = std::strtod(value, &end);
    if (end == value || *end != '\0' || !std::isfinite(o.seconds) || o.seconds <= 0 ||
        o.seconds > kLongestSeconds) {
      return "--seconds takes a number of seconds above 0";
    }
    return "";
  };
  std::vector<std::string> operands;
  if (auto status = read_options(args, kUsage, longs, take, operands)) return status;
  if (operands.size() != 1) return bad_arguments(kUsage);
  if (o.vcd.empty()) return bad_arguments(kUsage, "trace needs --vcd FILE");
  if (o.csv == o.vcd) return bad_arguments(kUsage, "--vcd and --csv name the same file");
  o.port = operands[0];
  return std::nullopt;
}

// The trace's files, each written a piece at a time as the trace goes.
class TraceFiles {
 public:
  // Makes the files (an old one is replaced); false with failure() when one cannot be made.
  bool open(const TraceOptions& o) {
    return make(vcd_, o.vcd) && (o.csv.empty() || make(csv_, o.csv));
  }
  ~TraceFiles() {
    for (File* f : {&vcd_, &csv_}) {
      if (f->fd >= 0) close(f->fd);
    }
  }

  void begin(const TraceLevels& levels, const std::string& comment) {
    put(vcd_, vcd_text_.begin(levels, local_time(), "volmik " VOLMIK_VERSION_TEXT, comment));
    put(csv_, protocol::csv_trace_begin(levels));
  }
  void edge(const TraceEdge& e) {
    put(vcd_, vcd_text_.edge(e));
    put(csv_, protocol::csv_trace_edge(e));
  }
  // The end's time, and the files flushed to the medium.
  void end(uint64_t time_us) {
    put(vcd_, vcd_text_.end(time_us));
    for (File* f : {&vcd_, &csv_}) {
      if (f->fd >= 0 && fsync(f->fd) != 0 && failure_.empty()) failed(*f, errno);
    }
  }
  // "cannot write FILE: why"; empty while every piece went in.
  const std::string& failure() const { return failure_; }

 private:
  struct File {
    std::string path;
    int fd = -1;
  };

  static std::string local_time() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[64] = "";
    if (localtime_r(&now, &local)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
    return text;
  }
  bool make(File& f, const std::string& path) {
    f.path = path;
    f.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
    if (f.fd < 0) failed(f, errno);
    return f.fd >= 0;
  }
  void put(File& f, const std::string& text) {
    if (f.fd < 0 || !failure_.empty()) return;
    for (size_t at = 0; at < text.size();) {
      const ssize_t n = write(f.fd, text.data() + at, text.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return failed(f, n < 0 ? errno : ENOSPC);
      at += static_cast<size_t>(n);
    }
  }
  void failed(const File& f, int err) {
    failure_ = "cannot write " + f.path + ": " + std::strerror(err);
  }

  File vcd_, csv_;
  protocol::VcdTrace vcd_text_;
  std::string failure_;
};

// The lines as last seen, the edges counted, and the files told of each change.
class LineWatch {
 public:
  LineWatch(TraceFiles& files, int32_t handle, uint64_t start_ns)
      : files_(files), handle_(handle), start_ns_(start_ns) {
    const auto in = ext::read_inputs(handle_);
    levels_ = {in.dsr, in.cts, in.dcd, in.ri, kOpenDtr, kOpenRts, kOpenTxd};
  }
  const TraceLevels& levels() const { return levels_; }

  // One look at the inputs (one status read), stamped at now_ns.
  void look(uint64_t now_ns) {
    ++looks_;
    const auto in = ext::read_inputs(handle_);
    const bool seen[protocol::kTraceInputs] = {in.dsr, in.cts, in.dcd, in.ri};
    for (size_t i = 0; i < protocol::kTraceInputs; ++i) {
      if (seen[i] != levels_[i]) changed(static_cast<TraceLine>(i), seen[i], now_ns);
    }
  }
  // Switches an output, stamped in the middle of the switch: a network port's takes a round
  // trip, and the line changes at the device within it.
  void toggle(TraceLine line) {
    const bool on = !levels_[static_cast<size_t>(line)];
    const auto switch_line = line == TraceLine::dtr ? DTR : line == TraceLine::rts ? RTS : TXD;
    const uint64_t before = platform::monotonic_ns();
    switch_line(on);
    changed(line, on, before + (platform::monotonic_ns() - before) / 2);
  }

  uint64_t looks() const { return looks_; }
  uint64_t edges() const {
    uint64_t all = 0;
    for (uint64_t n : edges_) all += n;
    return all;
  }
  // "DSR 200  CTS 0  ...".
  std::string edges_by_line() const {
    std::string text;
    for (size_t i = 0; i < protocol::kTraceLines; ++i) {
      text += (i ? "  " : "") + std::string(protocol::trace_line_name(static_cast<TraceLine>(i))) +
              " " + std::to_string(edges_[i]);
    }
    return text;
  }

 private:
  void changed(TraceLine line, bool on, uint64_t at_ns) {
    const auto i = static_cast<size_t>(line);
    levels_[i] = on;
    ++edges_[i];
    files_.edge({.time_us = (at_ns - start_ns_) / 1000, .line = line, .on = on});
  }

  TraceFiles& files_;
  int32_t handle_;
  uint64_t start_ns_;
  TraceLevels levels_{};
  std::array<uint64_t, protocol::kTraceLines> edges_{};
  uint64_t looks_ = 0;
};

// The keys of `volmik pins`: d, r and t switch DTR, RTS and TXD; q, Escape and Ctrl-D end the
// trace. The end of the input only ends the keys: a trace started from a script goes on.
void take_keys(LineWatch& watch, bool& keys_open) {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (!keys_open || poll(&p, 1, 0) <= 0) return;
  char keys[64];
  const ssize_t got = read(STDIN_FILENO, keys, sizeof keys);
  if (got <= 0) {
    keys_open = got < 0 && (errno == EINTR || errno == EAGAIN);
    return;
  }
  for (ssize_t i = 0; i < got; ++i) {
    switch (key_action(keys[i])) {
      case KeyAction::dtr:
        watch.toggle(TraceLine::dtr);
        break;
      case KeyAction::rts:
        watch.toggle(TraceLine::rts);
        break;
      case KeyAction::txd:
        watch.toggle(TraceLine::txd);
        break;
      case KeyAction::end:
        request_stop();
        break;
      case KeyAction::none:
        break;
    }
  }
}

// "[#####.....] 0:01 of 0:02  201 edges", or without an end "tracing 0:12  201 edges".
void draw_time(ProgressLine& line, const TraceOptions& o, uint64_t gone_ns, uint64_t edges,
               bool last) {
  if (!line.due(last)) return;
  const long gone_s = static_cast<long>(gone_ns / 1'000'000'000);
  const std::string count = "  " + std::to_string(edges) + " edges";
  if (o.seconds == 0) {
    line.draw("tracing " + minutes_seconds(gone_s) + count, last);
    return;
  }
  const auto all_ms = static_cast<size_t>(o.seconds * 1000);
  line.draw(bar(static_cast<size_t>(gone_ns / 1'000'000), all_ms) + " " + minutes_seconds(gone_s) +
                " of " + minutes_seconds(static_cast<long>(std::ceil(o.seconds))) + count,
            last);
}

// The comment in the VCD: what was traced, and the monotonic clock at time 0 (the edges are
// microseconds from it), to set beside other records of the same machine.
std::string trace_comment(const std::string& port, uint64_t start_ns) {
  char clock[64];
  std::snprintf(clock, sizeof clock, "%llu.%06llu s",
                static_cast<unsigned long long>(start_ns / 1'000'000'000),
                static_cast<unsigned long long>(start_ns % 1'000'000'000 / 1000));
  return "port " + port + kSettings + "; time 0 is CLOCK_MONOTONIC " + clock;
}

// The trace until its time is up, a key or a stop signal ends it, or the device goes away;
// the exit status.
int run_trace(const TraceOptions& o, TraceFiles& files) {
  const int32_t handle = GETCOM();
  const uint64_t start_ns = platform::monotonic_ns();
  const uint64_t end_ns =
      o.seconds > 0 ? start_ns + static_cast<uint64_t>(o.seconds * 1e9) : UINT64_MAX;
  LineWatch watch(files, handle, start_ns);
  files.begin(watch.levels(), trace_comment(o.port, start_ns));
  ProgressLine time_bar;
  bool keys_open = true;
  uint64_t now = start_ns, next_look = start_ns, next_keys = start_ns;
  uint64_t next_alive = start_ns + kAliveEveryNs;
  std::string gone;
  for (; now < end_ns && !stop_requested() && files.failure().empty();
       now = platform::monotonic_ns()) {
    watch.look(now);
    if (now >= next_keys) {
      take_keys(watch, keys_open);
      next_keys = now + kKeysEveryNs;
    }
    if (now >= next_alive) {
      if (CLEARERROR() != 1) {
        gone = "the device went away";
        break;
      }
      next_alive = now + kAliveEveryNs;
    }
    draw_time(time_bar, o, now - start_ns, watch.edges(), false);
    // On schedule; looks missed while the machine was busy are not made up in a burst.
    next_look = std::max(next_look + kLookNs, now);
    platform::sleep_until_ns(std::min(next_look, end_ns));
  }
  const uint64_t end = std::min(now, end_ns);
  files.end((end - start_ns) / 1000);
  draw_time(time_bar, o, end - start_ns, watch.edges(), true);
  const double seconds = static_cast<double>(end - start_ns) / 1e9;
  std::printf("traced %.3f s, %llu looks (%.0f a second)\nedges: %s\n", seconds,
              static_cast<unsigned long long>(watch.looks()),
              seconds > 0 ? static_cast<double>(watch.looks()) / seconds : 0.0,
              watch.edges_by_line().c_str());
  if (!files.failure().empty()) return fail(1, files.failure());
  return gone.empty() ? 0 : fail(1, gone);
}

}  // namespace

int trace_command(const Args& args) {
  TraceOptions o;
  if (auto status = read_trace_options(args, o)) return *status;
  const int n = port_arg(o.port);
  if (n == 0) return bad_arguments(kUsage);
  for (const std::string* file : {&o.vcd, &o.csv}) {
    if (file->empty()) continue;
    if (std::string why = unsavable(*file); !why.empty()) {
      return fail(1, "cannot write " + *file + ": " + why);
    }
  }
  const std::string config = protocol::com_name(n) + kSettings;
  errno = 0;
  if (OPENCOM(config.c_str()) != 1) {
    const int err = errno;
    CLOSECOM();
    return fail(1, open_failure(o.port, err));
  }
  TraceFiles files;
  if (!files.open(o)) {
    CLOSECOM();
    return fail(1, files.failure());
  }
  int status = 0;
  {
    StopSignals signals;
    RawKeyboard keyboard(RawKeyboard::Mode::Keys);
    HiddenCursor cursor(HiddenCursor::Stop::ends_loop);
    std::fprintf(stderr, "%s: d DTR, r RTS, t TXD, q ends\n", o.port.c_str());
    status = run_trace(o, files);
  }
  CLOSECOM();
  return status;
}

}  // namespace volmik::tool

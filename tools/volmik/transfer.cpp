// volmik find, block and upload: discovery, a block read-back and a program upload on a
// measurement interface, the transfers with a progress bar of the bytes exchanged.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "progress.h"
#include "routines.h"
#include "safe_save.h"
#include "tool.h"
#include "volmik.h"

namespace volmik::tool {

namespace {

// Checks its arguments before it touches a port, then opens the interface through the library,
// moves the data and closes the port again. Block and upload share one path: validate operands and
// files, open, reset the global progress state, install the drawing hook, make one blocking
// library call and remove the hook. The recording wait before a read-back draws on the same
// progress state, so that state has to be reset before each phase. Each command returns the exit
// status, and messages about a failure are printed where it is noticed.
constexpr char kFindUsage[] =
    "usage: volmik find\n"
    "  Tries COM1 to COM8 for a measurement interface, as FINDHARD does, and prints the kind\n"
    "  and the port of the first that answers (exit status 1 when none does).\n";
constexpr char kBlockUsage[] =
    "usage: volmik block PORT [--zelle] [--record M,MASK,MS] [--data FILE] [--table FILE]\n"
    "                         [--csv FILE]\n"
    "  Reads back the block a Sios (or, with --zelle, a Zelle) on PORT holds, with a progress\n"
    "  bar, and writes it as a data file, a table (tab-separated) and/or CSV: at least one\n"
    "  of --data, --table and --csv is needed, and each is checked before anything is read.\n"
    "  --record M,MASK,MS  first records M measurements of the channels in MASK (bit 0 is\n"
    "                      channel 1) every MS ms, and waits for them\n";
constexpr char kUploadUsage[] =
    "usage: volmik upload PORT FILE [--zelle] [--start]\n"
    "  Uploads the program image FILE to a Sios (or a Zelle) on PORT with a progress bar;\n"
    "  --start then starts it.\n";

using Clock = std::chrono::steady_clock;

// Global because the hook is a plain function that gets only the byte counts. Assigning a fresh
// Progress{} runs the member initialisers again, so it restarts the clock and the line as well as
// clearing total; an upload must therefore set total after the reset, not before it.
struct Progress {
  size_t total = 0;  // for an upload, which the hook does not know
  Clock::time_point start = Clock::now();
  ProgressLine line;
} g_progress;

// "[#######.......] 2048/4096 bytes  489 B/s  0:04 left"; the transfer goes on.
bool draw_progress(size_t done, size_t total) {
  // A total of 0 from the hook means it is unknown there; the file size stored by upload stands in
  // for it.
  if (total == 0) total = g_progress.total;
  // Without the total > 0 test, 0 of 0 bytes would count as finished.
  const bool last = total > 0 && done >= total;
  if (!g_progress.line.due(last)) return true;
  const double seconds = std::chrono::duration<double>(Clock::now() - g_progress.start).count();
  const double rate = seconds > 0 ? done / seconds : 0;
  // Rounds to the nearest second: 2048 bytes still to go at 489 B/s is 4.19, plus 0.5 is 4.69, cut
  // to 4. The tests keep a zero rate out of the division and the unsigned subtraction from
  // wrapping when done exceeds total.
  const long left = rate > 0 && total > done ? static_cast<long>((total - done) / rate + 0.5) : 0;
  char text[128];
  std::snprintf(text, sizeof text, "%s %zu/%zu bytes  %.0f B/s  %s left", bar(done, total).c_str(),
                done, total, rate, minutes_seconds(left).c_str());
  g_progress.line.draw(text, last);
  return true;
}

// The recording's wait, with a bar of the time gone by.
void wait_recording(int32_t ms) {
  g_progress = Progress{};
  const auto end = g_progress.start + std::chrono::milliseconds(ms);
  for (auto now = Clock::now();; now = Clock::now()) {
    // Taken from the same clock reading that is drawn, so the closing bar is handled before the
    // return and agrees with the decision to stop.
    const bool last = now >= end;
    if (g_progress.line.due(last)) {
      // Clamped to the end, since a sleep may wake late: 1040 ms into a 1000 ms wait still counts
      // as 1000.
      const long gone_ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::min(now, end) - g_progress.start)
                                                 .count());
      // Elapsed seconds round down and the total rounds up, so a wait of 1500 ms is shown as one
      // of 0:02.
      g_progress.line.draw(bar(static_cast<size_t>(gone_ms), static_cast<size_t>(ms)) +
                               " recording  " + minutes_seconds(gone_ms / 1000) + " of " +
                               minutes_seconds((ms + 999) / 1000),
                           last);
    }
    if (last) return;
    const auto step = std::min<Clock::duration>(end - now, std::chrono::milliseconds(100));
    // Rounded up, because a remainder of 0.3 ms cut to 0 would make the loop spin until the end
    // came.
    DELAY(static_cast<int32_t>(std::chrono::ceil<std::chrono::milliseconds>(step).count()));
  }
}

// "cannot write FILE: why", with the errno the failed write left where there is one.
int write_failed(const std::string& file, int err) {
  return fail(1, "cannot write " + file + (err ? std::string(": ") + std::strerror(err) : ""));
}

// Opens COMn for the interface; 0, or the exit status after saying why not.
int open_interface(const std::string& port, bool zelle) {
  const int n = port_arg(port);
  // Cleared so that an open which fails without setting errno is not blamed on an older error.
  errno = 0;
  if ((zelle ? INITZELLE(n) : INITSIOS(n)) != 0) return 0;
  const int err = errno;
  return fail(1, open_failure(port, err));
}

// Zero measurements stands for no --record at all; the parser refuses an M below 1, so the two
// cannot be confused.
struct Recording {
  int32_t measurements = 0, mask = 0, interval = 0;
};

// "M,MASK,MS" for --record; "" and the recording, or what is wrong with it.
std::string parse_recording(const std::string& text, Recording* r) {
  long long value[3] = {};
  const char* at = text.c_str();
  for (int i = 0; i < 3; ++i) {
    char* end = nullptr;
    errno = 0;
    value[i] = std::strtoll(at, &end, 10);
    // Each number must end exactly at its separator: "100,3,50" passes, while "100,,50" fails on
    // the empty field and "100,3,50x" on the trailing letter. A minus sign gets through here and
    // is caught by the ranges below.
    if (end == at || errno == ERANGE || *end != (i < 2 ? ',' : '\0')) {
      return "--record takes M,MASK,MS: three whole numbers";
    }
    at = end + 1;
  }
  // The ranges are tested on the 64-bit values, so the narrowing to 32 bits further down cannot
  // change a number.
  if (value[0] < 1 || value[0] > 65535) return "--record: M is 1 to 65535 measurements";
  if (value[1] < 1 || value[1] > 15) return "--record: MASK is 1 to 15 (bit 0 is channel 1)";
  if (value[2] < 1 || value[2] > 65535) return "--record: MS is 1 to 65535 ms";
  *r = {static_cast<int32_t>(value[0]), static_cast<int32_t>(value[1]),
        static_cast<int32_t>(value[2])};
  return {};
}

}  // namespace

int find_command(const Args& args) {
  std::vector<std::string> operands;
  if (auto status = read_options(args, kFindUsage, {}, nullptr, operands)) return *status;
  if (!operands.empty()) return bad_arguments(kFindUsage);
  const int32_t kind = FINDHARD(0);
  if (kind == 0) return fail(1, "no measurement interface answered on COM1 to COM8");
  // The port's name is fetched while the port is still open, ahead of CLOSECOM.
  std::printf("%s on %s\n", ext::kind_name(kind), ext::found_port());
  CLOSECOM();
  return 0;
}

int block_command(const Args& args) {
  enum Key { kZelle = 256, kRecord, kData, kTable, kCsv };
  const std::vector<option> longs = {{"zelle", no_argument, nullptr, kZelle},
                                     {"record", required_argument, nullptr, kRecord},
                                     {"data", required_argument, nullptr, kData},
                                     {"table", required_argument, nullptr, kTable},
                                     {"csv", required_argument, nullptr, kCsv}};
  bool zelle = false;
  Recording record;
  std::string data, table, csv;
  const auto take = [&](int key, const char* value) -> std::string {
    switch (key) {
      case kZelle:
        zelle = true;
        return "";
      case kRecord:
        return parse_recording(value, &record);
      case kData:
        data = value;
        return "";
      case kTable:
        table = value;
        return "";
      default:  // kCsv
        csv = value;
        return "";
    }
  };
  std::vector<std::string> operands;
  if (auto status = read_options(args, kBlockUsage, longs, take, operands)) return *status;
  // A bad port is an argument error with status 2; open_interface later resolves the same argument
  // again.
  if (operands.size() != 1 || port_arg(operands[0]) == 0) return bad_arguments(kBlockUsage);
  const std::string& port = operands[0];
  // A read-back that keeps nothing would cost the wait and the transfer for no result.
  if (data.empty() && table.empty() && csv.empty()) {
    return bad_arguments(kBlockUsage, "block needs an output: --data, --table and/or --csv");
  }
  for (const std::string* file : {&data, &table, &csv}) {
    if (file->empty()) continue;
    if (std::string why = unsavable(*file); !why.empty()) {
      return fail(1, "cannot write " + *file + ": " + why);
    }
  }
  if (int status = open_interface(port, zelle)) return status;
  // Has to follow the open: the layout depends on the kind of interface, and the dereference
  // relies on that kind having one.
  const ext::BlockLayout layout = *ext::block_layout(GETHARD());
  if (record.measurements > 0) {
    // One byte per channel and measurement: mask 5 has bits 0 and 2 set, so 1000 measurements take
    // 2000 bytes. The room is known only once the interface is open, which is why this argument
    // error comes so late and must close the port.
    const int64_t channels = __builtin_popcount(static_cast<unsigned>(record.mask));
    const int64_t bytes = int64_t{record.measurements} * channels;
    const size_t room = layout.sample_room();
    if (bytes > static_cast<int64_t>(room)) {
      CLOSECOM();
      return fail(2, "--record: " + std::to_string(record.measurements) + " measurements of " +
                         std::to_string(channels) + " channels are " + std::to_string(bytes) +
                         " bytes; the block holds " + std::to_string(room));
    }
  }
  HiddenCursor cursor(HiddenCursor::Stop::ends_program);
  if (record.measurements > 0) {
    // At most 30704 measurements of 65535 ms: within 32 bits.
    const int64_t wait_ms = int64_t{record.measurements} * record.interval;
    BLOCKDEF(record.measurements, record.mask, record.interval);
    BLOCKSTART();
    std::fprintf(stderr, "recording %d measurements, %.1f s\n", record.measurements,
                 static_cast<double>(wait_ms) / 1000.0);
    // The wait is purely by the clock, from M times MS; the read-back below must not start before
    // it is over.
    wait_recording(static_cast<int32_t>(wait_ms));
  }
  // BLOCKEIN is given a pointer without a size, so the buffer must have the full size of this
  // kind's layout.
  std::vector<uint8_t> buffer(layout.buffer_size);
  // A new start keeps the recording's wait out of the byte rate.
  g_progress = Progress{};
  ext::set_progress_hook(draw_progress);
  const int32_t got = BLOCKEIN(buffer.data(), 1);
  ext::set_progress_hook(nullptr);
  // Nothing has been written at this point, so a broken transfer leaves no partial output from
  // this command.
  if (got < 0) {
    CLOSECOM();
    return fail(1, "the read-back broke off: the interface did not answer in time");
  }
  std::printf("%d measurements of %d channels every %d ms\n", MESSUNGEN(buffer.data()),
              KANALZAHL(buffer.data()), ZEITINTERVALL(buffer.data()));
  int status = 0;
  // Cleared before each save so that one file's error is not reported for the next. A failed save
  // does not stop the others: each file asked for is tried, and one failure is enough for status
  // 1.
  errno = 0;
  if (!data.empty() && DATENSPEICHERN(data.c_str(), buffer.data()) < 0) {
    status = write_failed(data, errno);
  }
  errno = 0;
  if (!table.empty() && TABELLESPEICHERN(table.c_str(), buffer.data()) < 0) {
    status = write_failed(table, errno);
  }
  errno = 0;
  if (!csv.empty() && !ext::save_file(csv, ext::block_csv(buffer.data()))) {
    status = write_failed(csv, errno);
  }
  CLOSECOM();
  return status;
}

int upload_command(const Args& args) {
  enum Key { kZelle = 256, kStart };
  const std::vector<option> longs = {{"zelle", no_argument, nullptr, kZelle},
                                     {"start", no_argument, nullptr, kStart}};
  bool zelle = false, start = false;
  const auto take = [&](int key, const char*) -> std::string {
    (key == kZelle ? zelle : start) = true;
    return "";
  };
  std::vector<std::string> operands;
  if (auto status = read_options(args, kUploadUsage, longs, take, operands)) return *status;
  if (operands.size() != 2 || port_arg(operands[0]) == 0) return bad_arguments(kUploadUsage);
  const std::string &port = operands[0], &file = operands[1];
  struct stat st {};
  if (stat(file.c_str(), &st) != 0)
    return fail(1, "cannot read " + file + ": " + std::strerror(errno));
  // The size is the progress bar's total, and a directory or a pipe has none that would serve.
  if (!S_ISREG(st.st_mode)) return fail(1, "cannot read " + file + ": not a regular file");
  if (int status = open_interface(port, zelle)) return status;
  HiddenCursor cursor(HiddenCursor::Stop::ends_program);
  g_progress = Progress{};
  g_progress.total = static_cast<size_t>(st.st_size);
  ext::set_progress_hook(draw_progress);
  const int32_t result = PROLADEN(file.c_str());
  ext::set_progress_hook(nullptr);
  if (result < 0) {
    CLOSECOM();
    return fail(1, "cannot read " + file);
  }
  if (st.st_size == 0) std::fprintf(stderr, "%s is empty: nothing uploaded\n", file.c_str());
  // Reached only after an upload that did not report failure, and while the port is still open.
  if (start) PROSTART();
  CLOSECOM();
  return 0;
}

}  // namespace volmik::tool

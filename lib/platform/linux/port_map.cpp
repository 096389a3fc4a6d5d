#include "platform/linux/port_map.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/lasting.h"
#include "platform/linux/diagnostics.h"
#include "platform/linux/sysfs.h"
#include "protocol/port_name.h"

namespace volmik::platform {

namespace {

bool file_exists(const std::string& path) {
  struct stat st {};
  // Anything by that name counts, a folder too: read_map then refuses it, and the search does not
  // go on to the next place.
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

using Map = std::map<std::string, std::string, protocol::NameLess>;

std::string error_text() {
  return std::strerror(errno);
}

// A map longer than this is not a port map: refused before it is read into memory.
constexpr off_t kMaxMapBytes = 1 << 20;

// A map, or why the file cannot be used as one ("port map FILE:LINE: why").
struct Reading {
  Map entries;
  std::string problem;
};

Reading refuse(const std::string& file, int line, const std::string& why) {
  return {
      {},
      "port map " + file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + why};
}

// The whole map, or the problem when it is not a regular file or a line is malformed. Opened
// without blocking, so that a FIFO or a device in its place cannot hold the caller.
Reading read_map(const std::string& file) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) return refuse(file, 0, "cannot be read: " + error_text());
  if (!S_ISREG(st.st_mode)) return refuse(file, 0, "is not a regular file");
  int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return refuse(file, 0, "cannot be read: " + error_text());
  std::string text;
  bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  bool small = regular && st.st_size <= kMaxMapBytes;
  for (char buffer[16384]; small;) {
    ssize_t r = read(fd, buffer, sizeof buffer);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    text.append(buffer, static_cast<size_t>(r));
    small = text.size() <= static_cast<size_t>(kMaxMapBytes);
  }
  close(fd);
  if (!regular) return refuse(file, 0, "is not a regular file");
  if (!small) return refuse(file, 0, "is larger than 1 MiB");
  // Editors on other systems start a UTF-8 file with a byte-order mark.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);

  Map map;
  int number = 0;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    std::string raw = text.substr(at, nl - at);
    at = nl + 1;
    ++number;
    const MapLine line = parse_map_line(raw);
    if (line.kind == MapLine::blank) continue;
    if (line.kind == MapLine::malformed) {
      return refuse(file, number,
                    "malformed line (expected 'COMn = target'): " + excerpt(trim(raw)));
    }
    if (map.count(line.name)) {
      return refuse(file, number, "name listed twice: " + excerpt(line.name));
    }
    map[line.name] = line.target;
  }
  return {std::move(map), {}};
}

}  // namespace

MapLine parse_map_line(const std::string& raw) {
  size_t comment = 0;
  // Looks for the first '#' that starts a comment: "COM1 = /dev/ttyS0 # desk" is cut at 18, while
  // in "usb-A#1" the search goes on past it. When none is found, comment is npos and the substr
  // below takes the whole line.
  while ((comment = raw.find('#', comment)) != std::string::npos) {
    if (comment == 0 || raw[comment - 1] == ' ' || raw[comment - 1] == '\t') break;
    ++comment;
  }
  const std::string line = raw.substr(0, comment);
  if (trim(line).empty()) return {MapLine::blank, {}, {}};
  // The first '=' divides the line, so a target may hold further ones but a name cannot.
  const auto eq = line.find('=');
  if (eq == std::string::npos) return {MapLine::malformed, {}, {}};
  std::string name = trim(line.substr(0, eq));
  std::string target = trim(line.substr(eq + 1));
  if (name.empty() || target.empty() || name.find_first_of(" \t") != std::string::npos) {
    return {MapLine::malformed, {}, {}};
  }
  return {MapLine::entry, name, target};
}

std::optional<std::string> map_entry_line(const std::string& name, const std::string& target) {
  // The parse below would not catch a line end inside a target: "a\nb" comes back unchanged from
  // it, yet read_map would split it into two lines.
  if (name.find_first_of("\r\n") != std::string::npos ||
      target.find_first_of("\r\n") != std::string::npos) {
    return std::nullopt;
  }
  const std::string line = name + " = " + target;
  const MapLine back = parse_map_line(line);
  // Compared exactly, case included. A name "A=B" is refused here, as it reads back as "A".
  if (back.kind != MapLine::entry || back.name != name || back.target != target) {
    return std::nullopt;
  }
  return line;
}

std::string port_map_file() {
  // A variable that is set but empty counts as unset, here and below.
  if (const char* v = std::getenv("VOLMIK_PORTS"); v && *v) return v;
  std::string config;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
    config = x;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    config = std::string(home) + "/.config";
  }
  if (!config.empty() && file_exists(config + "/volmik/ports")) return config + "/volmik/ports";
  if (file_exists("/etc/volmik/ports")) return "/etc/volmik/ports";
  return {};
}

std::vector<AutoEntry> automatic_map() {
  constexpr int kLast = protocol::kLastCom;
  std::vector<AutoEntry> map;
  bool taken[kLast + 1] = {};
  const auto ttys = serial_ttys();
  for (const SerialTty& t : ttys) {
    const int n = t.adapter ? 0 : std::stoi(t.name.substr(4)) + 1;
    if (n < 1 || n > kLast) continue;
    taken[n] = true;
    map.push_back({n, dev_root() + "/" + t.name, t.name, false});
  }
  int next = 1;
  for (const SerialTty& t : ttys) {
    if (!t.adapter) continue;
    while (next <= kLast && taken[next]) ++next;
    if (next > kLast) break;
    taken[next] = true;
    map.push_back({next, t.lasting.empty() ? dev_root() + "/" + t.name : t.lasting, t.name, true});
  }
  std::sort(map.begin(), map.end(),
            [](const AutoEntry& a, const AutoEntry& b) { return a.number < b.number; });
  return map;
}

namespace {
struct PinnedTag;
Map& pinned() {
  return lasting<PinnedTag, Map>();
}
}  // namespace

void pin_port(const std::string& name, const std::string& target) {
  if (target.empty()) {
    pinned().erase(name);
  } else {
    pinned()[name] = target;
  }
}

MapCheck check_port_map(const std::string& file) {
  Reading reading = read_map(file);
  MapCheck check{std::move(reading.problem), {}};
  for (const auto& [name, target] : reading.entries) {
    if (!protocol::reachable_by_open(name)) check.unreachable.push_back(name);
  }
  return check;
}

std::optional<std::string> lookup_port(const std::string& name) {
  if (auto it = pinned().find(name); it != pinned().end()) return it->second;
  std::string file = port_map_file();
  // VOLMIK_PORTS names the map even when the file is missing: a map that was asked for and
  // is not there must not silently fall back to the machine's own /dev/ttyS*.
  if (!file.empty()) {
    const Reading map = read_map(file);
    if (!map.problem.empty()) {
      report_once(map.problem);
      return std::nullopt;
    }
    auto it = map.entries.find(name);
    if (it == map.entries.end()) return std::nullopt;
    return it->second;
  }
  // No map at all: the devices that are there.
  if (const int n = protocol::com_number(name)) {
    for (const AutoEntry& e : automatic_map()) {
      if (e.number == n) return e.target;
    }
  }
  return std::nullopt;
}

}  // namespace volmik::platform

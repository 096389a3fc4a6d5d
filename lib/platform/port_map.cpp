#include "platform/port_map.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "platform/sysfs.h"

namespace volmik::platform {

namespace {

bool file_exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// Port names, as Windows device names, are the same in either case (ASCII folding, whatever
// the caller's locale).
char fold(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
struct NameLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return fold(x) < fold(y); });
  }
};
using Map = std::map<std::string, std::string, NameLess>;

// A malformed line is reported once per file, line and text, not at every open.
void report_once(const std::string& file, int line, const std::string& why) {
  static std::mutex mu;
  static std::set<std::string> seen;
  std::string key = file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + why;
  std::lock_guard<std::mutex> lock(mu);
  if (seen.insert(key).second) std::fprintf(stderr, "volmik: port map %s\n", key.c_str());
}

// Reads the whole map; nullopt when a line is malformed.
std::optional<Map> read_map(const std::string& file) {
  std::ifstream in(file);
  if (!in) {
    report_once(file, 0, "cannot be read");
    return std::nullopt;
  }
  Map map;
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    ++number;
    std::string line = raw.substr(0, raw.find('#'));
    if (trim(line).empty()) continue;
    auto eq = line.find('=');
    std::string name = eq == std::string::npos ? std::string() : trim(line.substr(0, eq));
    std::string target = eq == std::string::npos ? std::string() : trim(line.substr(eq + 1));
    if (name.empty() || target.empty() || name.find_first_of(" \t") != std::string::npos) {
      report_once(file, number, "malformed line (expected 'COMn = target'): " + trim(raw));
      return std::nullopt;
    }
    if (map.count(name)) {
      report_once(file, number, "name listed twice: " + name);
      return std::nullopt;
    }
    map[name] = target;
  }
  return map;
}

}  // namespace

std::string port_map_file() {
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

std::optional<std::string> lookup_port(const std::string& name) {
  std::string file = port_map_file();
  // VOLMIK_PORTS names the map even when the file is missing: a map that was asked for and
  // is not there must not silently fall back to the machine's own /dev/ttyS*.
  if (!file.empty()) {
    auto map = read_map(file);
    if (!map) return std::nullopt;
    auto it = map->find(name);
    if (it == map->end()) return std::nullopt;
    return it->second;
  }
  // No map at all: COM1 to COM9 (and on) are the built-in serial ports.
  if (name.size() > 3 && fold(name[0]) == 'C' && fold(name[1]) == 'O' && fold(name[2]) == 'M') {
    unsigned n = 0;
    for (size_t i = 3; i < name.size(); ++i) {
      if (name[i] < '0' || name[i] > '9') return std::nullopt;
      n = n * 10 + static_cast<unsigned>(name[i] - '0');
      if (n > 255) return std::nullopt;
    }
    // The machine's console is not a port to drive; a map that names it says so on purpose.
    std::string device = "/dev/ttyS" + std::to_string(n - 1);
    if (n >= 1 && !is_active_console(device)) return device;
  }
  return std::nullopt;
}

}  // namespace volmik::platform

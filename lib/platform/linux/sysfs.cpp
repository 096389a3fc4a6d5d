/*
 * Finds the machine's serial ttys by joining two trees: the sysfs tty class tells which devices
 * exist, and the by-id links give the adapters their order and lasting paths. The same trees
 * answer whether a tty is a console and what an adapter's latency timer is. Paths are built from
 * the two root strings at call time, so a changed root takes effect at the next call. A folder or
 * file that cannot be read counts as empty, not as an error.
 */
#include "platform/linux/sysfs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "platform/lasting.h"

namespace volmik::platform {

namespace {
// The tags tell the two strings apart: without them both calls would name the same instantiation
// and share one root.
struct SysfsRootTag;
struct DevRootTag;
std::string& root() {
  return lasting<SysfsRootTag, std::string>();
}
std::string& dev() {
  return lasting<DevRootTag, std::string>();
}

// Names come in readdir's order, which is arbitrary, so serial_ttys sorts what it takes from here.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    closedir(d);
  }
  return names;
}

std::string first_line(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

bool starts_with(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

// The number at the end of a tty name (ttyUSB12: 12), for ordering ttyUSB2 before ttyUSB10.
long number_of(const std::string& name) {
  // For a name of digits only, npos + 1 wraps to 0 and the whole name is the number.
  size_t at = name.find_last_not_of("0123456789") + 1;
  // At most eight digits reach stol, so it cannot overflow; no digits, or more than eight, give
  // -1.
  return at < name.size() && name.size() - at < 9 ? std::stol(name.substr(at)) : -1;
}
bool by_number(const std::string& a, const std::string& b) {
  // Prefixes are compared first, so ttyACM3 comes before ttyUSB0 whatever the numbers.
  const std::string pa = a.substr(0, a.find_last_not_of("0123456789") + 1);
  const std::string pb = b.substr(0, b.find_last_not_of("0123456789") + 1);
  return pa != pb ? pa < pb : number_of(a) < number_of(b);
}

bool is_adapter_name(const std::string& name) {
  return starts_with(name, "ttyUSB") || starts_with(name, "ttyACM");
}

// The tty a by-id link leads to: the last part of its target (../../ttyUSB0).
std::string link_target_name(const std::string& link) {
  char buffer[4096];
  ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  // readlink writes no terminating zero, so the length has to come from n.
  std::string target(buffer, static_cast<size_t>(n));
  return target.substr(target.find_last_of('/') + 1);
}
}  // namespace

std::string sysfs_root() {
  return root().empty() ? std::string("/sys") : root();
}

void set_sysfs_root(const std::string& r) {
  root() = r;
}

std::string dev_root() {
  return dev().empty() ? std::string("/dev") : dev();
}

void set_dev_root(const std::string& r) {
  dev() = r;
}

bool is_active_console(const std::string& path) {
  // Only the last path part is compared, since the active file lists bare names separated by
  // blanks.
  const std::string name = path.substr(path.find_last_of('/') + 1);
  std::ifstream active(sysfs_root() + "/class/tty/console/active");
  std::string entry;
  while (active >> entry) {
    if (entry == name) return true;
  }
  return false;
}

std::vector<SerialTty> serial_ttys() {
  const std::string tty_class = sysfs_root() + "/class/tty/";
  std::vector<std::string> uarts, adapters;
  for (const std::string& name : entries(tty_class)) {
    if (!exists(tty_class + name + "/device")) continue;  // virtual terminals, pseudo-terminals
    if (is_active_console("/dev/" + name)) continue;      // a console is not a port to drive
    if (is_adapter_name(name)) {
      // Accepts one to four digits after ttyS, and nothing else.
      adapters.push_back(name);
    } else if (starts_with(name, "ttyS") && name.size() > 4 && name.size() < 9 &&
               name.find_first_not_of("0123456789", 4) == std::string::npos) {
      const std::string type = first_line(tty_class + name + "/type");
      if (!type.empty() && type != "0") uarts.push_back(name);
    }
  }
  std::sort(uarts.begin(), uarts.end(), by_number);
  std::sort(adapters.begin(), adapters.end(), by_number);

  // The by-id links, by name; the first link of each tty is its own.
  const std::string by_id_dir = dev_root() + "/serial/by-id/";
  std::vector<std::string> links = entries(by_id_dir);
  std::sort(links.begin(), links.end());
  std::map<std::string, std::string> link_of;
  std::vector<SerialTty> found;
  for (const std::string& name : uarts) found.push_back({name, {}, false});
  for (const std::string& link : links) {
    const std::string name = link_target_name(by_id_dir + link);
    // Links are sorted, so of two leading to ttyUSB0 the first by name is kept and the second
    // skipped here.
    if (!is_adapter_name(name) || link_of.count(name) || is_active_console("/dev/" + name))
      continue;
    link_of[name] = by_id_dir + link;
    found.push_back({name, by_id_dir + link, true});
  }
  for (const std::string& name : adapters) {
    if (!link_of.count(name)) found.push_back({name, {}, true});
  }
  return found;
}

int latency_timer_ms(const std::string& name) {
  const std::string text =
      first_line(sysfs_root() + "/bus/usb-serial/devices/" + name + "/latency_timer");
  // Six digits at most keep stoi within int; text such as "-1" is refused by the digit check.
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  return std::stoi(text);
}

}  // namespace volmik::platform

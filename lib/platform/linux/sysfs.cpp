#include "platform/linux/sysfs.h"

#include <dirent.h>
#include <stdlib.h>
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
  std::string target(buffer, static_cast<size_t>(n));
  return target.substr(target.find_last_of('/') + 1);
}

// The links of a /dev/serial folder that lead to one of the adapters there are, the first by
// name for each: a link left behind by a device that is gone names nothing.
std::map<std::string, std::string> adapter_links(const std::string& folder,
                                                 const std::vector<std::string>& adapters) {
  std::vector<std::string> links = entries(folder);
  std::sort(links.begin(), links.end());
  std::map<std::string, std::string> link_of;
  for (const std::string& link : links) {
    const std::string name = link_target_name(folder + link);
    if (std::find(adapters.begin(), adapters.end(), name) == adapters.end()) continue;
    link_of.emplace(name, folder + link);
  }
  return link_of;
}

// What a by-id name tells an adapter by: its USB device's vendor, product and serial number,
// and its interface and port on that device. Not known where sysfs shows no USB device above
// the tty.
struct UsbIdentity {
  bool known = false;
  bool has_serial = false;
  std::string key;
};

UsbIdentity usb_identity(const std::string& tty) {
  char* real = realpath((sysfs_root() + "/class/tty/" + tty + "/device").c_str(), nullptr);
  if (real == nullptr) return {};
  std::string dir = real;
  free(real);
  std::string place = first_line(dir + "/port_number");
  // The port (ttyUSB), its interface, then the device: a few folders up at most.
  for (int up = 0; up < 4 && dir.size() > 1; ++up) {
    if (exists(dir + "/bInterfaceNumber")) place += ":" + first_line(dir + "/bInterfaceNumber");
    if (exists(dir + "/idVendor")) {
      const std::string serial = first_line(dir + "/serial");
      return {true, !serial.empty(),
              first_line(dir + "/idVendor") + ":" + first_line(dir + "/idProduct") + ":" + serial +
                  ":" + place};
    }
    dir.erase(dir.rfind('/'));
  }
  return {};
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
      adapters.push_back(name);
    } else if (starts_with(name, "ttyS") && name.size() > 4 && name.size() < 9 &&
               name.find_first_not_of("0123456789", 4) == std::string::npos) {
      const std::string type = first_line(tty_class + name + "/type");
      if (!type.empty() && type != "0") uarts.push_back(name);
    }
  }
  std::sort(uarts.begin(), uarts.end(), by_number);
  std::sort(adapters.begin(), adapters.end(), by_number);

  const std::string serial = dev_root() + "/serial/";
  const auto by_id = adapter_links(serial + "by-id/", adapters);
  const auto by_path = adapter_links(serial + "by-path/", adapters);
  std::map<std::string, UsbIdentity> identity;
  std::map<std::string, int> sharing;  // adapters of each identity
  for (const std::string& name : adapters) {
    identity[name] = usb_identity(name);
    if (identity[name].known) ++sharing[identity[name].key];
  }
  // Identical adapters share one by-id name, and the link goes to one of them: the others
  // take their place in the order from it too.
  std::map<std::string, std::string> id_name_of;
  for (const auto& [name, link] : by_id) {
    if (identity[name].known) id_name_of.emplace(identity[name].key, link);
  }

  struct Placed {
    std::string order;  // the by-id name it sorts by; empty: after them, by number
    SerialTty tty;
  };
  std::vector<Placed> placed;
  for (const std::string& name : adapters) {
    const auto own = by_id.find(name);
    const auto socket = by_path.find(name);
    SerialTty t{name, own != by_id.end() ? own->second : "", true,
                socket != by_path.end() ? socket->second : ""};
    const UsbIdentity& id = identity[name];
    const bool named_alone = !id.known || (id.has_serial && sharing[id.key] == 1);
    const std::string& first = named_alone ? t.by_id : t.by_path;
    t.lasting = !first.empty() ? first : named_alone ? t.by_path : t.by_id;
    std::string order = t.by_id;
    if (order.empty() && id.known && id_name_of.count(id.key)) order = id_name_of[id.key];
    placed.push_back({order, t});
  }
  // Adapters of one by-id name by their sockets, so that each keeps its number there.
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
    if (a.order.empty() != b.order.empty()) return b.order.empty();
    if (a.order != b.order) return a.order < b.order;
    return !a.order.empty() && a.tty.by_path < b.tty.by_path;
  });
  std::vector<SerialTty> found;
  for (const std::string& name : uarts) found.push_back({name, {}, false});
  for (const Placed& p : placed) found.push_back(p.tty);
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

// volmik ports: the machine's serial devices from sysfs, and the port map in force with why
// each entry does or does not open.
#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "open_reason.h"
#include "port_map.h"
#include "port_names.h"
#include "safe_save.h"
#include "serial_devices.h"
#include "tool.h"
#include "volmik.h"

namespace fs = std::filesystem;

namespace volmik::tool {

namespace {

constexpr char kUsage[] =
    "usage: volmik ports [--write-map [--yes]] [--root DIR]\n"
    "  Lists the serial devices (driver, USB vendor:product, manufacturer, product, serial\n"
    "  number, /dev/serial/by-id link) and the port map in force, and tries each mapped port:\n"
    "  whether it opens and, when not, why (for a busy device, which process holds it).\n"
    "  Without a map file the automatic map is in force, and shown as such.\n"
    "  --write-map  writes the automatic map to ~/.config/volmik/ports, which freezes it;\n"
    "               asks before it replaces a map (--yes replaces without asking)\n"
    "  --root DIR   reads DIR/sys and DIR/dev instead of /sys and /dev (a stand-in tree)\n";

// The first line of a sysfs attribute, without its newline. A file that is missing or cannot be
// read gives an empty string, which callers take as "not known".
std::string read_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// One row of the listing. Empty strings and a latency of -1 mean that the value was not found, and
// print_devices leaves them out or shows "?" for the driver.
struct Device {
  std::string name;  // ttyUSB0
  std::string driver;
  std::string usb_id, manufacturer, product, serial;
  std::vector<std::string> by_id;  // the links' paths as the system names them
  bool console = false;
  int latency_ms = -1;  // an FTDI adapter's latency timer
};

// The USB device a tty hangs from: the nearest folder above it with an idVendor.
std::optional<fs::path> usb_device_of(fs::path dir, const fs::path& root) {
  // Climbs one folder at a time, for example from .../1-2/1-2:1.0/ttyUSB0 past the interface
  // 1-2:1.0 to the device 1-2. The test against root_path() is needed because the parent of "/" is
  // "/" itself, which would loop forever.
  for (; !dir.empty() && dir != root && dir != dir.root_path(); dir = dir.parent_path()) {
    if (fs::exists(dir / "idVendor")) return dir;
  }
  return std::nullopt;
}

// Walks class/tty under sys and fills one Device for each tty with hardware behind it. A class
// folder that cannot be opened gives an empty list, not an error.
std::vector<Device> serial_devices(const fs::path& sys, const fs::path& dev) {
  std::vector<Device> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(sys / "class/tty", ec)) {
    const fs::path device_link = entry.path() / "device";
    if (!fs::exists(device_link, ec)) continue;  // virtual terminals and pseudo-terminals
    Device d;
    d.name = entry.path().filename().string();
    // A ttyS with no UART behind it has port type 0.
    if (d.name.rfind("ttyS", 0) == 0 && read_line(entry.path() / "type") == "0") continue;
    // The links must be resolved first: usb_device_of climbs by cutting names off the path, and
    // from the unresolved one it would climb through class/tty instead of the device tree.
    const fs::path device = fs::canonical(device_link, ec);
    // The driver entry is a link to the driver's folder, whose last name is the driver's. Without
    // the link the path is empty, and so is the name.
    d.driver = fs::canonical(device / "driver", ec).filename().string();
    // A built-in port has no such folder above it; its usb_id stays empty, and the listing then
    // skips the whole USB part.
    if (auto usb = usb_device_of(device, sys)) {
      d.usb_id = read_line(*usb / "idVendor") + ":" + read_line(*usb / "idProduct");
      d.manufacturer = read_line(*usb / "manufacturer");
      d.product = read_line(*usb / "product");
      d.serial = read_line(*usb / "serial");
    }
    for (const auto& link : fs::directory_iterator(dev / "serial/by-id", ec)) {
      // The links are usually relative, such as ../../ttyUSB0, so only the last name of the target
      // is compared. One device may have several links.
      if (fs::read_symlink(link.path(), ec).filename() == d.name) {
        d.by_id.push_back("/dev/serial/by-id/" + link.path().filename().string());
      }
    }
    // A folder is read in no particular order; sorting keeps the listing the same from run to run.
    std::sort(d.by_id.begin(), d.by_id.end());
    d.console = platform::is_active_console("/dev/" + d.name);
    d.latency_ms = platform::latency_timer_ms(d.name);
    found.push_back(std::move(d));
  }
  // Compares the names character by character, so ttyUSB10 comes before ttyUSB2.
  std::sort(found.begin(), found.end(),
            [](const Device& a, const Device& b) { return a.name < b.name; });
  return found;
}

void print_devices(const std::vector<Device>& devices) {
  std::printf("Serial devices:\n");
  if (devices.empty()) std::printf("  none found\n");
  for (const auto& d : devices) {
    std::printf("  /dev/%-10s %s", d.name.c_str(), d.driver.empty() ? "?" : d.driver.c_str());
    if (!d.usb_id.empty()) {
      std::printf("  USB %s", d.usb_id.c_str());
      for (const auto* field : {&d.manufacturer, &d.product}) {
        if (!field->empty()) std::printf("  %s", field->c_str());
      }
      if (!d.serial.empty()) std::printf("  serial %s", d.serial.c_str());
    }
    if (d.console) std::printf("  (system console)");
    std::printf("\n");
    for (const auto& link : d.by_id) std::printf("                    %s\n", link.c_str());
    // Above 1 ms the advice is shown as well; 0 and 1 give the plain line below, and -1 gives
    // nothing.
    if (d.latency_ms > 1) {
      std::printf(
          "                    latency timer %d ms: each reply waits that long; 1 ms is best\n"
          "                    (a udev rule sets it for good: see LATENCY in 'man volmik')\n",
          d.latency_ms);
    } else if (d.latency_ms >= 0) {
      std::printf("                    latency timer %d ms\n", d.latency_ms);
    }
  }
}

// Processes (other than this one) with path open, as "1234 (minicom)"; /proc shows only the
// processes this user may look at.
std::vector<std::string> holders(const std::string& path) {
  // The path is resolved first because the links in /proc/PID/fd name the real device: a target
  // under /dev/serial/by-id would otherwise match no process. A path that does not resolve has no
  // holders.
  std::vector<std::string> found;
  std::error_code ec;
  const fs::path wanted = fs::canonical(path, ec);
  if (ec) return found;
  const std::string self = std::to_string(getpid());
  for (const auto& proc : fs::directory_iterator("/proc", ec)) {
    const std::string pid = proc.path().filename().string();
    // Only the folders with all-digit names are processes; the rest of /proc is skipped.
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    std::error_code fd_ec;
    // A process whose fd folder may not be read gives an empty walk here and is passed over.
    for (const auto& fd : fs::directory_iterator(proc.path() / "fd", fd_ec)) {
      std::error_code link_ec;
      if (fs::read_symlink(fd.path(), link_ec) == wanted) {
        found.push_back(pid + " (" + read_line(proc.path() / "comm") + ")");
        // A process with the device open on several descriptors is named once.
        break;
      }
    }
  }
  return found;
}

// Tries name through the library's own open, as a caller's OPENCOM does; "opens", or why not.
std::string try_open(const std::string& name, const std::string& target) {
  errno = 0;
  // Settings refused still count as opened: the device is there and free.
  const bool opened = OPENCOM((name + ":9600,N,8,1").c_str()) != 0 || GETCOM() != 0;
  // Taken before CLOSECOM can change it; the words below are chosen from it.
  const int err = errno;
  CLOSECOM();
  if (opened) return "opens";
  std::string why = "does not open: " + words::open_reason(err);
  if (err == EBUSY && target.rfind("/", 0) == 0) {
    for (const auto& who : holders(target)) why += "; held by process " + who;
  }
  return why;
}

// A target as the system names it: a stand-in tree's /dev shown as /dev.
std::string shown(const std::string& target) {
  // With dev_root() at /tmp/t/dev, /tmp/t/dev/ttyUSB0 becomes /dev/ttyUSB0. The slash added for
  // the comparison keeps a path like /tmp/t/device/x from matching.
  const std::string dev = platform::dev_root();
  if (dev != "/dev" && target.rfind(dev + "/", 0) == 0) return "/dev" + target.substr(dev.size());
  return target;
}

// Prints the map in force and really opens each port in it, one after the other; try_open closes
// each before the next is tried.
void print_map() {
  const std::string file = platform::port_map_file();
  if (file.empty()) {
    const auto map = platform::automatic_map();
    std::printf("\nAutomatic port map (no map file; 'volmik ports --write-map' freezes it):\n");
    if (map.empty()) std::printf("  no serial device found\n");
    for (const auto& e : map) {
      const std::string name = protocol::com_name(e.number);
      // The target is printed under its /dev name but tried with the unchanged one, since the
      // search for holders needs the path that exists.
      std::printf("  %-5s = %-40s %s, %s\n", name.c_str(), shown(e.target).c_str(),
                  e.adapter ? "adapter" : "built-in", try_open(name, e.target).c_str());
    }
    return;
  }
  std::printf("\nPort map %s:\n", file.c_str());
  const platform::MapCheck check = platform::check_port_map(file);
  if (!check.problem.empty()) {
    std::printf("  cannot be used, so no port opens: %s\n", check.problem.c_str());
    return;
  }
  std::vector<std::string> names;
  // The names are gathered before anything is tried, so that a map without usable entries can say
  // so in one line.
  for (int n = protocol::kFirstCom; n <= protocol::kLastCom; ++n) {
    if (platform::lookup_port(protocol::com_name(n))) names.push_back(protocol::com_name(n));
  }
  if (names.empty()) std::printf("  no entries for COM1 to COM9\n");
  for (const auto& name : names) {
    // Dereferenced without a test because the loop above kept only names that this same lookup
    // found.
    const std::string target = *platform::lookup_port(name);
    std::printf("  %-5s = %-40s %s\n", name.c_str(), target.c_str(),
                try_open(name, target).c_str());
  }
  // An open names its port by four characters, so these entries are never used.
  for (const auto& name : check.unreachable) {
    std::printf("  %s never opens: a port is named by its first four characters (COM1 to COM9)\n",
                platform::excerpt(name).c_str());
  }
}

// Where --write-map writes: $XDG_CONFIG_HOME/volmik/ports, else $HOME/.config/volmik/ports, else
// the same below the current folder. A variable set to nothing counts as unset.
std::string user_map_file() {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
    return std::string(x) + "/volmik/ports";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.config/volmik/ports";
}

// Only y, Y and yes agree; any other answer, an empty line or the end of input means no. The flush
// is there because the question does not end in a newline.
bool ask(const std::string& question) {
  std::printf("%s [y/N] ", question.c_str());
  std::fflush(stdout);
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes";
}

int write_map(bool yes) {
  // The automatic map, frozen: the same numbers stay with the same devices from now on.
  std::vector<std::string> entries;
  // All entries are made before the file is touched, so one that cannot be written leaves an
  // existing map as it was.
  for (const auto& e : platform::automatic_map()) {
    const std::string target = shown(e.target);
    const auto line = platform::map_entry_line(protocol::com_name(e.number), target);
    if (!line) {
      return fail(1, "cannot write " + platform::excerpt(target) +
                         " into a port map: it would not read back whole");
    }
    entries.push_back(*line);
  }
  if (entries.empty()) return fail(1, "no serial devices found: nothing to map");
  const fs::path file = user_map_file();
  std::error_code ec;
  if (fs::exists(file, ec) && !yes) {
    // With no terminal on standard input there is nobody to ask, so an existing map is replaced
    // only with --yes.
    if (!isatty(STDIN_FILENO)) {
      return fail(1, file.string() + " exists; 'volmik ports --write-map --yes' replaces it");
    }
    if (!ask(file.string() + " exists. Replace it?")) return fail(1, "the map was left as it was");
  }
  // The outcome is not looked at here: save_file cannot place a file in a folder that is missing,
  // and its failure is reported below.
  fs::create_directories(file.parent_path(), ec);
  std::string text = "# Written by 'volmik ports --write-map' from the devices found.\n";
  for (const auto& entry : entries) text += entry + "\n";
  if (!ext::save_file(file.string(), text)) {
    return fail(1, "cannot write " + file.string() + ": " + std::strerror(errno));
  }
  std::printf("Wrote %s:\n", file.c_str());
  for (const auto& entry : entries) std::printf("  %s\n", entry.c_str());
  return 0;
}

}  // namespace

int ports_command(const Args& args) {
  // Starts at 256, above the character codes, so that no key meets the 'h', '?' or 1 that
  // read_options handles itself.
  enum Key { kWriteMap = 256, kYes, kRoot };
  const std::vector<option> longs = {{"write-map", no_argument, nullptr, kWriteMap},
                                     {"yes", no_argument, nullptr, kYes},
                                     {"root", required_argument, nullptr, kRoot}};
  bool write = false, yes = false;
  fs::path root = "/";
  // Always returns an empty string, which read_options takes as accepted. --yes without
  // --write-map changes nothing.
  const auto take = [&](int key, const char* value) -> std::string {
    if (key == kWriteMap) write = true;
    if (key == kYes) yes = true;
    if (key == kRoot) root = value;
    return "";
  };
  std::vector<std::string> operands;
  if (auto status = read_options(args, kUsage, longs, take, operands)) return *status;
  if (!operands.empty()) return bad_arguments(kUsage);
  // Both roots are set before the first look at devices or maps, so that the platform calls and
  // serial_devices read the same tree: --root /tmp/t gives /tmp/t/sys and /tmp/t/dev. For "/" an
  // empty string is passed.
  platform::set_sysfs_root(root == "/" ? std::string() : (root / "sys").string());
  platform::set_dev_root(root == "/" ? std::string() : (root / "dev").string());
  if (write) return write_map(yes);
  print_devices(serial_devices(root / "sys", root / "dev"));
  print_map();
  // A port that does not open is part of the report, not a failure of the command.
  return 0;
}

}  // namespace volmik::tool

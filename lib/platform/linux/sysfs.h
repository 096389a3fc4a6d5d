// Where the kernel's device tree and the device files are read: /sys and /dev, or a stand-in
// tree (the `volmik` tool's --root, the tests).
#pragma once

#include <string>
#include <vector>

namespace volmik::platform {

// The sysfs root in force, "/sys" unless set_sysfs_root changed it.
std::string sysfs_root();
// Makes later reads use root instead of /sys (an empty root restores /sys).
void set_sysfs_root(const std::string& root);
// The device folder in force, "/dev" unless set_dev_root changed it.
std::string dev_root();
// Makes later lookups use root instead of /dev (an empty root restores /dev).
void set_dev_root(const std::string& root);

// True when the tty device at path (/dev/ttyS0) is an active system console, as listed in
// <sysfs>/class/tty/console/active.
bool is_active_console(const std::string& path);

// A serial device the machine really has, as the automatic port map sees it.
struct SerialTty {
  std::string name;          // ttyS0, ttyUSB0, ttyACM0
  std::string by_id;         // the first of its /dev/serial/by-id links (full path), or empty
  bool adapter = false;      // a USB or ACM adapter; else a built-in UART
  std::string by_path = {};  // the first of its /dev/serial/by-path links, or empty
  // The link that keeps naming this adapter when adapters are plugged in again: its by-id
  // link where that name is its alone, else its by-path link (the socket it is in), for
  // identical adapters without a serial number of their own share one by-id name; the other
  // link where the first is missing, empty when it has neither.
  std::string lasting = {};
};

// The built-in UARTs with hardware behind them (a device in sysfs and a UART type other than
// 0, "unknown"), by number; then the USB and ACM adapters in sysfs, in the order of their
// by-id names (an adapter whose identical twin took the shared link sorts under that link
// too; adapters of one name by their by-path sockets), the ones with no by-id name after them
// by number. A link whose device is gone names nothing. Never an active system console.
std::vector<SerialTty> serial_ttys();

// An FTDI adapter's latency timer in ms (<sysfs>/bus/usb-serial/devices/NAME/latency_timer),
// or -1 when the device has none.
int latency_timer_ms(const std::string& name);

}  // namespace volmik::platform

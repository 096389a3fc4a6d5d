// Where the kernel's device tree is read: /sys, or a stand-in tree (the `volmik` tool's
// --root, the tests).
#pragma once

#include <string>

namespace volmik::platform {

// The sysfs root in force, "/sys" unless set_sysfs_root changed it.
std::string sysfs_root();
// Makes later reads use root instead of /sys (an empty root restores /sys).
void set_sysfs_root(const std::string& root);

// True when the tty device at path (/dev/ttyS0) is an active system console, as listed in
// <sysfs>/class/tty/console/active.
bool is_active_console(const std::string& path);

}  // namespace volmik::platform

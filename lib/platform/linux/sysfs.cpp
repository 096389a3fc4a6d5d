#include "platform/linux/sysfs.h"

#include <fstream>

#include "platform/lasting.h"

namespace volmik::platform {

namespace {
struct SysfsRootTag;
std::string& root() {
  return lasting<SysfsRootTag, std::string>();
}
}  // namespace

std::string sysfs_root() {
  return root().empty() ? std::string("/sys") : root();
}

void set_sysfs_root(const std::string& r) {
  root() = r;
}

bool is_active_console(const std::string& path) {
  const std::string name = path.substr(path.find_last_of('/') + 1);
  std::ifstream active(sysfs_root() + "/class/tty/console/active");
  std::string entry;
  while (active >> entry) {
    if (entry == name) return true;
  }
  return false;
}

}  // namespace volmik::platform

// libFuzzer target: any bytes as the port map. A lookup either finds a clean target or fails,
// and whatever it reports is one short line of printable text.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/linux/port_map.h"

using volmik::platform::lookup_port;

namespace {

int map_fd = -1;
int report[2] = {-1, -1};

// Runs f with stderr going to the report pipe; what it wrote.
template <class F>
std::string captured(F f) {
  int saved = dup(2);
  dup2(report[1], 2);
  f();
  dup2(saved, 2);
  close(saved);
  std::string out;
  char buffer[4096];
  for (ssize_t r; (r = read(report[0], buffer, sizeof buffer)) > 0;) out.append(buffer, r);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  map_fd = memfd_create("ports", MFD_CLOEXEC);
  if (map_fd < 0 || pipe2(report, O_NONBLOCK | O_CLOEXEC) != 0) abort();
  setenv("VOLMIK_PORTS", ("/proc/self/fd/" + std::to_string(map_fd)).c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (ftruncate(map_fd, 0) != 0 || pwrite(map_fd, data, size, 0) != static_cast<ssize_t>(size)) {
    abort();
  }
  // The first name of the map, as a user would ask for it, and a fixed one.
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string first = text.substr(0, text.find_first_of("= \t\n#"));
  for (const std::string& name : {first, std::string("COM1")}) {
    std::optional<std::string> target;
    std::string said = captured([&] { target = lookup_port(name); });
    // A '#' after a blank would have started a comment.
    if (target &&
        (target->empty() || target->find('\n') != std::string::npos ||
         target->find(" #") != std::string::npos || target->find("\t#") != std::string::npos ||
         target->front() == ' ' || target->back() == ' ')) {
      __builtin_trap();
    }
    if (said.size() > 400) __builtin_trap();
    for (char c : said) {
      if (c != '\n' && (c < 0x20 || c > 0x7e)) __builtin_trap();
    }
  }
  return 0;
}

// volmik: lists and diagnoses serial ports, writes the port map, and drives measurement
// interfaces from the command line, through the library's own routines.
#include <cstdio>
#include <cstring>

#include "state.h"
#include "tool.h"

namespace volmik::tool {

namespace {

constexpr char kUsage[] =
    "usage: volmik COMMAND [ARGS]\n"
    "  ports [--write-map [--yes]]  the serial devices, and why each mapped port does or\n"
    "                                does not open; --write-map writes the port map\n"
    "  pins COMn                    the inputs live; d, r, t switch DTR, RTS, TXD; q ends\n"
    "  find                         finds a measurement interface on COM1 to COM8\n"
    "  block COMn [OPTIONS]         reads a block back from a Sios or a Zelle\n"
    "  upload COMn FILE [--zelle]   uploads a program image\n"
    "'volmik COMMAND --help' tells more. See also man volmik.\n";

struct Command {
  const char* name;
  int (*run)(const Args&);
};
constexpr Command kCommands[] = {
    {"ports", ports_command}, {"pins", pins_command},     {"find", find_command},
    {"block", block_command}, {"upload", upload_command},
};

}  // namespace

int fail(int status, const std::string& message) {
  std::fprintf(stderr, "volmik: %s\n", message.c_str());
  return status;
}

int port_number(const std::string& name) {
  if (name.size() != 4 || strncasecmp(name.c_str(), "COM", 3) != 0) return 0;
  return name[3] >= '1' && name[3] <= '9' ? name[3] - '0' : 0;
}

bool wants_help(const Args& args, const char* usage) {
  for (const auto& a : args) {
    if (a == "-h" || a == "--help") {
      std::fputs(usage, stdout);
      return true;
    }
  }
  return false;
}

}  // namespace volmik::tool

int main(int argc, char** argv) {
  using namespace volmik::tool;
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string name = argv[1];
  if (name == "-h" || name == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (volmik::g.REFUSED) return fail(1, "another program is using the library; end it first");
  for (const Command& c : kCommands) {
    if (name == c.name) return c.run(Args(argv + 2, argv + argc));
  }
  std::fprintf(stderr, "volmik: unknown command '%s'\n%s", name.c_str(), kUsage);
  return 2;
}

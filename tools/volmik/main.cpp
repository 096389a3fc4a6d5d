// volmik: lists and diagnoses serial ports, writes the port map, and drives measurement
// interfaces from the command line, through the library's own routines.
#include <errno.h>

#include <cstdio>

#include "open_reason.h"
#include "port_map.h"
#include "port_names.h"
#include "routines.h"
#include "tool.h"

namespace volmik::tool {

namespace {

constexpr char kUsage[] =
    "usage: volmik COMMAND [ARGS]     (volmik --version: the version)\n"
    "  ports [--write-map [--yes]]  the serial devices, and why each mapped port does or\n"
    "                                does not open; --write-map writes the port map\n"
    "  pins PORT                    the inputs live; d, r, t switch DTR, RTS, TXD; q ends\n"
    "  term PORT[:SETTINGS]         a terminal on the port; Ctrl-] ends\n"
    "  find                         finds a measurement interface on COM1 to COM8\n"
    "  block PORT [OPTIONS]         reads a block back from a Sios or a Zelle\n"
    "  upload PORT FILE [--zelle]   uploads a program image\n"
    "PORT is COM1 to COM9, a device path (/dev/ttyUSB0) or rfc2217://HOST:PORT.\n"
    "'volmik COMMAND --help' tells more. See also man volmik.\n";

struct Command {
  const char* name;
  int (*run)(const Args&);
};
constexpr Command kCommands[] = {
    {"ports", ports_command}, {"pins", pins_command},     {"find", find_command},
    {"block", block_command}, {"upload", upload_command}, {"term", term_command},
};

}  // namespace

int fail(int status, const std::string& message) {
  std::fprintf(stderr, "volmik: %s\n", message.c_str());
  return status;
}

int port_arg(const std::string& arg) {
  switch (protocol::classify_port_argument(arg)) {
    case protocol::PortArgument::com:
      return protocol::com_number(arg);
    case protocol::PortArgument::target:
      // Device paths and network targets go through the port map's own back ends, so they
      // open exactly as a map entry naming them would; nothing is written anywhere.
      platform::pin_port(protocol::com_name(1), arg);
      return 1;
    case protocol::PortArgument::invalid:
      break;
  }
  return 0;
}

std::string open_failure(const std::string& arg, int err) {
  std::string why = words::open_reason(err);
  if (err == ENODEV && protocol::com_number(arg) == 0) {
    why = "not a network target of the form rfc2217://HOST:PORT";
  } else if (err == ENODEV) {
    // The name has no device: say which map was asked, not every way that can happen.
    const std::string file = platform::port_map_file();
    if (file.empty()) {
      std::string names;
      for (const auto& e : platform::automatic_map()) names += " " + protocol::com_name(e.number);
      why = names.empty() ? "no serial device was found for it"
                          : "no serial device for it (the devices found are" + names + ")";
    } else if (const auto check = platform::check_port_map(file); !check.problem.empty()) {
      why = "the map cannot be used: " + check.problem;
    } else {
      why = "not in the port map " + file;
    }
  }
  return arg + " does not open: " + why + " ('volmik ports' tells more)";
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
  if (name == "--version" || name == "-V") {
    std::printf("volmik %s\n", VOLMIK_VERSION_TEXT);
    return 0;
  }
  if (volmik::ext::library_refused())
    return fail(1, "another program is using the library; end it first");
  for (const Command& c : kCommands) {
    if (name == c.name) return c.run(Args(argv + 2, argv + argc));
  }
  std::fprintf(stderr, "volmik: unknown command '%s'\n%s", name.c_str(), kUsage);
  return 2;
}

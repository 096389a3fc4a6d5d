// volmik: lists and diagnoses serial ports, writes the port map, and drives measurement
// interfaces from the command line, through the library's own routines.
#include <errno.h>

#include <cstdio>
#include <cstring>

#include "open_reason.h"
#include "port_map.h"
#include "port_names.h"
#include "routines.h"
#include "safe_save.h"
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
    "  trace PORT --vcd FILE        records the lines over time, for PulseView or GTKWave\n"
    "PORT is COM1 to COM9, a device path (/dev/ttyUSB0) or rfc2217://HOST:PORT.\n"
    "'volmik COMMAND --help' tells more. See also man volmik.\n";

struct Command {
  const char* name;
  int (*run)(const Args&);
};
constexpr Command kCommands[] = {
    {"ports", ports_command}, {"pins", pins_command},     {"find", find_command},
    {"block", block_command}, {"upload", upload_command}, {"term", term_command},
    {"trace", trace_command},
};

}  // namespace

// Hands status back so that a command can report and leave in one statement, as in return fail(1,
// ...).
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

std::string unsavable(const std::string& path) {
  errno = 0;
  if (ext::can_save(path)) return {};
  return errno == EINVAL ? "not a regular file (a FIFO or a device)" : std::strerror(errno);
}

int bad_arguments(const char* usage, const std::string& why) {
  if (!why.empty()) std::fprintf(stderr, "volmik: %s\n", why.c_str());
  std::fputs(usage, stderr);
  return 2;
}

std::optional<int> read_options(const Args& args, const char* usage,
                                const std::vector<option>& longs, const TakeOption& take,
                                std::vector<std::string>& operands) {
  constexpr int kHelp = 'h', kOperand = 1;
  std::vector<option> options = longs;
  options.push_back({"help", no_argument, nullptr, kHelp});
  options.push_back({nullptr, 0, nullptr, 0});
  std::vector<std::string> storage{"volmik"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(storage.size());
  optind = 0;  // afresh
  // '-': operands in their place, whatever POSIXLY_CORRECT says. getopt_long itself says
  // which option it does not know or which lacks its value.
  for (int key; (key = getopt_long(argc, argv.data(), "-h", options.data(), nullptr)) != -1;) {
    if (key == kHelp) {
      std::fputs(usage, stdout);
      return 0;
    }
    if (key == '?') return bad_arguments(usage);
    if (key == kOperand) {
      operands.emplace_back(optarg);
    } else if (std::string why = take(key, optarg); !why.empty()) {
      return bad_arguments(usage, why);
    }
  }
  // After "--", operands only.
  operands.insert(operands.end(), argv.begin() + optind, argv.begin() + argc);
  return std::nullopt;
}

}  // namespace volmik::tool

int main(int argc, char** argv) {
  using namespace volmik::tool;
  // The tool's own options stop at the command's name: what follows is the command's.
  enum Key { kHelp = 'h', kVersion = 'V' };
  const option options[] = {{"help", no_argument, nullptr, kHelp},
                            {"version", no_argument, nullptr, kVersion},
                            {nullptr, 0, nullptr, 0}};
  argv[0] = const_cast<char*>("volmik");  // getopt_long's messages name the tool as fail's do
  switch (getopt_long(argc, argv, "+hV", options, nullptr)) {
    case kHelp:
      std::fputs(kUsage, stdout);
      return 0;
    case kVersion:
      std::printf("volmik %s\n", VOLMIK_VERSION_TEXT);
      return 0;
    case -1:
      break;
    default:
      return bad_arguments(kUsage);
  }
  if (optind >= argc) return bad_arguments(kUsage);
  const std::string name = argv[optind];
  if (volmik::ext::library_refused())
    return fail(1, "another program is using the library; end it first");
  for (const Command& c : kCommands) {
    if (name == c.name) return c.run(Args(argv + optind + 1, argv + argc));
  }
  return bad_arguments(kUsage, "unknown command '" + name + "'");
}

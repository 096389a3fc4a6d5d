#include "arguments.h"

#include <getopt.h>

#include "simulator.h"

namespace volmik::sim {

namespace {

enum Key { kOperand = 1, kMissing = ':', kUnknown = '?', kHelp = 'h', kPortMap = 256, kTrace };
const option kOptions[] = {
    {"help", no_argument, nullptr, kHelp},
    {"port-map", required_argument, nullptr, kPortMap},
    {"trace", required_argument, nullptr, kTrace},
    {nullptr, 0, nullptr, 0},
};
// '-': operands come back in their place, whatever POSIXLY_CORRECT says; ':': a missing value
// is told apart, and getopt prints nothing (the caller words the message).
constexpr char kShort[] = "-:h";

// The option being read: getopt_long reads argv[optind] next (optind 0 starts afresh at 1).
std::string current(int argc, char** argv) {
  const int at = optind > 0 ? optind : 1;
  return at < argc ? argv[at] : "";
}

// NAME=DEVICE; empty, or what is wrong with it.
std::string add_device(const std::string& arg, Arguments& out) {
  const size_t eq = arg.find('=');
  if (eq == std::string::npos) return "\"" + arg + "\" is not NAME=DEVICE";
  out.devices.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
  return {};
}

}  // namespace

std::string parse_arguments(const std::vector<std::string>& args, Arguments& out) {
  out = Arguments{};
  std::vector<std::string> storage{"volmik-sim"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(storage.size());
  optind = 0;  // afresh: this may be read more than once in a process (tests, the fuzzer)
  for (;;) {
    const std::string arg = current(argc, argv.data());
    const int key = getopt_long(argc, argv.data(), kShort, kOptions, nullptr);
    if (key == -1) break;
    switch (key) {
      case kHelp:
        out.help = true;
        return {};
      case kPortMap:
      case kTrace:
        if (*optarg == '\0') return arg.substr(0, arg.find('=')) + " needs a file name";
        (key == kPortMap ? out.port_map : out.trace) = optarg;
        break;
      case kMissing:
        return arg + " needs a file name";
      case kOperand:
        if (std::string why = add_device(optarg, out); !why.empty()) return why;
        break;
      default:
        return "unknown option " + (arg.rfind("--", 0) == 0 || optopt == 0
                                        ? arg
                                        : "-" + std::string(1, static_cast<char>(optopt)));
    }
  }
  // What follows "--" is devices too (getopt gives them back as operands no more).
  for (int i = optind; i < argc; ++i) {
    if (std::string why = add_device(argv[static_cast<size_t>(i)], out); !why.empty()) return why;
  }
  if (out.port_map.empty()) return "--port-map FILE is required";
  return device_list_error(out.devices);
}

}  // namespace volmik::sim

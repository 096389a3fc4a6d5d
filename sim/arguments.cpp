/*
 * Sorts the simulator's arguments into a port map path, a trace path and device pairs, returning
 * at the first problem; the pairs go to device_list_error together once the loop is done.
 */
#include "arguments.h"

#include "simulator.h"

namespace volmik::sim {

std::string parse_arguments(const std::vector<std::string>& args, Arguments& out) {
  out = Arguments{};
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // 1 when arg is the option (its value taken), 0 when it is not, -1 when the value is missing.
    auto option = [&](const std::string& flag, std::string& into) {
      if (arg == flag) {
        if (i + 1 >= args.size()) return -1;
        into = args[++i];
        return into.empty() ? -1 : 1;
      }
      if (arg.rfind(flag + "=", 0) == 0) {
        into = arg.substr(flag.size() + 1);
        return into.empty() ? -1 : 1;
      }
      return 0;
    };
    if (arg == "-h" || arg == "--help") {
      out.help = true;
      return {};
    }
    int r = option("--port-map", out.port_map);
    if (r == 0) r = option("--trace", out.trace);
    // arg still refers to the flag's own element even after option has moved i on to the value, so
    // the message names the flag.
    if (r < 0) return arg + " needs a file name";
    if (r > 0) continue;
    if (arg.rfind("-", 0) == 0) return "unknown option " + arg;
    size_t eq = arg.find('=');
    // Only the first "=" splits: "a=b=c" gives the name "a" and the setup "b=c".
    if (eq == std::string::npos) return "\"" + arg + "\" is not NAME=DEVICE";
    out.devices.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
  }
  if (out.port_map.empty()) return "--port-map FILE is required";
  return device_list_error(out.devices);
}

}  // namespace volmik::sim

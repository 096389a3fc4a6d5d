// volmik-sim: serves simulated serial devices over RFC 2217 on 127.0.0.1 until stopped.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "simulator.h"

namespace {

constexpr char kUsage[] =
    "usage: volmik-sim --port-map FILE [--trace FILE] NAME=DEVICE...\n"
    "  e.g. volmik-sim --port-map ports COM1=loopback COM2=squarewave,high=12.4,low=7.6 "
    "COM3=silent\n"
    "  Serves each device on its own free port of 127.0.0.1, writes FILE as a port map for\n"
    "  VOLMIK_PORTS, prints \"ready\" once every port listens, and stops on SIGINT or SIGTERM.\n";

int bad_arguments(const std::string& why) {
  std::fprintf(stderr, "volmik-sim: %s\n%s", why.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string port_map, trace;
  std::vector<std::pair<std::string, std::string>> devices;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto option = [&](const char* name, std::string& into) {
      std::string flag = name;
      if (arg == flag) {
        if (i + 1 >= argc) return -1;
        into = argv[++i];
        return into.empty() ? -1 : 1;
      }
      if (arg.rfind(flag + "=", 0) == 0) {
        into = arg.substr(flag.size() + 1);
        return into.empty() ? -1 : 1;
      }
      return 0;
    };
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    int r = option("--port-map", port_map);
    if (r == 0) r = option("--trace", trace);
    if (r < 0) return bad_arguments(arg + " needs a file name");
    if (r > 0) continue;
    if (arg.rfind("-", 0) == 0) return bad_arguments("unknown option " + arg);
    size_t eq = arg.find('=');
    if (eq == std::string::npos) return bad_arguments("\"" + arg + "\" is not NAME=DEVICE");
    devices.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
  }
  if (port_map.empty()) return bad_arguments("--port-map FILE is required");
  if (std::string error = volmik::sim::device_list_error(devices); !error.empty())
    return bad_arguments(error);

  // Blocked before the server's thread starts, so that only sigwait below takes them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);

  try {
    // Nothing reads the trace in memory here: it only goes to the file, if any.
    volmik::sim::Simulator sim(devices, port_map, trace, 0);
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stop, &sig);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "volmik-sim: %s\n", e.what());
    return 1;
  }
  return 0;
}

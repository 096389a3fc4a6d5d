// volmik-sim: serves simulated serial devices over RFC 2217 on 127.0.0.1 until stopped.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "arguments.h"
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
  volmik::sim::Arguments args;
  std::string error =
      volmik::sim::parse_arguments(std::vector<std::string>(argv + 1, argv + argc), args);
  if (!error.empty()) return bad_arguments(error);
  if (args.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }

  // Blocked before the server's thread starts, so that only sigwait below takes them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);

  try {
    // Nothing reads the trace in memory here: it only goes to the file, if any.
    volmik::sim::Simulator sim(args.devices, args.port_map, args.trace, 0);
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

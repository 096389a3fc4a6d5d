// volmik-sim's command line, read apart from the program so that it can be tested and fuzzed.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace volmik::sim {

struct Arguments {
  bool help = false;
  std::string port_map, trace;
  std::vector<std::pair<std::string, std::string>> devices;  // name, setup
};

// Reads the arguments after the program's name into out (getopt_long's rules: --port-map=FILE
// or --port-map FILE, an option cut short where it stays unique, "--" before devices that
// start with '-'); empty when they can be served (or help was asked for), else what is wrong
// with them.
std::string parse_arguments(const std::vector<std::string>& args, Arguments& out);

}  // namespace volmik::sim

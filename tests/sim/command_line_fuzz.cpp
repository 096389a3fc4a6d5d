// libFuzzer target: any command line for volmik-sim (arguments split at NUL bytes), the device
// setups in it included. A line that is taken names a port map and devices that can be made.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "arguments.h"
#include "device_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }
  volmik::sim::Arguments a;
  std::string error = volmik::sim::parse_arguments(args, a);
  if (!error.empty() || a.help) return 0;
  if (a.port_map.empty() || a.devices.empty()) __builtin_trap();
  for (const auto& [name, setup] : a.devices) {
    std::string why;
    if (name.empty() || !volmik::sim::make_model(setup, why)) __builtin_trap();
  }
  return 0;
}

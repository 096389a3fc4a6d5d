// The one table of device names. A model joins with a row here and its own file beside this one.
#include <stdexcept>

#include "models/basic.h"
#include "models/interfaces.h"
#include "setup.h"

namespace volmik::sim {

namespace {

using Factory = std::unique_ptr<DeviceModel> (*)(const Params&);

struct Entry {
  const char* name;
  Factory make;
};

constexpr Entry kModels[] = {
    {"loopback", make_loopback}, {"squarewave", make_squarewave}, {"silent", make_silent},
    {"sios", make_sios},         {"compulab", make_compulab},     {"rsbox", make_rsbox},
    {"zelle", make_zelle},
};

}  // namespace

std::unique_ptr<DeviceModel> make_model(const std::string& setup, std::string& error) {
  std::string name;
  std::map<std::string, std::string> values;
  if (!parse_setup(setup, name, values, error)) return nullptr;
  for (const Entry& e : kModels) {
    if (name != e.name) continue;
    try {
      return e.make(Params(std::move(values)));
    } catch (const std::invalid_argument& x) {
      error = name + ": " + x.what();
      return nullptr;
    }
  }
  std::string known;
  for (const Entry& e : kModels) known += (known.empty() ? "" : ", ") + std::string(e.name);
  error = "unknown device \"" + name + "\" (known: " + known + ")";
  return nullptr;
}

}  // namespace volmik::sim

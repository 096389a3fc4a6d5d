// Factories of the simulated measurement interfaces, for the model registry. Each throws
// std::invalid_argument for a bad or unknown parameter.
#pragma once

#include <memory>

#include "device_model.h"

namespace volmik::sim {

std::unique_ptr<DeviceModel> make_sios(const Params& params);
std::unique_ptr<DeviceModel> make_compulab(const Params& params);
std::unique_ptr<DeviceModel> make_rsbox(const Params& params);
std::unique_ptr<DeviceModel> make_zelle(const Params& params);

}  // namespace volmik::sim

// Factories of the plain devices: a loop-back plug, a square wave on DSR, a silent device.
// Each throws std::invalid_argument for a bad or unknown parameter.
#pragma once

#include <memory>

#include "device_model.h"

namespace volmik::sim {

std::unique_ptr<DeviceModel> make_loopback(const Params& params);
std::unique_ptr<DeviceModel> make_squarewave(const Params& params);
std::unique_ptr<DeviceModel> make_silent(const Params& params);

}  // namespace volmik::sim

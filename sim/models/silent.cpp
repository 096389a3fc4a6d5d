// A device that takes every setting and never answers: all inputs off, no bytes.
#include "models/basic.h"

namespace volmik::sim {

namespace {

class Silent : public DeviceModel {
 public:
  Inputs inputs(const Line&) const override { return {}; }
};

}  // namespace

std::unique_ptr<DeviceModel> make_silent(const Params& params) {
  params.allow_only({});
  return std::make_unique<Silent>();
}

}  // namespace volmik::sim

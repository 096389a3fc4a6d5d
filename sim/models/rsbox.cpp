// A simulated RS-Box: the command bytes of lab_interface.h; it does not answer the
// identification bytes, so discovery knows it by its digital input (211).
#include <memory>

#include "models/interfaces.h"
#include "models/lab_interface.h"

namespace volmik::sim {

namespace {

class RsBox final : public LabInterface {
 public:
  explicit RsBox(const Params& params) : LabInterface(params) {}
};

}  // namespace

std::unique_ptr<DeviceModel> make_rsbox(const Params& params) {
  return std::make_unique<RsBox>(params);
}

}  // namespace volmik::sim

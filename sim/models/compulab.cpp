// A simulated CompuLab: the command bytes of lab_interface.h, and the identification bytes
// 0, 1 answered with its id (200 to 209 on a real one; any byte here, e.g. id=205).
#include <memory>

#include "models/interfaces.h"
#include "models/lab_interface.h"

namespace volmik::sim {

namespace {

class CompuLab final : public LabInterface {
 public:
  explicit CompuLab(const Params& params) : LabInterface(params, {"id"}) {
    const uint8_t id = values_.fixed_or("id", 200);
    parser_.on(kLabIdentify, 0, [id](Line& l, const Args&) { l.send(id); });
  }
};

}  // namespace

std::unique_ptr<DeviceModel> make_compulab(const Params& params) {
  return std::make_unique<CompuLab>(params);
}

}  // namespace volmik::sim

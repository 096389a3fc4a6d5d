// A simulated Sios: 19200,N,8,2; digital and analogue inputs and outputs, 256 registers and
// 64 KiB of RAM. Device setup keys: din, ain1 to ain8, reg<N>, ram<N>.
#include <memory>

#include "models/interface_model.h"
#include "models/interfaces.h"

namespace volmik::sim {

namespace {

// The command bytes the Sios's firmware takes.
enum Command : uint8_t {
  kReset = 0,
  kWhoIsThere = 1,
  kDigitalOut = 16,
  kDigitalIn = 32,
  kAnalogInBase = 47,   // + channel 1 to 8
  kAnalogOutBase = 63,  // + channel 1 to 8
  kRamWrite = 98,
  kRamRead = 99,
  kRegisterWrite = 100,
  kRegisterRead = 101,
};

class Sios final : public InterfaceModel {
 public:
  explicit Sios(const Params& params)
      : InterfaceModel(kSettings19200N82),
        values_(params, {"din", "ain1", "ain2", "ain3", "ain4", "ain5", "ain6", "ain7", "ain8"},
                65536) {
    parser_.on(kReset, 0, [](Line&, const Args&) {});
    parser_.on(kWhoIsThere, 0, [](Line& l, const Args&) { l.send(10); });  // who is there
    parser_.on(kDigitalOut, 1, [this](Line&, const Args& a) { dout_ = a[0]; });
    parser_.on(kDigitalIn, 0, [this](Line& l, const Args&) { l.send(values_.value("din", l, 0)); });
    for (unsigned ch = 1; ch <= 8; ++ch) {
      parser_.on(kAnalogInBase + ch, 0, [this, ch](Line& l, const Args&) {
        l.send(values_.value("ain" + std::to_string(ch), l, ch));
      });
      parser_.on(kAnalogOutBase + ch, 1,
                 [this, ch](Line&, const Args& a) { aout_[ch - 1] = a[0]; });
    }
    parser_.on(kRamWrite, 3,
               [this](Line&, const Args& a) { values_.ram(a[0] * 256u + a[1]) = a[2]; });
    parser_.on(kRamRead, 2,
               [this](Line& l, const Args& a) { l.send(values_.ram(a[0] * 256u + a[1])); });
    parser_.on(kRegisterWrite, 2, [this](Line&, const Args& a) { values_.reg(a[0]) = a[1]; });
    parser_.on(kRegisterRead, 1, [this](Line& l, const Args& a) { l.send(values_.reg(a[0])); });
  }

 private:
  InterfaceValues values_;
  uint8_t dout_ = 0;
  uint8_t aout_[8] = {};
};

}  // namespace

std::unique_ptr<DeviceModel> make_sios(const Params& params) {
  return std::make_unique<Sios>(params);
}

}  // namespace volmik::sim

// A simulated Sios: 19200,N,8,2; digital and analogue inputs and outputs, 256 registers and
// 64 KiB of RAM, block recording with triggers, and a program of its own.
// Device setup keys: din, ain1 to ain8, reg<N>, ram<N>, samples (recorder.h).
#include <memory>

#include "models/interface_model.h"
#include "models/interfaces.h"
#include "models/recorder.h"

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
  kProgramUpload = 96,  // then 1, 0
  kProgramStart = 97,   // then 129, 0
  kRamWrite = 98,
  kRamRead = 99,
  kRegisterWrite = 100,
  kRegisterRead = 101,
  kBlockDefine = 112,  // then 14 bytes
  kBlockStart = 113,
  kBlockReadBack = 114,
  kTriggerBase = 114,  // + mode 1 to 6; modes 1 to 4 take a trigger value
};

constexpr Recorder::Layout kBlockLayout{14, 10};

class Sios final : public InterfaceModel {
 public:
  explicit Sios(const Params& params)
      : InterfaceModel(kSettings19200N82),
        values_(params, {"din", "ain1", "ain2", "ain3", "ain4", "ain5", "ain6", "ain7", "ain8"},
                65536, {"samples"}),
        recorder_(kBlockLayout, values_) {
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
    parser_.on(kBlockDefine, kBlockLayout.size,
               [this](Line&, const Args& a) { recorder_.define(a); });
    parser_.on(kBlockStart, 0, [this](Line& l, const Args&) { recorder_.start(l); });
    parser_.on(kBlockReadBack, 0,
               [this](Line& l, const Args&) { recorder_.read_back(parser_, l, true); });
    for (uint8_t mode = 1; mode <= 6; ++mode) {
      parser_.on(kTriggerBase + mode, mode <= 4 ? 1 : 0, [this, mode](Line&, const Args& a) {
        trigger_mode_ = mode;
        trigger_value_ = a.empty() ? 0 : a[0];
      });
    }
    parser_.on(kProgramUpload, 2, [this](Line& l, const Args& a) {
      if (a == Args{1, 0}) recorder_.upload(parser_, l);
    });
    parser_.on(kProgramStart, 2, [this](Line& l, const Args& a) {
      if (a == Args{129, 0}) recorder_.run_program(l);
    });
  }

 private:
  InterfaceValues values_;
  Recorder recorder_;
  uint8_t dout_ = 0;
  uint8_t aout_[8] = {};
  uint8_t trigger_mode_ = 0;
  uint8_t trigger_value_ = 0;
};

}  // namespace

std::unique_ptr<DeviceModel> make_sios(const Params& params) {
  return std::make_unique<Sios>(params);
}

}  // namespace volmik::sim

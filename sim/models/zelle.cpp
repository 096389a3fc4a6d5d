// A simulated Zelle (cell device): 9600,N,8,2; digital input and output, four analogue inputs,
// push-button, status output and input, 256 registers and 64 KiB of RAM, block recording,
// and a program of its own. Device setup keys: din, ain1 to ain4, button (1 = pressed), status
// (the status input), reg<N>, ram<N>, samples (recorder.h).
#include <memory>

#include <stdexcept>
#include "models/interface_model.h"
#include "models/interfaces.h"
#include "models/recorder.h"

namespace volmik::sim {

namespace {

// The command bytes the Zelle's firmware takes.
enum Command : uint8_t {
  kReset = 0,
  kBlockDefine = 1,  // then 8 bytes
  kBlockReadBack = 2,
  kProgramUpload = 5,
  kProgramStart = 6,
  kAnalogIn = 7,
  kBlockStart = 9,  // after kBlockArm
  kBlockArm = 10,
  kDigitalOut = 11,
  kDigitalIn = 12,
  kButton = 13,
  kStatusOut = 14,
  kStatusIn = 15,
  kRegisterRead = 16,
  kRegisterWrite = 17,
  kRamRead = 18,
  kRamWrite = 19,
};

// The interval code fills the last two of the eight bytes, right behind the four channel bytes.
constexpr Recorder::Layout kBlockLayout{8, 6};

// The constructor wires each command byte to the values or the recorder, and from then on the
// parser drives everything. The actions capture this, so the object must stay at its address; a
// copy's actions would still work on the original.
class Zelle final : public InterfaceModel {
 public:
  explicit Zelle(const Params& params)
      : InterfaceModel(kSettings9600N82),
        values_(params, {"din", "ain1", "ain2", "ain3", "ain4", "button", "status"}, 65536,
                {"samples"}),
        recorder_(kBlockLayout, values_) {
    const uint8_t button = values_.fixed_or("button", 0);
    // The setup check lets any byte value through, so the narrower range is enforced here.
    if (button > 1) throw std::invalid_argument("button must be 0 (released) or 1 (pressed)");
    pressed_ = button == 1;
    parser_.on(kReset, 0, [](Line&, const Args&) {});
    parser_.on(kAnalogIn, 1, [this](Line& l, const Args& a) {
      // For any other channel the argument is still used up, but no answer goes out.
      if (a[0] >= 1 && a[0] <= 4) l.send(values_.value("ain" + std::to_string(a[0]), l, a[0]));
    });
    // The outputs are the upper four bits of the argument: 0xA0 stores 10.
    parser_.on(kDigitalOut, 1, [this](Line&, const Args& a) { dout_ = a[0] >> 4; });
    parser_.on(kDigitalIn, 0, [this](Line& l, const Args&) { l.send(values_.value("din", l, 0)); });
    // The answer is inverted: 0 means pressed.
    parser_.on(kButton, 0, [this](Line& l, const Args&) { l.send(pressed_ ? 0 : 1); });
    parser_.on(kStatusOut, 1, [this](Line&, const Args& a) { status_out_ = a[0]; });
    parser_.on(kStatusIn, 0,
               [this](Line& l, const Args&) { l.send(values_.fixed_or("status", 0)); });
    parser_.on(kRegisterRead, 1, [this](Line& l, const Args& a) { l.send(values_.reg(a[0])); });
    parser_.on(kRegisterWrite, 2, [this](Line&, const Args& a) { values_.reg(a[0]) = a[1]; });
    // High byte first: 1, 2 addresses cell 258. Two bytes reach 65535 at most, the last of the
    // 65536 cells, so at() cannot throw.
    parser_.on(kRamRead, 2,
               [this](Line& l, const Args& a) { l.send(values_.ram(a[0] * 256u + a[1])); });
    parser_.on(kRamWrite, 3,
               [this](Line&, const Args& a) { values_.ram(a[0] * 256u + a[1]) = a[2]; });
    parser_.on(kBlockDefine, kBlockLayout.size,
               [this](Line&, const Args& a) { recorder_.define(a); });
    parser_.on(kBlockArm, 0, [this](Line&, const Args&) { armed_ = true; });
    parser_.on(kBlockStart, 0, [this](Line& l, const Args&) {
      // Each arming allows one start. A start without it changes nothing, so an earlier recording
      // keeps its start time.
      if (armed_) recorder_.start(l);
      armed_ = false;
    });
    // With false, even the first definition byte waits for a kTransferNext from the host.
    parser_.on(kBlockReadBack, 0,
               [this](Line& l, const Args&) { recorder_.read_back(parser_, l, false); });
    parser_.on(kProgramUpload, 0, [this](Line& l, const Args&) { recorder_.upload(parser_, l); });
    parser_.on(kProgramStart, 0, [this](Line& l, const Args&) { recorder_.run_program(l); });
  }

 private:
  // Must stand before recorder_, which keeps a reference to it and already reads the samples key
  // while being constructed.
  InterfaceValues values_;
  Recorder recorder_;
  bool armed_ = false;
  bool pressed_ = false;
  uint8_t dout_ = 0;
  uint8_t status_out_ = 0;
};

}  // namespace

std::unique_ptr<DeviceModel> make_zelle(const Params& params) {
  return std::make_unique<Zelle>(params);
}

}  // namespace volmik::sim

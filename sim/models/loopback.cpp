// A loop-back plug: TXD wired to RXD, DTR to DSR and DCD, RTS to CTS and RI.
#include "models/basic.h"

namespace volmik::sim {

namespace {

class Loopback : public DeviceModel {
 public:
  void on_byte(Line& line, uint8_t byte) override {
    // A transmit line held in break carries no characters back.
    if (!line.break_on()) line.echo(byte);
  }
  Inputs inputs(const Line& line) const override {
    return {.cts = line.rts(), .dsr = line.dtr(), .ri = line.rts(), .dcd = line.dtr()};
  }
};

}  // namespace

std::unique_ptr<DeviceModel> make_loopback(const Params& params) {
  params.allow_only({});
  return std::make_unique<Loopback>();
}

}  // namespace volmik::sim

// CompuLab and RS-Box speak the same command bytes at 19200,N,8,2; only the CompuLab
// answers the identification bytes 0, 1. Device setup keys: din, ain1, ain2.
#pragma once

#include "models/interface_model.h"

namespace volmik::sim {

// The command bytes CompuLab and RS-Box take; only the CompuLab answers kLabIdentify.
enum LabCommand : uint8_t {
  kLabReset = 0,
  kLabIdentify = 1,
  kLabDigitalOut = 81,
  kLabAnalogStart = 176,
  kLabAnalogNext = 210,
  kLabDigitalIn = 211,
};

class LabInterface : public InterfaceModel {
 public:
  explicit LabInterface(const Params& params, std::vector<std::string> extra_keys = {});

 protected:
  InterfaceValues values_;

 private:
  uint8_t dout_ = 0;
  // Answers still due to kLabAnalogNext after a conversion start: a stale reading, channel 2,
  // channel 1.
  std::vector<uint8_t> due_;
  uint8_t last_channel1_ = 0;
};

}  // namespace volmik::sim

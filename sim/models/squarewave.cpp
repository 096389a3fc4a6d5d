// DSR as a square wave from the connection's start: on for high ms, then off for low ms.
#include <stdexcept>

#include "models/basic.h"

namespace volmik::sim {

namespace {

class SquareWave : public DeviceModel {
 public:
  SquareWave(uint64_t high_us, uint64_t low_us) : high_us_(high_us), low_us_(low_us) {}

  Inputs inputs(const Line& line) const override {
    return {.dsr = line.now_us() % (high_us_ + low_us_) < high_us_};
  }
  uint64_t next_change_us(const Line& line) const override {
    uint64_t t = line.now_us();
    uint64_t start = t - t % (high_us_ + low_us_);
    uint64_t fall = start + high_us_;
    return t < fall ? fall : start + high_us_ + low_us_;
  }

 private:
  uint64_t high_us_, low_us_;
};

uint64_t duration_us(const Params& params, const char* key) {
  if (!params.has(key)) throw std::invalid_argument(std::string(key) + " (ms) is required");
  double ms = params.number(key, 0);
  // A wave faster than the server can follow is no use; an hour is plenty.
  if (ms < 0.001 || ms > 3.6e6)
    throw std::invalid_argument(std::string(key) + " must be from 0.001 to 3600000 ms");
  return static_cast<uint64_t>(ms * 1000 + 0.5);
}

}  // namespace

std::unique_ptr<DeviceModel> make_squarewave(const Params& params) {
  params.allow_only({"high", "low"});
  return std::make_unique<SquareWave>(duration_us(params, "high"), duration_us(params, "low"));
}

}  // namespace volmik::sim

/*
 * Registers the lab commands with the parser. A conversion start reads both analogue channels and
 * queues three answers, which the next-value command sends one by one.
 */
#include "models/lab_interface.h"

#include <algorithm>

namespace volmik::sim {

namespace {
std::vector<std::string> keys(std::vector<std::string> extra) {
  std::vector<std::string> k{"din", "ain1", "ain2"};
  k.insert(k.end(), extra.begin(), extra.end());
  return k;
}
}  // namespace

LabInterface::LabInterface(const Params& params, std::vector<std::string> extra_keys)
    : InterfaceModel(kSettings19200N82), values_(params, keys(std::move(extra_keys)), 0) {
  parser_.on(kLabReset, 0, [](Line&, const Args&) {});
  parser_.on(kLabDigitalOut, 1, [this](Line&, const Args& a) { dout_ = a[0]; });
  parser_.on(kLabDigitalIn, 0,
             [this](Line& l, const Args&) { l.send(values_.value("din", l, 0)); });
  parser_.on(kLabAnalogStart, 0, [this](Line& l, const Args&) {
    const uint8_t ch1 = values_.value("ain1", l, 1);
    // With ain1=10 and ain2=20 the first start yields 0, 20, 10 and later ones 10, 20, 10. A new
    // start replaces answers not yet fetched.
    due_ = {last_channel1_, values_.value("ain2", l, 2), ch1};
    std::reverse(due_.begin(), due_.end());  // popped from the back
    last_channel1_ = ch1;
  });
  parser_.on(kLabAnalogNext, 0, [this](Line& l, const Args&) {
    if (due_.empty()) return;
    l.send(due_.back());
    due_.pop_back();
  });
}

}  // namespace volmik::sim

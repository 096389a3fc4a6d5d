// Records the message boxes the library shows: a stand-in dialog helper writes each call's
// arguments to a file of its own, and a display is pretended so that the helper is used.
#pragma once

#include <string>
#include <vector>

namespace volmik::testing {

class MessageRecorder {
 public:
  MessageRecorder();
  ~MessageRecorder();
  // The texts of the boxes shown so far (the value after --text), in no particular order.
  std::vector<std::string> texts() const;
  // The whole argument vectors.
  std::vector<std::vector<std::string>> calls() const;

 private:
  std::string dir_;
  std::string old_display_;
  bool had_display_ = false;
};

}  // namespace volmik::testing

// Whether a network port's server takes a connection, found out on a thread of its own. The
// library's open of a server that does not answer (a Pi switched off) waits for its connect
// time-out, and the lab's thread, which every panel shares, must never wait that long: the lab
// opens a network port only once its server has been seen to answer.
#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace volmik::serve {

class Reach {
 public:
  enum class State { unknown, asking, yes, no };

  // Starts asking whether host:port takes a connection, unless a question is under way.
  void ask(const std::string& host, const std::string& port);
  // The answer, taken: yes, or no with the connect's errno in err; asking while under way,
  // unknown when nothing was asked since the last answer.
  State take(int& err);

 private:
  struct Shared {
    std::atomic<State> state{State::unknown};
    std::atomic<int> err{0};
  };
  // Shared with the asking thread, which may outlive this (it is never waited for).
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace volmik::serve

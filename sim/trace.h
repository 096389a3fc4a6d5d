// The trace every line writes to: kept in memory for in-process readers and, when asked,
// written one JSON object a line to a file.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "simulator.h"

namespace volmik::sim {

class Trace {
 public:
  // Throws std::runtime_error when the file cannot be created.
  explicit Trace(const std::string& file);
  ~Trace();
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  void add(TraceEvent e);
  std::vector<TraceEvent> events() const;
  void clear();
  bool wait_for(const std::function<bool(const std::vector<TraceEvent>&)>& pred,
                std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<TraceEvent> events_;
  FILE* file_ = nullptr;
};

}  // namespace volmik::sim

// The trace every line writes to: the latest events kept in memory for in-process readers
// and, when asked, every event streamed to a file one JSON object a line.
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
  // Keeps up to keep events in memory (none with 0), dropping the oldest. Throws
  // std::runtime_error when the file cannot be created.
  Trace(const std::string& file, size_t keep);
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
  size_t keep_;
  FILE* file_ = nullptr;
};

}  // namespace volmik::sim

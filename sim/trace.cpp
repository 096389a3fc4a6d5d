/*
 * Records events under one mutex, so the serving thread can add them while others read, clear or
 * wait. Each event goes to the file first, if there is one, and then into a bounded list in
 * memory; readers get a copy of that list, and waiters are woken by each event kept.
 */
#include "trace.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace volmik::sim {

namespace {

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::string to_json(const TraceEvent& e) {
  std::string out = "{\"t_us\":" + std::to_string(e.time_us) + ",\"device\":" + quoted(e.device) +
                    ",\"event\":" + quoted(e.event);
  if (e.event == "settings") {
    out += ",\"baud\":" + std::to_string(e.settings.baud) +
           ",\"data\":" + std::to_string(e.settings.data_bits) + ",\"parity\":\"" +
           std::string(1, protocol::parity_letter(e.settings.parity)) + "\",\"stop\":\"" +
           protocol::stop_bits_text(e.settings.stop_bits) + "\"";
  } else {
    out += ",\"value\":" + std::to_string(e.value);
  }
  return out + "}";
}

Trace::Trace(const std::string& file, size_t keep) : keep_(keep) {
  if (file.empty()) return;
  file_ = std::fopen(file.c_str(), "we");
  if (!file_)
    throw std::runtime_error("cannot write the trace " + file + ": " + std::strerror(errno));
}

Trace::~Trace() {
  if (file_) std::fclose(file_);
}

void Trace::add(TraceEvent e) {
  std::lock_guard lock(mutex_);
  if (file_) {
    std::string line = to_json(e) + "\n";
    std::fwrite(line.data(), 1, line.size(), file_);
    // Flushed per event, so another process can follow the file while the simulator runs.
    std::fflush(file_);
  }
  if (keep_ == 0) return;
  // The older half goes at once, so that dropping costs little per event.
  if (events_.size() >= keep_) {
    // With keep_ 4 and four events held, two are erased and the new one makes three.
    events_.erase(events_.begin(), events_.begin() + static_cast<long>(events_.size() - keep_ / 2));
  }
  events_.push_back(std::move(e));
  changed_.notify_all();
}

std::vector<TraceEvent> Trace::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void Trace::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

bool Trace::wait_for(const std::function<bool(const std::vector<TraceEvent>&)>& pred,
                     std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // pred runs with mutex_ held, so it must not call back into this Trace. It is tested before the
  // first wait, so events already kept count.
  return changed_.wait_for(lock, timeout, [&] { return pred(events_); });
}

}  // namespace volmik::sim

/*
 * Starts the simulator as a child process in a temporary folder and reads back the files it leaves
 * there. The constructor builds the command line and waits for the line "ready"; failures go into
 * error_ rather than an exception, so callers check error() first. The port map and the trace are
 * opened afresh on each query, so a later call sees what was added since.
 */
#include "sim_process.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace volmik::bench {

namespace {

// The text after "key": in one JSON line of the trace, quotes stripped from a string.
std::string field(const std::string& line, const std::string& key) {
  // With {"t_us":1500,"device":"COM1"}, t_us gives 1500 and device gives COM1. A missing key gives
  // an empty string.
  const std::string tag = "\"" + key + "\":";
  size_t at = line.find(tag);
  if (at == std::string::npos) return {};
  at += tag.size();
  if (line[at] == '"') {
    const size_t end = line.find('"', at + 1);
    return end == std::string::npos ? std::string() : line.substr(at + 1, end - at - 1);
  }
  return line.substr(at, line.find_first_of(",}", at) - at);
}

}  // namespace

long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // stol skips the blanks after the colon and stops at the unit.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

SimProcess::SimProcess(const std::vector<std::pair<std::string, std::string>>& devices,
                       Trace trace) {
  const char* tmp = getenv("TMPDIR");
  std::string tmpl =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/volmik-bench-XXXXXX";
  // mkdtemp replaces the X's inside tmpl itself. dir_ is set only after it succeeds, so the
  // destructor never deletes a folder that was not made here.
  if (mkdtemp(tmpl.data()) == nullptr) {
    error_ = "cannot make a folder in " + tmpl;
    return;
  }
  dir_ = tmpl;
  port_map_ = dir_ + "/ports";
  std::vector<std::string> argv = {VOLMIK_SIM_BINARY, "--port-map", port_map_};
  if (trace == Trace::on) {
    trace_ = dir_ + "/trace.jsonl";
    argv.insert(argv.end(), {"--trace", trace_});
  }
  for (const auto& [name, setup] : devices) argv.push_back(name + "=" + setup);
  sim_ = std::make_unique<Process>(argv);
  const std::string line = sim_->read_line(15000);
  if (line != "ready") error_ = "volmik-sim did not start (" + line + ")";
}

SimProcess::~SimProcess() {
  // The process object goes before the folder that holds its files. The error_code overload keeps
  // a failed removal from throwing out of a destructor.
  sim_.reset();
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

uint16_t SimProcess::tcp_port(const std::string& name) const {
  std::ifstream in(port_map_);
  // The " = " after the name keeps COM1 from matching a COM10 line.
  const std::string prefix = name + " = rfc2217://127.0.0.1:";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) return uint16_t(std::stoi(line.substr(prefix.size())));
  }
  return 0;
}

std::vector<SimEvent> SimProcess::events(const std::string& device, const std::string& kind) const {
  std::ifstream in(trace_);
  std::vector<SimEvent> out;
  for (std::string line; std::getline(in, line);) {
    if (in.eof()) break;  // a line still being written
    if (field(line, "device") != device || field(line, "event") != kind) continue;
    SimEvent e;
    e.time_us = std::stoull(field(line, "t_us"));
    e.device = device;
    e.event = kind;
    const std::string value = field(line, "value");
    // An event without a value counts as 0, whereas t_us must be present, as stoull throws on
    // empty text.
    e.value = value.empty() ? 0 : std::stoi(value);
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace volmik::bench

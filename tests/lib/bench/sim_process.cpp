/*
 * Runs child programs for the benchmark and, on top of that, a simulator with its own temporary
 * folder. Process forks and executes a program, reads its standard output line by line through a
 * pipe, and ends it at the latest in its destructor. SimProcess starts the simulator through a
 * Process, waits for its "ready" line and then learns about it from two files in the folder: the
 * port map and, if asked for, the trace. Both files are read anew on each call, so ports and
 * events can be queried while the simulator runs.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace volmik::bench {

namespace {

using Clock = std::chrono::steady_clock;

// This environment with the changes applied ("NAME=value" sets, "NAME" removes).
std::vector<std::string> environment(const std::vector<std::string>& changes) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) out.emplace_back(*e);
  for (const std::string& change : changes) {
    // Without "=", find gives npos and substr returns the whole change, so both forms yield the
    // name.
    const std::string name = change.substr(0, change.find('='));
    // The old entry goes in either case, so a set variable never appears twice. Comparing with the
    // "=" included keeps longer names: removing "A" leaves "AB=1" alone.
    std::erase_if(out, [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
    if (change.find('=') != std::string::npos) out.push_back(change);
  }
  return out;
}

// The pointers lead into the given strings, which must outlive the result and stay unchanged. The
// null at the end is what execve needs to find the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The text after "key": in one JSON line of the trace, quotes stripped from a string.
std::string field(const std::string& line, const std::string& key) {
  const std::string tag = "\"" + key + "\":";
  size_t at = line.find(tag);
  if (at == std::string::npos) return {};
  at += tag.size();
  if (line[at] == '"') {
    const size_t end = line.find('"', at + 1);
    return end == std::string::npos ? std::string() : line.substr(at + 1, end - at - 1);
  }
  // A number runs up to the next comma or closing brace: from "t_us":1500,"value":1} the key t_us
  // gives 1500.
  return line.substr(at, line.find_first_of(",}", at) - at);
}

}  // namespace

std::string find_program(const std::string& name) {
  // A name with a slash is a path already and is not searched for, as in a shell.
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  // For "/a:/b" the starts are 0 and 3, then 6, which is past the length 5 and ends the loop.
  // Empty entries are skipped.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

Process::Process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 bool quiet) {
  // Everything the child needs is made before fork: after it, only async-signal-safe calls.
  std::vector<std::string> args = argv, envs = environment(env);
  std::vector<char*> arg_ptrs = pointers(args), env_ptrs = pointers(envs);
  int out[2] = {-1, -1};
  // Close-on-exec keeps both pipe ends out of other programs started later; a stray copy of the
  // write end would hide the end of this child's output. The copy that dup2 makes in the child
  // does not carry the flag.
  if (!quiet && pipe2(out, O_CLOEXEC) != 0) return;
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Should the benchmark die without stopping it, the child still ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have died before prctl took effect, and then no signal would ever come. A
    // changed parent id shows this.
    if (getppid() != parent) _exit(127);
    dup2(null_fd, 0);
    dup2(quiet ? null_fd : out[1], 1);
    // execve does not search PATH, so argv[0] must be a usable path. It returns only on failure;
    // _exit then leaves without running the parent's exit handlers or flushing its copied buffers.
    execve(arg_ptrs[0], arg_ptrs.data(), env_ptrs.data());
    _exit(127);
  }
  if (null_fd >= 0) close(null_fd);
  // Once the parent has given up its write end, read reports the end of output when the child
  // closes its own.
  if (!quiet) close(out[1]);
  if (pid < 0) {
    if (!quiet) close(out[0]);
    return;
  }
  pid_ = pid;
  from_child_ = quiet ? -1 : out[0];
}

Process::~Process() {
  stop();
}

// Returns one line without its line feed, or an empty string on timeout, end of output or error.
// Bytes after the line feed, and an unfinished line at a timeout, stay in buffered_ for the next
// call.
std::string Process::read_line(int timeout_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const size_t nl = buffered_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0 || from_child_ < 0) return {};
    pollfd p{from_child_, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, where the time left decides.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[256];
    const ssize_t r = read(from_child_, buf, sizeof buf);
    if (r <= 0) return {};
    buffered_.append(buf, static_cast<size_t>(r));
  }
}

bool Process::running() {
  // waitpid gives 0 while the child runs. Once it has ended, this call collects it and keeps its
  // status for wait(); pid_ becomes -1 so that no later signal can hit a process that was given
  // the same number.
  if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = -1;
  return pid_ > 0;
}

bool Process::ended_within(int timeout_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (running() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return !running();
}

// Gives the exit code, or -1 if the child was ended by a signal or had to be stopped after the
// timeout.
int Process::wait(int timeout_ms) {
  if (!ended_within(timeout_ms)) {
    stop();
    return -1;
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

// Asks with SIGTERM, allows two seconds, then uses SIGKILL, which a process cannot catch, so the
// blocking waitpid can follow. A second call finds nothing left to do, which lets the destructor
// call it after wait().
void Process::stop() {
  if (from_child_ >= 0) close(from_child_);
  from_child_ = -1;
  if (!running()) return;
  kill(pid_, SIGTERM);
  if (ended_within(2000)) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 int timeout_ms) {
  Process p(argv, env, true);
  // Quiet mode sends the output to /dev/null, so no unread pipe can fill up and block the program.
  return p.started() && p.wait(timeout_ms) == 0;
}

// Failures do not throw; they leave a text in error_.
SimProcess::SimProcess(const std::vector<std::pair<std::string, std::string>>& devices,
                       Trace trace) {
  const char* tmp = getenv("TMPDIR");
  std::string tmpl =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/volmik-bench-XXXXXX";
  // mkdtemp writes the chosen name over the X characters in tmpl itself. dir_ is set only after
  // success, so the destructor removes nothing that was not made here.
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
  // The simulator must have ended before its folder is deleted, as it may still be writing there.
  // The error code form of remove_all is used so that a failed removal does not throw from the
  // destructor.
  sim_.reset();
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

uint16_t SimProcess::tcp_port(const std::string& name) const {
  std::ifstream in(port_map_);
  // The " = " after the name keeps COM1 from matching the line of COM10. A name that is not in the
  // map gives port 0.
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
    // Events without a value count as 0.
    e.value = value.empty() ? 0 : std::stoi(value);
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace volmik::bench

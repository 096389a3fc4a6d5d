// volmik-sim as a process: ready line, port map, trace file, stopping on signals, bad
// arguments, and pyserial's RFC 2217 client as a peer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include "raw_client.h"
#include "support/process.h"

// Handed to posix_spawn, so a started program inherits this process's environment, including a
// variable set just before the start.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A started program with its stdout and stderr read through pipes; killed if still running at
// the end.
class Process {
 public:
  // The arguments are taken by value because argv needs writable pointers into them; they stay
  // alive until posix_spawn has returned. If a pipe cannot be made, pid_ stays -1 and started()
  // tells the test.
  explicit Process(std::vector<std::string> args) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) < 0 || ::pipe2(err, O_CLOEXEC) < 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Both pipes are close-on-exec, so the child does not inherit their original descriptors. The
    // copies made here on 1 and 2 lose that flag and survive the exec.
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // No PATH search is done, so the first argument must be a path to the program. On failure the
    // content of pid_ is unspecified, hence the reset.
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(err[1]);
    // Only the read ends are kept. With the write ends closed above, a read can reach the end of
    // the output once the child has exited.
    out_ = out[0];
    err_ = err[0];
  }
  ~Process() {
    // Once status_ is set the child has been reaped and its number may belong to another process,
    // so it must not be signalled. Otherwise the waitpid after the kill keeps it from staying
    // behind as a zombie.
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }

  bool started() const { return pid_ > 0; }

  // Reads stdout until a whole line is there; the line without its end, or nullopt.
  std::optional<std::string> line(std::chrono::milliseconds timeout = 10s) {
    // The deadline is fixed once, so output that trickles in without a newline cannot stretch the
    // wait.
    auto until = Clock::now() + timeout;
    for (;;) {
      // One read may bring several lines; what follows the first newline stays in stdout_ for the
      // next call.
      if (auto nl = stdout_.find('\n'); nl != std::string::npos) {
        std::string l = stdout_.substr(0, nl);
        stdout_.erase(0, nl + 1);
        return l;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      // The end of the output gives nullopt as a time-out does, and an unfinished last line is
      // left in stdout_.
      if (left.count() <= 0 || !read_some(out_, stdout_, int(left.count()))) return std::nullopt;
    }
  }

  // Waits for the exit; the exit status, or -1 for a signal or a time-out.
  int wait(std::chrono::milliseconds timeout = 10s) {
    auto until = Clock::now() + timeout;
    // Polls every 10 ms with WNOHANG, since waitpid has no time-out of its own.
    while (!status_ && Clock::now() < until) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_)
        status_ = st;
      else
        ::usleep(10'000);
    }
    // Takes what is waiting on stderr without blocking. This is the one place that fills stderr_,
    // so error_output() is empty until wait() has been called.
    while (read_some(err_, stderr_, 0)) {
    }
    if (!status_) return -1;
    return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
  }
  // Call this only while the program is running: with pid_ at -1, kill would address every process
  // this user may signal.
  void signal(int sig) { ::kill(pid_, sig); }
  pid_t pid() const { return pid_; }
  const std::string& error_output() const { return stderr_; }

 private:
  // One poll and at most one read. A time-out, the end of the output and an error all return
  // false.
  static bool read_some(int fd, std::string& into, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    into.append(buf, size_t(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string stdout_, stderr_;
  // The raw status from waitpid, empty until the child has been reaped.
  std::optional<int> status_;
};

// The number of the test process is part of the name, so test programs running side by side do not
// share files.
std::string temp_path(const std::string& name) {
  return ::testing::TempDir() + "/" + name + "." + std::to_string(::getpid());
}

// A file that cannot be opened reads as empty text, so a missing port map shows up as port 0 in
// port_of.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

uint16_t port_of(const std::string& map, const std::string& name) {
  std::smatch m;
  // The name must start a line, so COM1 is not found inside a longer name. That start is group 1
  // and the digits are group 2. The name goes into the pattern as it is, so keep it free of regex
  // signs.
  std::regex line("(^|\n)" + name + " = rfc2217://127\\.0\\.0\\.1:([0-9]+)\n");
  if (!std::regex_search(map, m, line)) return 0;
  return static_cast<uint16_t>(std::stoi(m[2]));
}

TEST(Program, ServesTracesAndStopsOnSignals) {
  for (int sig : {SIGTERM, SIGINT}) {
    std::string map = temp_path("program_ports"), trace = temp_path("program_trace");
    Process p({VOLMIK_SIM_PROGRAM, "--port-map", map, "--trace=" + trace, "COM1=loopback",
               "COM2=squarewave,high=12.4,low=7.6", "COM3=silent"});
    ASSERT_TRUE(p.started());
    // The map is read right after this line, so the program must have written it before it says
    // ready.
    ASSERT_EQ(p.line(), "ready");
    std::string text = read_file(map);
    uint16_t port = port_of(text, "COM1");
    ASSERT_NE(port, 0) << text;
    EXPECT_NE(port_of(text, "COM2"), 0) << text;
    EXPECT_NE(port_of(text, "COM3"), 0) << text;
    {
      // The client lives in its own block so that it disconnects before the signal is sent; the
      // trace is expected to end with that disconnect.
      volmik::sim::testing::RawClient c(port);
      ASSERT_TRUE(c.negotiate());
      ASSERT_TRUE(c.ask(5, {8}));
      // The rate goes as four bytes, high one first: 0x4B * 256 = 19200.
      ASSERT_TRUE(c.ask(1, {0, 0, 0x4B, 0}));  // 19200
      c.send_data({65});
      // Waiting for the echo makes sure that both host_byte and device_byte have happened before
      // the client leaves.
      ASSERT_TRUE(c.wait([&](auto&) { return c.data().size() == 1; }));
    }
    p.signal(sig);
    EXPECT_EQ(p.wait(), 0) << p.error_output();
    EXPECT_EQ(p.line(100ms), std::nullopt) << "one line only";

    std::istringstream lines(read_file(trace));
    std::vector<std::string> events;
    // The time differs from run to run, so it is matched but not kept. A line that fits neither
    // pattern fails the test, which also catches a change in the order of the fields.
    std::regex plain(
        R"re(\{"t_us":[0-9]+,"device":"COM1","event":"([a-z_]+)","value":([0-9]+)\})re");
    std::regex settings(
        R"(\{"t_us":[0-9]+,"device":"COM1","event":"settings","baud":19200,"data":8,"parity":"N","stop":"1"\})");
    for (std::string l; std::getline(lines, l);) {
      std::smatch m;
      if (std::regex_match(l, m, plain))
        events.push_back(m[1].str() + " " + m[2].str());
      else if (std::regex_match(l, settings))
        events.push_back("settings");
      else
        ADD_FAILURE() << "trace line: " << l;
    }
    // The order counts as well as the content: dsr and dcd come up after dtr, and the byte is
    // received before it is sent back.
    EXPECT_EQ(events, (std::vector<std::string>{"connect 0", "dtr 1", "dsr 1", "dcd 1", "settings",
                                                "host_byte 65", "device_byte 65", "disconnect 0"}));
    ::unlink(map.c_str());
    ::unlink(trace.c_str());
  }
}

// What the program holds in memory, from /proc; 0 when it cannot be read.
long resident_kib(pid_t pid) {
  std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string l; std::getline(status, l);) {
    // The number follows the label after some blanks, which stol skips; it stops at the unit
    // behind the number.
    if (l.rfind("VmRSS:", 0) == 0) return std::stol(l.substr(6));
  }
  return 0;
}

// A long loop-back exchange leaves the program's memory as it was: the trace goes to its file
// (here none), not into memory.
TEST(Program, MemoryStaysFlatThroughALongExchange) {
  std::string map = temp_path("flat_ports");
  // Under AddressSanitizer freed memory is held back for a while: none is, here.
  std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  // The child takes its environment from this process, so the variable is changed just for the
  // start and put back after it. The old value was copied first, as setenv may invalidate what
  // getenv returned.
  setenv("ASAN_OPTIONS", (asan + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0").c_str(),
         1);
  Process p({VOLMIK_SIM_PROGRAM, "--port-map", map, "COM1=loopback"});
  setenv("ASAN_OPTIONS", asan.c_str(), 1);
  ASSERT_TRUE(p.started());
  ASSERT_EQ(p.line(), "ready");
  {
    volmik::sim::testing::RawClient c(port_of(read_file(map), "COM1"));
    ASSERT_TRUE(c.negotiate());
    // High byte first, 0x01312D00 is 20,000,000.
    ASSERT_TRUE(c.ask(1, {0x01, 0x31, 0x2D, 0x00}));  // 20 Mbaud
    // The value 0x55 is not 255, the one byte that Telnet doubles in data, so the stream does not
    // grow on the way.
    std::vector<uint8_t> chunk(64 * 1024, 0x55);
    size_t total = 0;
    long before = 0;
    for (int i = 0; i < 32; ++i) {  // 2 MiB
      c.send_data(chunk);
      total += chunk.size();
      // Each chunk must be echoed in full before the next is sent, so at most 64 KiB are under
      // way. The sum runs over everything received so far, and the comparison used as a factor
      // leaves out events that are not data.
      ASSERT_TRUE(c.wait(
          [&](const auto& received) {
            size_t n = 0;
            for (const auto& r : received)
              n += r.event.bytes.size() *
                   (r.event.kind == volmik::protocol::telnet::Event::Kind::Data);
            return n >= total;
          },
          20s))
          << "echo of chunk " << i;
      // Measured after four chunks, when first-use buffers have been allocated. The other 28
      // chunks make up the 1.75 MiB named below.
      if (i == 3) before = resident_kib(p.pid());
    }
    long after = resident_kib(p.pid());
    ASSERT_GT(before, 0);
    // The limit is 16 MiB, about 9 bytes for each echoed byte. That leaves room for the allocator,
    // while a larger record kept for every byte would exceed it.
    EXPECT_LT(after - before, 16 * 1024) << "KiB grown over 1.75 MiB of echo";
  }
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0) << p.error_output();
  ::unlink(map.c_str());
}

TEST(Program, BadArguments) {
  std::string map = temp_path("bad_ports");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"COM1=loopback"},
      {"--port-map", map},
      {"--port-map"},
      {"--port-map", map, "COM1"},
      {"--port-map", map, "COM1=modem"},
      {"--port-map", map, "COM1=squarewave,high=1"},
      {"--port-map", map, "COM1=loopback", "COM1=silent"},
      {"--port-map", map, "--verbose", "COM1=loopback"},
      {"--port-map", map, "--trace", "COM1=loopback"},
  };
  for (const auto& args : cases) {
    std::vector<std::string> argv{VOLMIK_SIM_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    Process p(argv);
    ASSERT_TRUE(p.started());
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    // Exit status 2 is the program's own refusal; a crash or a hang would come back from wait() as
    // -1.
    EXPECT_EQ(p.wait(), 2) << shown;
    EXPECT_NE(p.error_output().find("volmik-sim: "), std::string::npos) << shown;
    // The rows share one path, so a map written by one of them would fail the later ones too.
    EXPECT_NE(::access(map.c_str(), F_OK), 0) << shown << ": no map is written";
  }
}

TEST(Program, PyserialClientOnLoopback) {
  if (!volmik::testing::python_module_installed("serial")) {
    GTEST_SKIP() << "pyserial is not installed (apt install python3-serial)";
  }
  std::string map = temp_path("pyserial_ports");
  Process sim({VOLMIK_SIM_PROGRAM, "--port-map", map, "COM1=loopback"});
  ASSERT_EQ(sim.line(), "ready");
  uint16_t port = port_of(read_file(map), "COM1");
  ASSERT_NE(port, 0);
  Process peer({"/usr/bin/python3", VOLMIK_PYSERIAL_PEER, std::to_string(port)});
  ASSERT_TRUE(peer.started());
  // The peer's output is read to its end before wait(), so it cannot block on a full pipe, and it
  // is shown if the exit status is wrong.
  std::string said;
  while (auto l = peer.line(30s)) said += *l + "\n";
  EXPECT_EQ(peer.wait(30s), 0) << said << peer.error_output();
  sim.signal(SIGTERM);
  EXPECT_EQ(sim.wait(), 0);
  ::unlink(map.c_str());
}

}  // namespace

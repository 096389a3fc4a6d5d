/*
 * Runs a set of simulated devices behind loopback TCP ports, with one background thread serving
 * all of them. The constructor checks the device list, builds the models, opens the listeners,
 * writes the port map and starts the thread last, so the thread finds everything in place. From
 * then on the thread alone touches the connections, sleeping in ppoll until a socket is ready or
 * the next line event is due. Destruction stops and joins the thread before it ends the
 * connections and closes the descriptors.
 */
#include "simulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>
#include <thread>

#include "connection.h"
#include "ext/safe_save.h"
#include "platform/clock.h"
#include "trace.h"

namespace volmik::sim {

namespace {

// The library's monotonic clock, signed as the times of the lines are.
int64_t clock_ns() {
  return static_cast<int64_t>(platform::monotonic_ns());
}

// Reads errno when called, so it has to follow the failed call with nothing in between.
std::runtime_error system_error(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// A port map line is "NAME = target": a name may hold neither blanks nor '=' nor '#'.
bool usable_name(const std::string& name) {
  // Accepts 1 to 64 characters from '!' (0x21) to '~' (0x7e); control characters and bytes above
  // ASCII are refused too.
  if (name.empty() || name.size() > 64) return false;
  for (unsigned char c : name)
    if (c <= ' ' || c >= 0x7f || c == '=' || c == '#') return false;
  return true;
}

void write_all(int fd, const std::string& text, const std::string& file) {
  size_t done = 0;
  // A write may take only part of the text, so each round goes on from done. The descriptor stays
  // the caller's to close, also after a throw.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw system_error("cannot write the port map " + file);
    done += static_cast<size_t>(n);
  }
}

}  // namespace

// Returns an empty string when the list is usable, otherwise the first problem found. Each setup
// is tested by building its model and throwing it away.
std::string device_list_error(const std::vector<std::pair<std::string, std::string>>& devices) {
  if (devices.empty()) return "no device given";
  std::set<std::string> names;
  for (const auto& [name, setup] : devices) {
    if (!usable_name(name)) return "\"" + name + "\" cannot name a port (no blanks, '=' or '#')";
    if (!names.insert(name).second) return name + " given twice";
    std::string error;
    if (!make_model(setup, error)) return name + ": " + error;
  }
  return "";
}

struct Simulator::Impl {
  struct Device {
    std::string name;
    std::string setup;
    int listen_fd = -1;
    uint16_t port = 0;
    // One device for the simulator's whole life: like a real interface it keeps its memory
    // while hosts come and go; only the line starts afresh with each connection.
    std::unique_ptr<DeviceModel> model;
    // Null while no host is connected. Declared after model so that it is destroyed first, since
    // it holds a reference to the model.
    std::unique_ptr<Connection> connection;
  };

  // Zero of the trace's time scale, also handed to each Connection.
  int64_t start_ns = clock_ns();
  Trace trace;
  std::vector<Device> devices;
  std::string port_map;
  bool temporary_map = false;
  // A pipe: the destructor writes to wake[1] to get the thread out of ppoll on wake[0].
  int wake[2] = {-1, -1};
  std::atomic<bool> stopping{false};
  std::thread thread;

  Impl(const std::string& trace_file, size_t kept_events) : trace(trace_file, kept_events) {}

  ~Impl() {
    if (thread.joinable()) {
      // The flag goes first, so the thread sees it once the byte wakes it. Nobody reads the byte,
      // so the pipe stays readable and the wake-up holds even if the thread was not yet in ppoll.
      stopping = true;
      char c = 0;
      while (::write(wake[1], &c, 1) < 0 && errno == EINTR) {
      }
      thread.join();
    }
    for (auto& d : devices) {
      if (d.connection) drop(d);  // the trace of every connection ends with its end
      if (d.listen_fd >= 0) ::close(d.listen_fd);
    }
    for (int fd : wake)
      if (fd >= 0) ::close(fd);
    // Only a map created under a temporary name is removed; one the caller named stays.
    if (temporary_map && !port_map.empty()) ::unlink(port_map.c_str());
  }

  void listen_all() {
    for (auto& d : devices) {
      d.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (d.listen_fd < 0) throw system_error("socket");
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // Port 0 lets the kernel pick a free port; getsockname below reads back which one.
      addr.sin_port = 0;
      socklen_t len = sizeof addr;
      if (::bind(d.listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 ||
          ::listen(d.listen_fd, 8) < 0 ||
          ::getsockname(d.listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) < 0)
        throw system_error("cannot listen on 127.0.0.1 for " + d.name);
      d.port = ntohs(addr.sin_port);
    }
  }

  std::string map_text() const {
    std::string text;
    for (const auto& d : devices)
      text += d.name + " = rfc2217://127.0.0.1:" + std::to_string(d.port) + "\n";
    return text;
  }

  // Through the library's safe save: a reader sees all of it or none.
  void write_map(const std::string& file) {
    std::string text = map_text();
    if (file.empty()) {
      const char* dir = std::getenv("TMPDIR");
      std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/volmik-sim-ports-XXXXXX";
      int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
      if (fd < 0) throw system_error("cannot create a port map in " + tmpl);
      // Recorded before the text is written, so that a failed write still leaves the destructor a
      // file to remove.
      port_map = tmpl;
      temporary_map = true;
      try {
        write_all(fd, text, tmpl);
      } catch (...) {
        ::close(fd);
        throw;
      }
      ::close(fd);
      return;
    }
    if (!ext::save_file(file, text)) throw system_error("cannot write the port map " + file);
    port_map = file;
  }

  void event(const std::string& device, const char* what) {
    TraceEvent e;
    // Whole microseconds, rounded down: 2,500,700 ns after the start becomes 2500.
    e.time_us = static_cast<uint64_t>(clock_ns() - start_ns) / 1000;
    e.device = device;
    e.event = what;
    trace.add(std::move(e));
  }

  void accept_on(Device& d, int64_t now) {
    for (;;) {
      int fd = ::accept4(d.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;  // nothing more waiting (or a connection that died before us)
      // A client that hung up just before reconnecting may still hold the device: look
      // for its end of stream first.
      if (d.connection && !d.connection->read_from_peer(now)) drop(d);
      if (d.connection) {
        ::close(fd);  // one client per device
        continue;
      }
      // Without this, small writes could be held back to be merged, which would spoil the pacing
      // of single bytes.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      event(d.name, "connect");
      // The Connection owns fd from here on.
      d.connection = std::make_unique<Connection>(fd, d.name, *d.model, trace, start_ns, now);
    }
  }

  void drop(Device& d) {
    // Must come before the reset, as it still delivers the host's last bytes to the model.
    d.connection->finish();
    d.connection.reset();
    event(d.name, "disconnect");
  }

  void loop() {
    // Pacing wants wake-ups close to their due time, not the default 50 µs late.
    ::prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
    std::vector<pollfd> fds;
    while (!stopping) {
      int64_t due = INT64_MAX;
      fds.clear();
      fds.push_back({wake[0], POLLIN, 0});
      for (auto& d : devices) {
        fds.push_back({d.listen_fd, POLLIN, 0});
        if (Connection* c = d.connection.get()) {
          // POLLOUT is asked for only with output waiting; an idle socket is nearly always
          // writable and would keep the loop spinning.
          short ev = (c->wants_read() ? POLLIN : 0) | (c->wants_write() ? POLLOUT : 0);
          fds.push_back({c->fd(), ev, 0});
          due = std::min(due, c->next_due_ns());
        }
      }
      // To the nanosecond, not rounded to a poll's milliseconds: the line's pace needs it.
      platform::Deadline next;
      if (due != INT64_MAX) next = platform::Deadline::at_ns(static_cast<uint64_t>(due));
      timespec timeout{};
      timespec* wait = nullptr;
      if (auto left = next.ns_left()) {
        // 2,500,000,000 ns, for example, becomes 2 s and 500,000,000 ns. With no deadline, wait
        // stays null and ppoll sleeps until a descriptor is ready.
        timeout.tv_sec = static_cast<time_t>(*left / 1'000'000'000);
        timeout.tv_nsec = static_cast<long>(*left % 1'000'000'000);
        wait = &timeout;
      }
      if (::ppoll(fds.data(), fds.size(), wait, nullptr) < 0 && errno != EINTR) break;
      int64_t now = clock_ns();
      // Walks fds in the order they were pushed, past the wake pipe at 0. With two devices and
      // only the first connected, that is listener 1, 2 for its connection, listener 3. A device's
      // connection may change only after its entries are read, or the index would slip.
      size_t i = 1;
      for (auto& d : devices) {
        short listen_events = fds[i++].revents;
        Connection* c = d.connection.get();
        if (c) {
          short ev = fds[i++].revents;
          // Events already due are carried out before new input is taken in; the second call
          // handles what that input made due at once, so its output can leave in this same pass.
          c->run_due(now);
          bool alive = true;
          if (ev & (POLLIN | POLLHUP | POLLERR)) alive = c->read_from_peer(now);
          if (alive) {
            c->run_due(now);
            alive = c->write_to_peer();
          }
          if (!alive) drop(d);
        }
        if (listen_events & POLLIN) accept_on(d, now);
      }
    }
  }
};

Simulator::Simulator(const std::vector<std::pair<std::string, std::string>>& devices,
                     const std::string& port_map_file, const std::string& trace_file,
                     size_t kept_events) {
  std::string error = device_list_error(devices);
  if (!error.empty()) throw std::runtime_error(error);
  // From here on a throw destroys impl_, whose destructor closes whatever was opened.
  impl_ = std::make_unique<Impl>(trace_file, kept_events);
  for (const auto& [name, setup] : devices) {
    Impl::Device d;
    d.name = name;
    d.setup = setup;
    std::string error;
    d.model = make_model(setup, error);  // the setup was checked above
    impl_->devices.push_back(std::move(d));
  }
  impl_->listen_all();
  impl_->write_map(port_map_file);
  if (::pipe2(impl_->wake, O_CLOEXEC | O_NONBLOCK) < 0) throw system_error("pipe");
  impl_->thread = std::thread([impl = impl_.get()] { impl->loop(); });
}

Simulator::~Simulator() = default;

const std::string& Simulator::port_map() const {
  return impl_->port_map;
}

uint16_t Simulator::tcp_port(const std::string& name) const {
  // Needs no lock: names and ports no longer change once the thread runs. An unknown name gives 0,
  // which no listener has.
  for (const auto& d : impl_->devices)
    if (d.name == name) return d.port;
  return 0;
}

std::vector<TraceEvent> Simulator::trace() const {
  return impl_->trace.events();
}

void Simulator::clear_trace() {
  impl_->trace.clear();
}

bool Simulator::wait_for(const std::function<bool(const std::vector<TraceEvent>&)>& pred,
                         std::chrono::milliseconds timeout) const {
  return impl_->trace.wait_for(pred, timeout);
}

}  // namespace volmik::sim

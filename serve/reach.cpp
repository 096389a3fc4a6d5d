/*
 * Tests in the background whether a host and port accept a TCP connection. ask starts a detached
 * thread that leaves its result in the shared state, and take collects it without waiting for the
 * thread. While a question is pending or its answer uncollected, another ask does nothing.
 */
#include "reach.h"

#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace volmik::serve {

namespace {

// As long as the library's own connect waits.
constexpr int kConnectMs = 2000;

// 0 when some address of host:port took a connection within the time; else why not.
int try_connect(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return EHOSTUNREACH;
  int err = EHOSTUNREACH;
  for (const addrinfo* ai = found; ai != nullptr && err != 0; ai = ai->ai_next) {
    const int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
      err = 0;
    } else if (errno != EINPROGRESS) {
      err = errno;
    } else {
      pollfd p{fd, POLLOUT, 0};
      int r;
      do {
        // Each address gets a full wait of its own, so two silent ones take about 4 s.
        r = poll(&p, 1, kConnectMs);
      } while (r < 0 && errno == EINTR);
      socklen_t len = sizeof err;
      if (r == 0) {
        err = ETIMEDOUT;
      } else if (r < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
        err = errno;
      }
    }
    close(fd);
  }
  freeaddrinfo(found);
  return err;
}

}  // namespace

void Reach::ask(const std::string& host, const std::string& port) {
  State expected = State::unknown;
  if (!shared_->state.compare_exchange_strong(expected, State::asking)) return;
  std::thread([shared = shared_, host, port] {
    const int err = try_connect(host, port);
    // err is stored before state, because take reads it as soon as it sees yes or no.
    shared->err = err;
    shared->state = err == 0 ? State::yes : State::no;
  }).detach();
}

Reach::State Reach::take(int& err) {
  const State s = shared_->state;
  if (s == State::yes || s == State::no) {
    err = shared_->err;
    shared_->state = State::unknown;
  }
  return s;
}

}  // namespace volmik::serve

// libFuzzer target: the simulator's server side fed any client stream over a socketpair, in
// pieces, with the line's time running on. The first byte picks the device and the piece size.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "connection.h"
#include "device_model.h"
#include "trace.h"

using namespace volmik::sim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* kDevices[] = {
      "loopback", "silent", "squarewave,high=12.4,low=7.6", "sios", "compulab", "rsbox", "zelle"};
  if (size == 0) return 0;
  std::string why;
  auto model = make_model(kDevices[data[0] % 7], why);
  size_t piece = data[0] / 7 % 32 + 1;
  ++data;
  --size;
  int fds[2];
  if (!model || socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) {
    __builtin_trap();
  }
  Trace trace("", 64);
  int64_t now = 1'000'000'000;
  {
    Connection c(fds[0], "COM1", *model, trace, 0, now);
    uint8_t sink[65536];
    for (size_t at = 0; at < size; at += piece) {
      size_t n = std::min(piece, size - at);
      if (send(fds[1], data + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
      if (!c.read_from_peer(now)) break;
      // A millisecond of line time a piece, and every event it makes due.
      now += 1'000'000;
      c.run_due(now);
      while (c.wants_write() && c.write_to_peer()) {
        if (recv(fds[1], sink, sizeof sink, 0) <= 0) break;
      }
      while (recv(fds[1], sink, sizeof sink, 0) > 0) {
      }
    }
    c.finish();
  }
  close(fds[1]);
  return 0;
}

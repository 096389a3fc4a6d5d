// The X display's answer, asked on a socket of our own with a time limit: the connection
// setup as a client sends it (with the cookie from the Xauthority file, so that an ssh
// tunnel's check passes quietly), and any first reply byte counts as an answer.
#include "platform/linux/x_display.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace volmik::platform {

namespace {

constexpr uint16_t kFamilyInternet = 0, kFamilyInternet6 = 6, kFamilyLocal = 256,
                   kFamilyWild = 65535;
constexpr char kCookieName[] = "MIT-MAGIC-COOKIE-1";

// Connects fd to address within the time left; false when refused or out of time.
bool connect_in_time(int fd, const sockaddr* address, socklen_t length, const Deadline& end) {
  if (connect(fd, address, length) == 0) return true;
  if (errno != EINPROGRESS && errno != EAGAIN) return false;
  pollfd p{fd, POLLOUT, 0};
  int ready;
  do {
    ready = poll(&p, 1, end.poll_ms());
  } while (ready < 0 && errno == EINTR);
  int error = 0;
  socklen_t size = sizeof error;
  return ready == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

enum class Reach { Refused, Connected, Pending };

// A socket to the display, as libxcb tries them: the abstract unix name, then the file, or
// TCP port 6000 + number. Pending when a connection hangs unfinished until the end.
Reach open_socket(const XDisplayName& d, const Deadline& end, int* fd_out) {
  *fd_out = -1;
  if (d.host.empty() || d.host == "unix") {
    for (const bool abstract : {true, false}) {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string path = "/tmp/.X11-unix/X" + std::to_string(d.number);
      const size_t offset = abstract ? 1 : 0;
      std::memcpy(address.sun_path + offset, path.data(), path.size());
      const auto length =
          static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) return Reach::Refused;
      if (connect_in_time(fd, reinterpret_cast<sockaddr*>(&address), length, end)) {
        *fd_out = fd;
        return Reach::Connected;
      }
      close(fd);
      if (end.poll_ms() == 0) return Reach::Pending;
    }
    return Reach::Refused;
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(6000 + d.number);
  if (getaddrinfo(d.host.c_str(), port.c_str(), &hints, &found) != 0) return Reach::Refused;
  Reach reach = Reach::Refused;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int fd = socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) continue;
    if (connect_in_time(fd, a->ai_addr, a->ai_addrlen, end)) {
      *fd_out = fd;
      reach = Reach::Connected;
      break;
    }
    close(fd);
    if (end.poll_ms() == 0) {
      reach = Reach::Pending;
      break;
    }
  }
  freeaddrinfo(found);
  return reach;
}

// The MIT-MAGIC-COOKIE-1 that the Xauthority file holds for the display; empty if none.
std::string cookie_for(const XDisplayName& d) {
  std::string file;
  if (const char* named = getenv("XAUTHORITY"); named && named[0] != '\0') {
    file = named;
  } else if (const char* home = getenv("HOME"); home && home[0] != '\0') {
    file = std::string(home) + "/.Xauthority";
  } else {
    return {};
  }
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  const bool local = d.host.empty() || d.host == "unix" || d.host == "localhost";
  size_t at = 0;
  auto u16 = [&](uint16_t* v) {
    if (at + 2 > bytes.size()) return false;
    *v = static_cast<uint16_t>((static_cast<uint8_t>(bytes[at]) << 8) |
                               static_cast<uint8_t>(bytes[at + 1]));
    at += 2;
    return true;
  };
  auto field = [&](std::string* v) {
    uint16_t n = 0;
    if (!u16(&n) || at + n > bytes.size()) return false;
    v->assign(bytes, at, n);
    at += n;
    return true;
  };
  for (;;) {
    uint16_t family = 0;
    std::string address, number, name, data;
    if (!u16(&family) || !field(&address) || !field(&number) || !field(&name) || !field(&data)) {
      return {};
    }
    if (name != kCookieName || number != std::to_string(d.number)) continue;
    const bool fits = family == kFamilyWild ||
                      (family == kFamilyLocal && local && address == host) ||
                      (!local && (family == kFamilyInternet || family == kFamilyInternet6));
    if (fits) return data;
  }
}

// Sends the connection setup and waits for the first byte of the server's answer.
bool answers(int fd, const std::string& cookie, const Deadline& end) {
  std::vector<uint8_t> setup = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  if (!cookie.empty()) {
    setup[6] = sizeof kCookieName - 1;
    setup[8] = static_cast<uint8_t>(cookie.size() & 0xFF);
    setup[9] = static_cast<uint8_t>(cookie.size() >> 8);
    setup.insert(setup.end(), kCookieName, kCookieName + sizeof kCookieName - 1);
    setup.resize((setup.size() + 3) & ~size_t{3});
    setup.insert(setup.end(), cookie.begin(), cookie.end());
    setup.resize((setup.size() + 3) & ~size_t{3});
  }
  size_t sent = 0;
  while (sent < setup.size()) {
    const ssize_t n = send(fd, setup.data() + sent, setup.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return true;  // gone: xcb finds out at once
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, end.poll_ms()) == 0) return false;
  }
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, end.poll_ms());
    if (ready < 0 && errno == EINTR) continue;
    // Data, an end or an error: the server did something, and xcb will not wait for ever.
    return ready == 1;
  }
}

bool probe_stalls(const std::string& name) {
  XDisplayName d;
  if (!parse_x_display(name, &d)) return false;
  const Deadline end = Deadline::after_ms(kXAnswerLimitMs);
  int fd = -1;
  const Reach reach = open_socket(d, end, &fd);
  if (reach != Reach::Connected) return reach == Reach::Pending;
  const bool stalls = !answers(fd, cookie_for(d), end);
  close(fd);
  return stalls;
}

}  // namespace

bool parse_x_display(const std::string& name, XDisplayName* out) {
  std::string rest = name;
  for (const char* protocol : {"tcp/", "unix/"}) {
    if (rest.rfind(protocol, 0) == 0) rest = rest.substr(std::strlen(protocol));
  }
  const auto colon = rest.rfind(':');
  if (colon == std::string::npos || colon + 1 >= rest.size()) return false;
  std::string host = rest.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  int number = 0;
  size_t i = colon + 1;
  for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) {
    number = number * 10 + (rest[i] - '0');
    if (number > 65535 - 6000) return false;
  }
  if (i == colon + 1 || (i < rest.size() && rest[i] != '.')) return false;
  out->host = host;
  out->number = number;
  return true;
}

bool x_display_stalls() {
  static std::mutex lock;
  static std::string asked;
  static bool stalls = false;
  const char* name = getenv("DISPLAY");
  if (name == nullptr || name[0] == '\0') return false;
  std::lock_guard<std::mutex> hold(lock);
  if (asked != name) {
    asked = name;
    stalls = probe_stalls(name);
  }
  return stalls;
}

}  // namespace volmik::platform

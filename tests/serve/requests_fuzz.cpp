// libFuzzer target: what a browser can send the lab, read by its two parsers. The first byte
// picks one: an HTTP head (as the front reads it, within its bound) or a WebSocket command.
// What is read must hold what the lab relies on; anything else is refused with a reason.
#include <cstddef>
#include <cstdint>

#include "http.h"
#include "messages.h"

using namespace volmik::serve;

namespace {

void head(QByteArrayView bytes) {
  const qsizetype end = http::head_end(bytes);
  if (end > bytes.size()) __builtin_trap();
  const http::Parsed p = http::parse_head(bytes.first(end < 0 ? bytes.size() : end));
  if (p.status == 0) {
    if (p.request.method.isEmpty() || !p.request.path.startsWith('/')) __builtin_trap();
    if (!p.request.header("content-length").isEmpty() &&
        p.request.header("content-length").toLongLong() != 0) {
      __builtin_trap();
    }
  } else if (p.status < 400 || p.status > 505) {
    __builtin_trap();
  }
  if (http::to_bytes(http::plain(p.status ? p.status : 200), p.request.head_only(), true)
          .isEmpty()) {
    __builtin_trap();
  }
}

void command(QByteArrayView bytes) {
  QString why;
  const std::optional<Command> c = parse_command(bytes.toByteArray(), why);
  if (!c) {
    if (why.isEmpty()) __builtin_trap();
    return;
  }
  const bool panel = c->port == kInterfacePanel;
  if (c->port < 0 || c->port > kInterfacePanel) __builtin_trap();
  if (panel && (c->type == Command::toggle || c->type == Command::generator)) __builtin_trap();
  if (c->type == Command::generator && (c->ms < kGeneratorMinMs || c->ms > kGeneratorMaxMs)) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const QByteArrayView rest(reinterpret_cast<const char*>(data) + 1,
                            static_cast<qsizetype>(size - 1));
  if (rest.size() > http::kMaxHead + 1) return 0;  // the front never reads more at once
  if (data[0] & 1) {
    command(rest);
  } else {
    head(rest);
  }
  return 0;
}

// libFuzzer target: what a browser can send the lab, read by its parsers, and a class hub's
// class file. The first byte picks one: an HTTP head (as the front reads it, within its
// bound), a WebSocket command, a class page's tile command, or a class file. What is read
// must hold what the lab relies on; anything else is refused with a reason.
#include <cstddef>
#include <cstdint>

#include "class_file.h"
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

void tile(QByteArrayView bytes) {
  QString why;
  const std::optional<TileCommand> t = parse_tile_command(bytes.toByteArray(), why);
  if (!t) {
    if (why.isEmpty()) __builtin_trap();
    return;
  }
  if (t->bench < 0 || t->bench >= kMaxBenches) __builtin_trap();
  // What goes on to the bench is a command the bench reads as the same.
  const std::optional<Command> again = parse_command(t->text, why);
  if (!again || again->type != t->command.type || again->port != t->command.port) {
    __builtin_trap();
  }
}

void class_file(QByteArrayView bytes) {
  QString why;
  const auto benches = parse_class_file(bytes.toByteArray(), why);
  if (!benches) {
    if (!why.startsWith("line ") && why != "names no bench") __builtin_trap();
    return;
  }
  if (benches->empty() || benches->size() > size_t(kMaxBenches)) __builtin_trap();
  for (const BenchEntry& b : *benches) {
    if (b.name.isEmpty() || b.name.size() > 32 || b.host.isEmpty() || b.token.size() != 32) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const QByteArrayView rest(reinterpret_cast<const char*>(data) + 1,
                            static_cast<qsizetype>(size - 1));
  if (rest.size() > http::kMaxHead + 1) return 0;  // the front never reads more at once
  switch (data[0] & 3) {
    case 0:
      head(rest);
      break;
    case 1:
      command(rest);
      break;
    case 2:
      tile(rest);
      break;
    default:
      class_file(rest);
      break;
  }
  return 0;
}

/*
 * Turns one text message into a checked command, and meters how often commands may pass.
 * parse_command finds the row of kShapes the message names, holds the message's keys against that
 * row, then checks the values. parse_tile_command takes the bench index off first and hands the
 * remainder to parse_command, so both kinds of message obey the same rules. A refusal leaves its
 * reason in why.
 */
#include "messages.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <cmath>

namespace volmik::serve {

namespace {

struct Shape {
  const char* type;
  Command::Type command;
  QSet<QString> keys;  // besides "t"
  int last_port;       // of those with a port: the lines' ports, or the interface panel too
};

// One row per command: its name, the keys it takes, and the panels it names.
const Shape kShapes[] = {
    {"toggle", Command::toggle, {"port", "line"}, kPorts - 1},
    {"generator", Command::generator, {"port", "on", "ms"}, kPorts - 1},
    {"take", Command::take, {"port"}, kInterfacePanel},
    {"release", Command::release, {"port"}, kInterfacePanel},
    {"dout", Command::dout, {"value"}, kInterfacePanel},
    {"aout", Command::aout, {"channel", "value"}, kInterfacePanel},
    {"record", Command::record, {"measurements", "mask", "ms"}, kInterfacePanel},
    {"trace", Command::trace, {"port", "on"}, kPorts - 1},
};

// A whole number from lo to hi, or nothing (1.5, "3", true and 1e99 are not).
std::optional<int> whole(const QJsonValue& v, int lo, int hi) {
  if (!v.isDouble()) return std::nullopt;
  const double d = v.toDouble();
  // The range is tested before the cast because converting a double that does not fit an int is
  // undefined. 1e99 equals its own floor, so only the range stops it.
  if (!std::isfinite(d) || d != std::floor(d) || d < lo || d > hi) return std::nullopt;
  return static_cast<int>(d);
}

}  // namespace

std::optional<Command> parse_command(const QByteArray& text, QString& why) {
  if (text.size() > kMaxMessage) {
    why = "message too long";
    return std::nullopt;
  }
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) {
    why = "not a JSON object";
    return std::nullopt;
  }
  const QJsonObject o = doc.object();
  // A missing or non-string "t" reads as an empty string, matches no row and ends as an unknown
  // command.
  const QString type = o.value("t").toString();
  const Shape* shape = nullptr;
  for (const Shape& s : kShapes) {
    if (type == QLatin1String(s.type)) shape = &s;
  }
  if (shape == nullptr) {
    why = "unknown command";
    return std::nullopt;
  }
  // This loop refuses keys the row lacks, the next one a message that lacks a key of the row.
  // After both, the value checks can count on every key of the row being present.
  for (auto it = o.begin(); it != o.end(); ++it) {
    if (it.key() != "t" && !shape->keys.contains(it.key())) {
      why = "unexpected field " + it.key().left(32);
      return std::nullopt;
    }
  }
  for (const QString& key : shape->keys) {
    if (!o.contains(key)) {
      why = "missing field " + key;
      return std::nullopt;
    }
  }
  auto bad = [&](const char* field) {
    why = QString("bad value of ") + field;
    return std::nullopt;
  };
  Command c{shape->command};
  // dout, aout and record take no port key and keep this panel; for the others the key replaces it
  // below.
  c.port = kInterfacePanel;
  if (shape->keys.contains("port")) {
    auto port = whole(o.value("port"), 0, shape->last_port);
    if (!port) return bad("port");
    c.port = *port;
  }
  if (shape->keys.contains("line")) {
    const QString line = o.value("line").toString();
    if (line == "dtr") {
      c.line = Line::dtr;
    } else if (line == "rts") {
      c.line = Line::rts;
    } else if (line == "txd") {
      c.line = Line::txd;
    } else {
      return bad("line");
    }
  }
  if (shape->keys.contains("on")) {
    if (!o.value("on").isBool()) return bad("on");
    c.on = o.value("on").toBool();
  }
  // Tested by type, not by key, because record has an ms too, with another range.
  if (c.type == Command::generator) {
    auto ms = whole(o.value("ms"), kGeneratorMinMs, kGeneratorMaxMs);
    if (!ms) return bad("ms");
    c.ms = *ms;
  }
  if (shape->keys.contains("value")) {
    auto value = whole(o.value("value"), 0, 255);
    if (!value) return bad("value");
    c.value = *value;
  }
  if (shape->keys.contains("channel")) {
    auto channel = whole(o.value("channel"), 1, kAnalogueChannels);
    if (!channel) return bad("channel");
    c.channel = *channel;
  }
  if (c.type == Command::record) {
    // The largest block buffer holds 30704 samples; a recording lasts at most an hour.
    auto m = whole(o.value("measurements"), 1, 30704);
    auto mask = whole(o.value("mask"), 1, 15);
    auto ms = whole(o.value("ms"), 1, 60000);
    if (!m) return bad("measurements");
    if (!mask) return bad("mask");
    // The product is the recording's length in ms: 3600 measurements at 1000 ms make 3,600,000 and
    // pass, 3601 do not.
    if (!ms || int64_t(*m) * *ms > 3600 * 1000) return bad("ms");
    c.measurements = *m;
    c.mask = *mask;
    c.ms = *ms;
  }
  return c;
}

bool commands_device(const Command& c) {
  return c.type != Command::take && c.type != Command::release && c.type != Command::trace;
}

std::optional<TileCommand> parse_tile_command(const QByteArray& text, QString& why) {
  if (text.size() > kMaxMessage) {
    why = "message too long";
    return std::nullopt;
  }
  const QJsonDocument doc = QJsonDocument::fromJson(text);
  if (!doc.isObject()) {
    why = "not a JSON object";
    return std::nullopt;
  }
  QJsonObject o = doc.object();
  if (!o.contains("bench")) {
    why = "missing field bench";
    return std::nullopt;
  }
  // take also removes the key; left in, parse_command would refuse it as an unexpected field.
  const auto bench = whole(o.take("bench"), 0, kMaxBenches - 1);
  if (!bench) {
    why = "bad value of bench";
    return std::nullopt;
  }
  // The rest is a port's command, read as every command is.
  const QByteArray rest = QJsonDocument(o).toJson(QJsonDocument::Compact);
  std::optional<Command> c = parse_command(rest, why);
  if (!c) return std::nullopt;
  if (c->type != Command::toggle && c->type != Command::take && c->type != Command::release) {
    why = "not a tile's command";
    return std::nullopt;
  }
  return TileCommand{*bench, *c, rest};
}

bool RateLimit::allow(int64_t now_ns) {
  if (last_ns_ >= 0 && now_ns > last_ns_) {
    // At a rate of 100, 10 ms add 10,000,000 * 1e-9 * 100 = 1 token. The cap keeps a long pause
    // from saving up more than one second's worth.
    tokens_ = std::min<double>(rate_, tokens_ + (now_ns - last_ns_) * 1e-9 * rate_);
  }
  // Moves on even when the command is then refused, since that time has already been turned into
  // tokens. A reading that is not later adds nothing and leaves the mark alone.
  if (last_ns_ < 0 || now_ns > last_ns_) last_ns_ = now_ns;
  if (tokens_ < 1) return false;
  tokens_ -= 1;
  return true;
}

}  // namespace volmik::serve

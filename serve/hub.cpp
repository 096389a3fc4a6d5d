// The class hub: volmik-serve --class FILE, with no ports of its own.
//
// - One WebSocket to each bench, as the role its link gives (BenchLink): the bench sees one
//   client whatever the number of people watching the hub. The hub is no browser: it shows
//   its link as "Authorization: Bearer TOKEN" on the handshake and sends no Origin; a bench
//   takes a Bearer token only without an Origin, and a browser's handshake still needs its
//   Origin to be the bench's own (pages.h, trusted_origin).
// - The hub has access links of its own (--listen, viewer, controller, admin, kept like a
//   bench's). Its class page gets one tile a bench, each at most 5 updates a second per
//   browser (those due together in one message);
//   a click on a tile's name opens that bench's whole page, the bench's own page served by
//   the hub at /bench/NAME/, whose WebSocket the hub relays at the bench's full rate and
//   whose block files the hub fetches from the bench with the hub's rights. The VCDs of the
//   bench's lines are made at the hub from the same edges.
// - A browser's command reaches a bench only through the hub's connection, and only when the
//   hub's link to it is a controller's (or an admin's) and the hub's own rules let that
//   browser: a hub viewer never, a hub controller only for a panel it holds at the hub; the
//   hub then holds the panel at the bench, and gives it back there when the browser lets go.
//   So nobody reaches a bench through the hub with more rights than the hub's link has.
// - Benches that go away: a heartbeat on each connection takes a silent bench for gone
//   within 2 s, and it is connected again with a backoff (0.5 s doubling to 10 s). Nothing
//   waits on the main thread, so a bench that hangs stalls no other tile.
// - Tokens never leave the hub's memory: not in its logs, its pages or its messages.
#include "hub.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimer>

#include "lab.h"
#include "pages.h"

namespace volmik::serve {

namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kTileNs = 200 * kMs;        // a tile at most 5 times a second per browser
constexpr qint64 kBacklog = 64 * 1024;        // a browser this far behind gets no more news
constexpr qint64 kGiveUp = 4 * 1024 * 1024;   // and one this far behind is let go
constexpr int64_t kRefusalGapNs = 200 * kMs;  // refusals for flooding, at most this often
constexpr int64_t kUpgradeKeptNs = 10000 * kMs;
constexpr int kAny = kPorts + 1;  // last_sender's place for refusals that name no panel
constexpr char kHtml[] = "text/html; charset=utf-8";

const char* state_name(BenchLink::State s) {
  switch (s) {
    case BenchLink::State::connecting:
      return "connecting";
    case BenchLink::State::connected:
      return "connected";
    case BenchLink::State::offline:
      return "offline";
  }
  return "offline";
}

QString text_of(const QJsonObject& m) {
  return QString::fromUtf8(QJsonDocument(m).toJson(QJsonDocument::Compact));
}

}  // namespace

Hub::Hub(const std::vector<BenchEntry>& benches, Access access, BenchLink::Timing timing,
         Front::Limits limits)
    : access_(std::move(access)),
      front_(limits, [this](const http::Request& r) { return answer(r); }) {
  connect(&front_, &Front::webSocket, this, &Hub::accept_socket);
  tick_timer_.setSingleShot(true);
  connect(&tick_timer_, &QTimer::timeout, this, &Hub::tick);
  benches_.resize(benches.size());
  for (size_t i = 0; i < benches.size(); ++i) {
    const int b = static_cast<int>(i);
    benches_[i].link = std::make_unique<BenchLink>(benches[i], timing, &http_);
    by_name_.insert(benches[i].name, b);
    BenchLink* link = benches_[i].link.get();
    connect(link, &BenchLink::stateChanged, this, [this, b] { on_bench_state(b); });
    connect(link, &BenchLink::message, this,
            [this, b](const QJsonObject& m) { on_bench_message(b, m); });
  }
}

Hub::~Hub() {
  for (auto& c : clients_) c->socket->disconnect(this);
}

quint16 Hub::listen(const QHostAddress& address, quint16 port,
                    const std::optional<QSslConfiguration>& tls) {
  if (!front_.listen(address, port, tls)) return 0;
  secure_ = tls.has_value();
  cookie_ = cookie_name(front_.port());
  return front_.port();
}

void Hub::start() {
  for (Bench& b : benches_) b.link->start();
}

http::Reply Hub::answer(const http::Request& request) {
  const std::optional<Role> role = request_role(access_, request, cookie_);
  if (!role) return http::plain(403);
  if (request.upgrade()) return upgrade(request, *role);
  if (request.method != "GET" && !request.head_only()) return http::plain(405);
  if (!access_.open() && request.query.hasQueryItem("token")) {
    return enter_page(access_, *role, cookie_, secure_);
  }
  return route(request);
}

int Hub::bench_of(const QString& path, QString& rest) const {
  static const QRegularExpression kBenchPath("^/bench/([A-Za-z0-9_-]{1,32})(/.*)$");
  const auto m = kBenchPath.match(path);
  if (!m.hasMatch()) return -1;
  rest = m.captured(2);
  return by_name_.value(m.captured(1), -1);
}

http::Reply Hub::upgrade(const http::Request& request, Role role) {
  QString rest;
  const int b = request.path == "/ws" ? -1 : bench_of(request.path, rest);
  if ((request.path != "/ws" && (b < 0 || rest != "/ws")) || !trusted_origin(request, secure_)) {
    return http::plain(403);
  }
  const int64_t now = monotonic_ns();
  upgrading_.removeIf([now](const auto& it) { return now - it.value().at_ns > kUpgradeKeptNs; });
  upgrading_.insert(request.peer, {role, b, now});
  http::Reply taken;
  taken.status = http::kSwitchingProtocols;
  return taken;
}

http::Reply Hub::route(const http::Request& request) {
  const QString& path = request.path;
  if (path == "/") return resource(":/web/class.html", kHtml);
  if (path == "/class.js") return resource(":/web/class.js", "text/javascript; charset=utf-8");
  if (auto file = shared_file(path)) return *file;
  QString rest;
  const int b = bench_of(path, rest);
  if (b < 0) return http::plain(404);
  return bench_route(b, rest, request);
}

http::Reply Hub::bench_route(int b, const QString& rest, const http::Request& request) {
  if (rest == "/") return resource(":/web/index.html", kHtml);
  BenchLink& link = *benches_[b].link;
  const auto traced = [&link](int port) {
    return Traced{&link.history(), link.port_state(port), link.now_ms()};
  };
  if (auto vcd =
          trace_download(rest, request.query, link.labels(), traced, benches_[b].recordings)) {
    return *vcd;
  }
  // The block's files are the bench's: fetched with the hub's rights as they are asked for.
  for (const BlockFile& f : kBlockFiles) {
    if (rest != QLatin1String("/download/") + f.name) continue;
    if (link.state() != BenchLink::State::connected) return http::plain(502);
    link.fetch(f.name, [respond = request.respond, f](int status, const QByteArray& body) {
      respond(status == 200 ? download_reply(f.type, body, f.name) : http::plain(status));
    });
    http::Reply later;
    later.status = http::kLater;
    return later;
  }
  return http::plain(404);
}

void Hub::accept_socket(QWebSocket* taken) {
  std::unique_ptr<QWebSocket> socket(taken);
  const QString key = peer_key(socket->localAddress(), socket->localPort(), socket->peerAddress(),
                               socket->peerPort());
  if (!upgrading_.contains(key)) {
    socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
    socket.release()->deleteLater();
    return;
  }
  const Upgrade u = upgrading_.take(key);
  auto owned = std::make_unique<Client>();
  Client* c = owned.get();
  c->role = u.role;
  c->bench = u.bench;
  c->id = next_id_++;
  c->socket = std::move(socket);
  c->socket->setMaxAllowedIncomingMessageSize(kMaxMessage);
  c->socket->setMaxAllowedIncomingFrameSize(kMaxMessage);
  connect(c->socket.get(), &QWebSocket::textMessageReceived, this,
          [this, c](const QString& text) { on_message(c, text); });
  connect(c->socket.get(), &QWebSocket::binaryMessageReceived, this,
          [this, c](const QByteArray&) { refuse(c, c->bench, -1, "text messages only"); });
  connect(c->socket.get(), &QWebSocket::disconnected, this, [this, c] { drop(c); });
  clients_.push_back(std::move(owned));
  if (c->bench < 0) {
    greet_class(c);
  } else {
    greet_bench(c);
  }
}

QString Hub::client_name(int id) const {
  const Client* c = client(id);
  return c ? QString("%1 %2").arg(role_name(c->role)).arg(id) : QString();
}

Hub::Client* Hub::client(int id) const {
  for (const auto& c : clients_) {
    if (c->id == id) return c.get();
  }
  return nullptr;
}

Role Hub::page_role(const Client& c, int b) const {
  if (c.role == Role::viewer || !benches_[b].link->controls()) return Role::viewer;
  return c.role;
}

QJsonArray Hub::owners(int b) const {
  const Bench& bench = benches_[b];
  QJsonArray held;
  for (int p = 0; p <= kPorts; ++p) {
    const QJsonObject at_bench = bench.link->owners().at(p).toObject();
    if (bench.owner[p] != 0) {
      held.append(QJsonObject{{"id", bench.owner[p]}, {"name", client_name(bench.owner[p])}});
    } else if (!at_bench.isEmpty() && at_bench.value("id").toInt() != bench.link->id()) {
      // Someone at the bench itself: an id no client of the hub has.
      held.append(
          QJsonObject{{"id", -1}, {"name", "at the bench: " + at_bench.value("name").toString()}});
    } else {
      held.append(QJsonValue());
    }
  }
  return held;
}

QJsonObject Hub::tile(int b) const {
  const BenchLink& link = *benches_[b].link;
  QJsonArray ports;
  for (int p = 0; p < link.labels().size(); ++p) {
    QJsonObject s = link.port_state(p);
    QJsonObject shown{{"port", p}, {"label", link.labels()[p]}, {"up", s.value("up").toBool()}};
    for (const char* line : {"dsr", "cts", "dcd", "ri", "dtr", "rts", "txd"}) {
      shown[line] = s.value(line);
    }
    if (s.contains("why")) shown["why"] = s.value("why");
    ports.append(shown);
  }
  QJsonObject t{{"bench", b},
                {"name", link.name()},
                {"state", state_name(link.state())},
                {"controls", link.controls()},
                {"ports", ports},
                {"owners", owners(b)}};
  if (link.state() == BenchLink::State::offline) {
    t["since"] = static_cast<double>(link.offline_since_ms());
    t["why"] = link.why();
  }
  return t;
}

QJsonObject Hub::lines_now(int b) const {
  const BenchLink& link = *benches_[b].link;
  const bool up = link.state() == BenchLink::State::connected;
  QJsonArray states;
  for (int p = 0; p < link.labels().size(); ++p) {
    QJsonObject s = link.port_state(p);
    s["port"] = p;
    if (!up) {
      // The bench's ports are not known while the bench is not.
      s["up"] = false;
      s["why"] = "the bench is offline: " + link.why();
    }
    states.append(s);
  }
  return QJsonObject{
      {"t", "lines"},
      {"now", link.now_ms()},
      {"ports", states},
      {"edges", up ? link.history().all(static_cast<int>(link.labels().size())) : QJsonArray()}};
}

void Hub::greet_class(Client* c) {
  QJsonArray tiles;
  for (size_t b = 0; b < benches_.size(); ++b) tiles.append(tile(static_cast<int>(b)));
  send(c, QJsonObject{{"t", "class"},
                      {"id", c->id},
                      {"name", client_name(c->id)},
                      {"role", role_name(c->role)},
                      {"benches", tiles}});
}

void Hub::greet_bench(Client* c) {
  const BenchLink& link = *benches_[c->bench].link;
  QJsonArray ports;
  for (const QString& label : link.labels()) ports.append(label);
  send(c, QJsonObject{{"t", "hello"},
                      {"id", c->id},
                      {"name", client_name(c->id)},
                      {"role", role_name(page_role(*c, c->bench))},
                      {"ports", ports},
                      {"interface", link.has_interface()},
                      {"bench", link.name()}});
  send(c, lines_now(c->bench));
  if (link.has_interface())
    send(c, QJsonObject{{"t", "interface"}, {"state", link.interface_state()}});
  send(c, QJsonObject{{"t", "block"}, {"state", link.block_state()}});
  send(c, QJsonObject{{"t", "owners"}, {"held", owners(c->bench)}});
}

void Hub::send(Client* c, const QString& text) {
  if (c->closing) return;
  if (c->socket->bytesToWrite() > kGiveUp) {
    c->closing = true;
    QMetaObject::invokeMethod(c->socket.get(), &QWebSocket::abort, Qt::QueuedConnection);
    return;
  }
  c->socket->sendTextMessage(text);
  c->socket->flush();
}

void Hub::send(Client* c, const QJsonObject& message) {
  send(c, text_of(message));
}

void Hub::to_bench_pages(int b, const QJsonObject& message) {
  const QString text = text_of(message);
  for (auto& c : clients_) {
    if (c->bench == b) send(c.get(), text);
  }
}

void Hub::refuse(Client* c, int b, int port, const QString& why) {
  QJsonObject m{{"t", "refused"}, {"why", why}};
  if (port >= 0) m["port"] = port;
  // The class page says which bench.
  if (c->bench < 0 && b >= 0) m["bench"] = b;
  send(c, m);
}

bool Hub::within_rate(Client* c) {
  const int64_t now = monotonic_ns();
  if (c->limit.allow(now)) return true;
  if (now - c->last_refusal_ns >= kRefusalGapNs && c->socket->bytesToWrite() < kBacklog) {
    c->last_refusal_ns = now;
    refuse(c, -1, -1, "too many commands: at most 100 a second");
  }
  return false;
}

void Hub::on_message(Client* c, const QString& text) {
  if (!within_rate(c)) return;
  QString why;
  const QByteArray bytes = text.toUtf8();
  if (c->bench < 0) {
    const std::optional<TileCommand> tc = parse_tile_command(bytes, why);
    if (!tc) return refuse(c, -1, -1, why);
    if (tc->bench >= static_cast<int>(benches_.size())) {
      return refuse(c, -1, -1, "no such bench");
    }
    return command_bench(c, tc->bench, tc->command, tc->text);
  }
  const std::optional<Command> command = parse_command(bytes, why);
  if (!command) return refuse(c, c->bench, -1, why);
  const int b = c->bench, p = command->port;
  if (command->type == Command::trace) {
    const BenchLink& link = *benches_[b].link;
    if (p >= link.labels().size()) return refuse(c, b, p, "no such port");
    const auto told = trace_command(benches_[b].recordings, c->id, *command, link.port_state(p),
                                    link.now_ms(), link.labels()[p]);
    if (!told) return refuse(c, b, p, "no recording of this port to stop");
    return send(c, *told);
  }
  command_bench(c, b, *command, bytes);
}

QString Hub::refusal(const Client& c, int b, const Command& command) const {
  const BenchLink& link = *benches_[b].link;
  const int p = command.port;
  if (link.state() != BenchLink::State::connected) return "the bench is offline";
  if (p < kPorts && p >= link.labels().size()) return "no such port";
  if (p == kInterfacePanel && !link.has_interface()) return "no interface";
  if (c.role == Role::viewer) return "viewers cannot switch anything";
  if (!link.controls()) return "the class has a viewer's link to this bench: it is read-only here";
  const int owner = benches_[b].owner[p];
  if (owner == 0 || owner == c.id) return {};
  if (command.type == Command::take && c.role == Role::admin) return {};
  if (command.type == Command::release) return {};
  return "held by " + client_name(owner);
}

void Hub::command_bench(Client* c, int b, const Command& command, const QByteArray& text) {
  if (const QString no = refusal(*c, b, command); !no.isEmpty()) {
    return refuse(c, b, command.port, no);
  }
  Bench& bench = benches_[b];
  const int p = command.port;
  bench.last_sender[p] = bench.last_sender[kAny] = c->id;
  if (command.type == Command::release) {
    if (bench.owner[p] == c->id) set_owner(b, p, 0);
    return;
  }
  // A take, and the first command on a free panel, make it the client's here and the hub's
  // at the bench.
  set_owner(b, p, c->id);
  if (command.type != Command::take) bench.link->send(text);
}

void Hub::set_owner(int b, int panel, int id) {
  Bench& bench = benches_[b];
  if (bench.owner[panel] == id) return;
  const bool was_free = bench.owner[panel] == 0;
  bench.owner[panel] = id;
  if (was_free || id == 0) {
    const QJsonObject m{{"t", id == 0 ? "release" : "take"}, {"port", panel}};
    bench.link->send(QJsonDocument(m).toJson(QJsonDocument::Compact));
  }
  to_bench_pages(b, QJsonObject{{"t", "owners"}, {"held", owners(b)}});
  bench_changed(b);
}

void Hub::drop(Client* c) {
  for (size_t b = 0; b < benches_.size(); ++b) {
    benches_[b].recordings.drop(c->id);
    for (int p = 0; p <= kPorts; ++p) {
      if (benches_[b].owner[p] == c->id) set_owner(static_cast<int>(b), p, 0);
    }
  }
  for (auto it = clients_.begin(); it != clients_.end(); ++it) {
    if (it->get() != c) continue;
    (*it)->socket->disconnect(this);
    (*it)->socket.release()->deleteLater();
    clients_.erase(it);
    break;
  }
}

void Hub::on_bench_state(int b) {
  Bench& bench = benches_[b];
  if (bench.link->state() == BenchLink::State::connected) {
    // The bench has forgotten what the hub held: it is taken again.
    for (int p = 0; p <= kPorts; ++p) {
      if (bench.owner[p] == 0) continue;
      const QJsonObject m{{"t", "take"}, {"port", p}};
      bench.link->send(QJsonDocument(m).toJson(QJsonDocument::Compact));
    }
    for (auto& c : clients_) {
      if (c->bench == b) greet_bench(c.get());
    }
  } else {
    to_bench_pages(b, lines_now(b));
  }
  bench_changed(b);
}

void Hub::on_bench_message(int b, const QJsonObject& m) {
  Bench& bench = benches_[b];
  const QString type = m.value("t").toString();
  if (type == "lines") {
    for (const QJsonValue& e : m.value("edges").toArray()) bench.recordings.add(e.toArray());
    if (!m.value("ports").toArray().isEmpty()) bench_changed(b);
    // A bench's page at the bench's full rate; one that does not read gets the latest state
    // once it does again.
    const QString text = text_of(m);
    for (auto& c : clients_) {
      if (c->bench != b) continue;
      if (c->socket->bytesToWrite() > kBacklog) {
        c->missed = true;
      } else if (c->missed) {
        c->missed = false;
        QJsonObject now = lines_now(b);
        now["edges"] = QJsonArray();
        send(c.get(), now);
      } else {
        send(c.get(), text);
      }
    }
  } else if (type == "owners") {
    reconcile(b);
    to_bench_pages(b, QJsonObject{{"t", "owners"}, {"held", owners(b)}});
    bench_changed(b);
  } else if (type == "interface" || type == "block") {
    to_bench_pages(b, m);
  } else if (type == "refused") {
    const int p = m.contains("port") ? m.value("port").toInt() : kAny;
    reconcile(b);
    if (Client* c = client(bench.last_sender[p]))
      refuse(c, b, m.value("port").toInt(-1), m.value("why").toString());
  }
}

void Hub::reconcile(int b) {
  Bench& bench = benches_[b];
  for (int p = 0; p <= kPorts; ++p) {
    const QJsonObject at_bench = bench.link->owners().at(p).toObject();
    if (bench.owner[p] == 0 || at_bench.isEmpty() ||
        at_bench.value("id").toInt() == bench.link->id()) {
      continue;
    }
    // Held at the bench by someone else: not the hub's to give.
    bench.owner[p] = 0;
    to_bench_pages(b, QJsonObject{{"t", "owners"}, {"held", owners(b)}});
  }
}

void Hub::bench_changed(int b) {
  changed_.insert(b);
  plan_tick();
}

void Hub::plan_tick() {
  // The soonest a changed tile may go out again.
  int64_t due = INT64_MAX;
  for (int b : std::as_const(changed_)) due = std::min(due, benches_[b].tile_sent_ns + kTileNs);
  for (const auto& c : clients_) {
    if (c->bench < 0 && !c->pending.isEmpty()) due = std::min(due, last_tick_ns_ + kTileNs);
  }
  if (due == INT64_MAX) return;
  const int64_t wait = due - monotonic_ns();
  tick_timer_.start(wait > 0 ? int(wait / kMs) + 1 : 0);
}

// Each tile at most 5 times a second: those changed and due now, in one message to every
// class page that keeps up; one that does not gets them once it reads again.
void Hub::tick() {
  const int64_t now = monotonic_ns();
  last_tick_ns_ = now;
  QSet<int> due;
  for (int b : std::as_const(changed_)) {
    if (now >= benches_[b].tile_sent_ns + kTileNs) due.insert(b);
  }
  QHash<int, QJsonObject> tiles;
  for (auto& owned : clients_) {
    Client* c = owned.get();
    if (c->bench >= 0) continue;
    c->pending.unite(due);
    if (c->pending.isEmpty() || c->socket->bytesToWrite() > kBacklog) continue;
    QJsonArray changed;
    for (int b : std::as_const(c->pending)) {
      if (!tiles.contains(b)) tiles.insert(b, tile(b));
      changed.append(tiles[b]);
    }
    c->pending.clear();
    send(c, QJsonObject{{"t", "tiles"}, {"benches", changed}});
  }
  for (int b : std::as_const(due)) {
    benches_[b].tile_sent_ns = now;
    changed_.remove(b);
  }
  plan_tick();
}

}  // namespace volmik::serve

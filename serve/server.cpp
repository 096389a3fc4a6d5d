/*
 * Each HTTP request goes through answer, which finds the role first and only then serves a path or
 * accepts a WebSocket handshake. A handshake leaves its role in upgrading_ under the peer's key,
 * where accept_socket picks it up to make the Client. A client's message passes the rate limit and
 * parsing, and a command for the lab also the ownership check, before it is queued there. What the
 * lab reports is stored for newcomers; port changes are gathered and sent by tick, while
 * interface, block and ownership changes go out at once. When a socket closes, drop gives up the
 * client's panels and recordings.
 */
#include "server.h"

#include <QJsonDocument>
#include <QTimer>

#include "pages.h"

namespace volmik::serve {

namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kLampNs = 50 * kMs;         // lamps at most 20 times a second per client
constexpr qint64 kBacklog = 64 * 1024;        // a client this far behind gets no more edges
constexpr qint64 kGiveUp = 1024 * 1024;       // and one this far behind is disconnected
constexpr int kEdgesKept = 4000;              // per client between two flushes
constexpr int64_t kRefusalGapNs = 200 * kMs;  // refusals for flooding, at most this often
// A handshake that never completed leaves its entry behind this long.
constexpr int64_t kUpgradeKeptNs = 10000 * kMs;

}  // namespace

Server::Server(Lab* lab, Access access, QStringList labels, bool has_interface,
               Front::Limits limits)
    : lab_(lab),
      access_(std::move(access)),
      labels_(std::move(labels)),
      has_interface_(has_interface),
      front_(limits, [this](const http::Request& r) { return answer(r); }) {
  connect(&front_, &Front::webSocket, this, &Server::accept_socket);
  connect(lab_, &Lab::portChanged, this, &Server::on_port);
  connect(lab_, &Lab::interfaceChanged, this, &Server::on_interface);
  connect(lab_, &Lab::blockChanged, this, &Server::on_block);
  connect(lab_, &Lab::blockFiles, this, &Server::on_files);
  connect(lab_, &Lab::failed, this, &Server::on_failed);
  // A browser that connects before the first blockChanged is sent this state.
  block_state_ = QJsonObject{{"state", "idle"}};
}

// Without the disconnect, a socket closing while the members are destroyed could still call drop
// on a half-destroyed server.
Server::~Server() {
  for (auto& c : clients_) c->socket->disconnect(this);
}

quint16 Server::listen(const QHostAddress& address, quint16 port,
                       const std::optional<QSslConfiguration>& tls) {
  if (!front_.listen(address, port, tls)) return 0;
  secure_ = tls.has_value();
  // The port is read back after listening, since a request for port 0 lets the system choose one,
  // and the cookie's name depends on it.
  cookie_ = cookie_name(front_.port());
  return front_.port();
}

std::optional<Role> Server::role_of(const http::Request& request) const {
  return request_role(access_, request, cookie_);
}

http::Reply Server::answer(const http::Request& request) {
  const std::optional<Role> role = role_of(request);
  if (!role) return http::plain(403);
  if (request.upgrade()) return upgrade(request, *role);
  if (request.method != "GET" && !request.head_only()) return http::plain(405);
  // Comes after the upgrade and method checks, so a token in a handshake's query is not answered
  // with a page. With open access a token is ignored and the path is served as usual.
  if (!access_.open() && request.query.hasQueryItem("token")) {
    return enter_page(access_, *role, cookie_, secure_);
  }
  return route(request);
}

http::Reply Server::upgrade(const http::Request& request, Role role) {
  if (request.path != "/ws" || !trusted_origin(request, secure_)) return http::plain(403);
  const int64_t now = monotonic_ns();
  // Old entries are cleared only when another handshake comes, so no timer is needed. One 10 s old
  // stays, one older goes.
  upgrading_.removeIf([now](const auto& it) { return now - it.value().at_ns > kUpgradeKeptNs; });
  upgrading_.insert(request.peer, {role, now});
  http::Reply taken;
  taken.status = http::kSwitchingProtocols;
  return taken;
}

http::Reply Server::route(const http::Request& request) const {
  const QString& path = request.path;
  if (path == "/") return resource(":/web/index.html", "text/html; charset=utf-8");
  if (auto file = shared_file(path)) return *file;
  // In kBlockFiles' order.
  const QByteArray* bodies[] = {&data_, &table_, &csv_};
  // The index pairs each name with its body, so bodies must have an entry for every one in
  // kBlockFiles. A body still empty counts as no file, and the path falls through to the lookups
  // below.
  for (size_t i = 0; i < std::size(kBlockFiles); ++i) {
    const BlockFile& f = kBlockFiles[i];
    if (path != QLatin1String("/download/") + f.name || bodies[i]->isEmpty()) continue;
    return download_reply(f.type, *bodies[i], f.name);
  }
  const auto traced = [this](int port) { return Traced{&history_, port_state_[port], lab_now()}; };
  return trace_download(path, request.query, labels_, traced, recordings_)
      .value_or(http::plain(404));
}

double Server::lab_now() const {
  // Nanoseconds to milliseconds with the fraction kept: 1500000 ns after the lab's epoch gives
  // 1.5.
  return (monotonic_ns() - lab_->epoch_ns()) / 1e6;
}

QString Server::client_name(int id) const {
  for (const auto& c : clients_) {
    if (c->id == id) return QString("%1 %2").arg(role_name(c->role)).arg(id);
  }
  return QString();
}

QJsonObject Server::owners() const {
  QJsonArray held;
  // The place in the array is the panel's number, the last being the interface panel; a free panel
  // is null, so that the places do not shift.
  for (int p = 0; p <= kPorts; ++p) {
    held.append(owner_[p]
                    ? QJsonValue(QJsonObject{{"id", owner_[p]}, {"name", client_name(owner_[p])}})
                    : QJsonValue());
  }
  return QJsonObject{{"t", "owners"}, {"held", held}};
}

void Server::accept_socket(QWebSocket* taken) {
  std::unique_ptr<QWebSocket> socket(taken);
  const QString key = peer_key(socket->localAddress(), socket->localPort(), socket->peerAddress(),
                               socket->peerPort());
  // The role was settled at the handshake, so a socket without an entry has none and is turned
  // away. The take below removes the entry: one handshake admits one socket.
  if (!upgrading_.contains(key)) {
    socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
    socket.release()->deleteLater();
    return;
  }
  auto client = std::make_unique<Client>();
  client->role = upgrading_.take(key).role;
  client->id = next_id_++;
  client->socket = std::move(socket);
  // The handlers keep this raw pointer. It stays good when clients_ grows, because the vector
  // moves the unique_ptrs and not the clients, and drop disconnects the handlers before the client
  // is freed.
  Client* c = client.get();
  c->socket->setMaxAllowedIncomingMessageSize(kMaxMessage);
  c->socket->setMaxAllowedIncomingFrameSize(kMaxMessage);
  connect(c->socket.get(), &QWebSocket::textMessageReceived, this,
          [this, c](const QString& text) { on_message(c, text); });
  connect(c->socket.get(), &QWebSocket::binaryMessageReceived, this,
          [this, c](const QByteArray&) { refuse(c, -1, "text messages only"); });
  connect(c->socket.get(), &QWebSocket::disconnected, this, [this, c] { drop(c); });
  // Must come before the hello, because client_name looks the id up in clients_ and would give an
  // empty name.
  clients_.push_back(std::move(client));

  QJsonArray ports;
  for (int p = 0; p < labels_.size(); ++p) ports.append(labels_[p]);
  send(c, QJsonObject{{"t", "hello"},
                      {"id", c->id},
                      {"name", client_name(c->id)},
                      {"role", role_name(c->role)},
                      {"ports", ports},
                      {"interface", has_interface_}});
  QJsonArray states;
  for (int p = 0; p < labels_.size(); ++p) {
    QJsonObject s = port_state_[p];
    s["port"] = p;
    states.append(s);
  }
  send(c, QJsonObject{{"t", "lines"},
                      {"now", lab_now()},
                      {"ports", states},
                      {"edges", history_.all(static_cast<int>(labels_.size()))}});
  if (has_interface_) send(c, QJsonObject{{"t", "interface"}, {"state", interface_state_}});
  send(c, QJsonObject{{"t", "block"}, {"state", block_state_}});
  broadcast(owners());
}

void Server::send(Client* c, const QString& text) {
  if (c->closing) return;
  if (c->socket->bytesToWrite() > kGiveUp) {
    // Not read for so long that even the few messages not coalesced pile up: let it go,
    // later (it may be in the middle of a broadcast).
    c->closing = true;
    // An abort made here could emit disconnected at once, and drop would erase from clients_ while
    // broadcast or tick is looping over it.
    QMetaObject::invokeMethod(c->socket.get(), &QWebSocket::abort, Qt::QueuedConnection);
    return;
  }
  c->socket->sendTextMessage(text);
  // Into the system's buffer now, so that what is left unsent is what the client did not take.
  c->socket->flush();
}

void Server::send(Client* c, const QJsonObject& message) {
  send(c, QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void Server::broadcast(const QJsonObject& message) {
  // Made into text once, however many clients get it.
  const QString text = QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
  for (auto& c : clients_) send(c.get(), text);
}

void Server::refuse(Client* c, int port, const QString& why) {
  QJsonObject m{{"t", "refused"}, {"why", why}};
  // A port of -1 means the refusal concerns no single port, and the field is left out.
  if (port >= 0) m["port"] = port;
  send(c, m);
}

bool Server::within_rate(Client* c) {
  const int64_t now = monotonic_ns();
  if (c->limit.allow(now)) return true;
  // Refused, not queued; a flood is told so now and then, not once a message.
  if (now - c->last_refusal_ns >= kRefusalGapNs && c->socket->bytesToWrite() < kBacklog) {
    c->last_refusal_ns = now;
    refuse(c, -1, "too many commands: at most 100 a second");
  }
  return false;
}

QString Server::refusal(const Client& c, const Command& command) const {
  const int p = command.port;
  // The port is checked before owner_ is read. Panels from labels_.size() up to kPorts - 1 have a
  // place in owner_ but no port behind them.
  if (p < kPorts && p >= labels_.size()) return "no such port";
  if (p == kInterfacePanel && !has_interface_) return "no interface";
  // Comes before the ownership check, so a viewer cannot claim a free panel either.
  if (c.role == Role::viewer) return "viewers cannot switch anything";
  const int owner = owner_[p];
  // Client ids start at 1, so 0 can stand for nobody.
  if (owner == 0 || owner == c.id) return {};
  // Taking is how the admin takes a panel back; releasing another's panel changes nothing.
  if (command.type == Command::take && c.role == Role::admin) return {};
  if (command.type == Command::release) return {};
  return "held by " + client_name(owner);
}

void Server::on_message(Client* c, const QString& text) {
  if (!within_rate(c)) return;
  QString why;
  std::optional<Command> command = parse_command(text.toUtf8(), why);
  if (!command) return refuse(c, -1, why);
  const int p = command->port;
  // Trace commands are handled before refusal is asked: recording switches nothing, so viewers may
  // do it, and on a port another client holds. The port check must come first, as p indexes
  // port_state_ and labels_ below.
  if (command->type == Command::trace) {
    if (p >= labels_.size()) return refuse(c, p, "no such port");
    const std::optional<QJsonObject> told =
        trace_command(recordings_, c->id, *command, port_state_[p], lab_now(), labels_[p]);
    if (!told) return refuse(c, p, "no recording of this port to stop");
    return send(c, *told);
  }
  if (const QString no = refusal(*c, *command); !no.isEmpty()) return refuse(c, p, no);
  // A release by someone else passes the present owner on, which set_owner ignores: with owner 3,
  // a release from client 5 calls set_owner(p, 3) and nothing is sent.
  if (command->type == Command::release) return set_owner(p, owner_[p] == c->id ? 0 : owner_[p]);
  // A take, and the first command on a free panel, make it the client's.
  set_owner(p, c->id);
  if (command->type == Command::take) return;
  // The id travels with the command so that on_failed can find the client to tell. The call runs
  // later, when command is gone, so the lambda holds a copy.
  command->client = c->id;
  const Command given = *command;
  QMetaObject::invokeMethod(
      lab_, [lab = lab_, given] { lab->command(given); }, Qt::QueuedConnection);
}

void Server::set_owner(int panel, int id) {
  // Only a change is told: a take of one's own panel sends nothing.
  if (owner_[panel] == id) return;
  owner_[panel] = id;
  broadcast(owners());
}

void Server::drop(Client* c) {
  recordings_.drop(c->id);
  bool released = false;
  for (int& owner : owner_) {
    if (owner == c->id) {
      owner = 0;
      released = true;
    }
  }
  // This runs inside the socket's own disconnected signal, so the socket is handed to deleteLater
  // and not deleted here. The Client itself is freed by the erase, and c must not be used after
  // it.
  for (auto it = clients_.begin(); it != clients_.end(); ++it) {
    if (it->get() != c) continue;
    (*it)->socket->disconnect(this);
    (*it)->socket.release()->deleteLater();
    clients_.erase(it);
    break;
  }
  // Told last, once the client is out of the list, so nothing is sent to the closed socket.
  if (released) broadcast(owners());
}

void Server::on_port(int port, QJsonObject state, QJsonArray edges) {
  if (port < 0 || port >= kPorts) return;
  port_state_[port] = state;
  for (const QJsonValue& e : edges) {
    const QJsonArray edge = e.toArray();
    // The lab's [line, ms, level] gets the port in front: [0, 1234.5, 1] on port 2 becomes [2, 0,
    // 1234.5, 1].
    const QJsonArray tagged{port, edge[0], edge[1], edge[2]};
    history_.add(tagged);
    recordings_.add(tagged);
    // The cap counts all ports together. An edge past it is missing from the next tick's message
    // but is still in the history and the recordings.
    if (new_edges_.size() < kEdgesKept) new_edges_.append(tagged);
  }
  history_.trim(port, state.value("now").toDouble());
  changed_.insert(port);
  plan_tick();
}

void Server::plan_tick() {
  if (tick_planned_) return;
  tick_planned_ = true;
  const int64_t wait = last_tick_ns_ + kLampNs - monotonic_ns();
  // The division rounds down, so 1 ms is added to keep the tick from coming early: 20 ms after the
  // last one, 30 ms remain and the timer gets 31. When the gap has passed it fires on the next
  // turn of the event loop.
  QTimer::singleShot(wait > 0 ? int(wait / kMs) + 1 : 0, this, &Server::tick);
}

// At most every 50 ms: the ports changed since the last tick and their edges, made into one
// message for all who keep up; who does not gets only the latest states once it reads again.
void Server::tick() {
  // Cleared first, or the plan_tick at the end would do nothing.
  tick_planned_ = false;
  last_tick_ns_ = monotonic_ns();
  auto states_of = [this](const QSet<int>& ports) {
    QJsonArray states;
    for (int p : ports) {
      QJsonObject s = port_state_[p];
      s["port"] = p;
      states.append(s);
    }
    return states;
  };
  QString shared;
  if (!changed_.isEmpty()) {
    shared = QString::fromUtf8(QJsonDocument(QJsonObject{{"t", "lines"},
                                                         {"now", lab_now()},
                                                         {"ports", states_of(changed_)},
                                                         {"edges", new_edges_}})
                                   .toJson(QJsonDocument::Compact));
  }
  bool behind = false;
  for (auto& owned : clients_) {
    Client* c = owned.get();
    // Only port numbers are remembered for a client that is behind, so what it is owed stays small
    // however long it does not read.
    if (c->socket->bytesToWrite() > kBacklog) {
      c->missed.unite(changed_);
      behind = behind || !c->missed.isEmpty();
      continue;
    }
    if (!c->missed.isEmpty()) {
      // With port 1 missed and port 3 changed now, the client gets the present states of both but
      // none of this tick's edges; the next tick it is back on the shared text.
      c->missed.unite(changed_);
      send(c, QJsonObject{{"t", "lines"},
                          {"now", lab_now()},
                          {"ports", states_of(c->missed)},
                          {"edges", QJsonArray()}});
      c->missed.clear();
    } else if (!shared.isEmpty()) {
      send(c, shared);
    }
  }
  // By now each client has been sent these ports or has them in missed.
  changed_.clear();
  new_edges_ = QJsonArray();
  // Someone still owes a catch-up: look again next tick even when nothing changes.
  if (behind) plan_tick();
}

void Server::on_interface(QJsonObject state) {
  interface_state_ = state;
  broadcast(QJsonObject{{"t", "interface"}, {"state", state}});
}

void Server::on_block(QJsonObject state) {
  block_state_ = state;
  broadcast(QJsonObject{{"t", "block"}, {"state", state}});
}

void Server::on_files(QByteArray data, QByteArray table, QByteArray csv) {
  data_ = data;
  table_ = table;
  csv_ = csv;
}

void Server::on_failed(int client, int port, QString why) {
  for (auto& c : clients_) {
    // Ids are not given out twice, so a failure for a client that has left reaches nobody.
    if (c->id == client) refuse(c.get(), port, why);
  }
}

}  // namespace volmik::serve

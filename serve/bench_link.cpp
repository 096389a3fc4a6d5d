/*
 * Runs the link as a cycle: connect_now opens a socket, a valid hello makes the link connected,
 * and fail drops the socket and sets the timer for the next try. Between hello and failure,
 * on_text checks each message, stores what it tells and only then emits it, so a listener that
 * reads the link sees the new state. Every failure, whether from the socket, a timer or a bad
 * greeting, goes through fail. Downloads take a separate HTTP request and leave the link's state
 * alone.
 */
#include "bench_link.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace volmik::serve {

namespace {

// What one message of a bench may be: a finished block with its samples is the largest,
// about 200 KiB, and a newcomer's first lines with 10 s of edges of 8 ports a few MiB.
constexpr qint64 kMaxBenchMessage = 8 * 1024 * 1024;
constexpr qint64 kMaxDownload = 8 * 1024 * 1024;  // a block's files are at most 100 KiB
constexpr qsizetype kMaxText = 200;               // a label, a name, a reason

// A JSON number without a fraction from lo to hi: 3.0 gives 3, while 3.5 and the string "3" give
// nothing. With hi below lo, as for a bench with no ports (0 to -1), nothing passes.
std::optional<int> whole(const QJsonValue& v, int lo, int hi) {
  if (!v.isDouble()) return std::nullopt;
  const double d = v.toDouble();
  if (d != static_cast<int>(d) || d < lo || d > hi) return std::nullopt;
  return static_cast<int>(d);
}

std::optional<Role> role_named(const QString& name) {
  for (Role r : {Role::viewer, Role::controller, Role::admin}) {
    if (name == QLatin1String(role_name(r))) return r;
  }
  return std::nullopt;
}

// An edge as a bench tags it: [port, line, ms, level] with a port it has.
bool is_edge(const QJsonValue& v, int ports) {
  // A value that is no array reads as an empty one, so the size test refuses it.
  const QJsonArray e = v.toArray();
  return e.size() == 4 && whole(e[0], 0, ports - 1) && whole(e[1], 0, 7) && e[2].isDouble() &&
         e[3].isDouble();
}

}  // namespace

BenchLink::BenchLink(BenchEntry entry, Timing timing, QNetworkAccessManager* http, QObject* parent)
    : QObject(parent),
      entry_(std::move(entry)),
      timing_(timing),
      http_(http),
      retry_ms_(timing.first_retry_ms) {
  clock_.start();
  connect_timer_.setSingleShot(true);
  retry_.setSingleShot(true);
  connect(&connect_timer_, &QTimer::timeout, this, [this] { fail("does not answer"); });
  connect(&retry_, &QTimer::timeout, this, &BenchLink::connect_now);
  connect(&heartbeat_, &QTimer::timeout, this, &BenchLink::beat);
  // One entry more than there are ports: the last is for the interface panel.
  for (int p = 0; p <= kPorts; ++p) owners_.append(QJsonValue());
}

BenchLink::~BenchLink() {
  // Destroying the socket can still emit its signals; cut off here, they cannot reach fail while
  // the link is being taken apart.
  if (socket_) socket_->disconnect(this);
}

void BenchLink::start() {
  connect_now();
}

double BenchLink::now_ms() const {
  // If the bench said 12000 when clock_ stood at 5000, the offset is 7000, and at 5200 this gives
  // 12200.
  return static_cast<double>(clock_.elapsed()) + offset_ms_;
}

void BenchLink::connect_now() {
  // An Origin is what a browser sends: the hub sends none, and shows its link in a header.
  socket_ = std::make_unique<QWebSocket>(QString(), QWebSocketProtocol::VersionLatest);
  socket_->setMaxAllowedIncomingMessageSize(kMaxBenchMessage);
  QWebSocket* s = socket_.get();
  connect(s, &QWebSocket::textMessageReceived, this, &BenchLink::on_text);
  connect(s, &QWebSocket::pong, this, [this] { heard_ms_ = clock_.elapsed(); });
  // One break can raise both this signal and error; fail disconnects the socket first, so it
  // counts once and the wait doubles once.
  connect(s, &QWebSocket::disconnected, this, [this] { fail(socket_failure()); });
  connect(s, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
          [this] { fail(socket_failure()); });
  connect(s, &QWebSocket::binaryMessageReceived, this,
          [this] { fail("the bench sent what no bench sends"); });
  const QString scheme = entry_.secure ? "wss" : "ws";
  // Only the scheme at the front is exchanged: 5 characters of https for wss, or 4 of http for ws.
  QNetworkRequest request(
      QUrl(bench_origin(entry_).replace(0, entry_.secure ? 5 : 4, scheme) + "/ws"));
  request.setRawHeader("Authorization", "Bearer " + entry_.token);
  // Runs until a valid hello, not just until the socket opens, so a bench that accepts the
  // connection and then says nothing fails too.
  connect_timer_.start(timing_.connect_ms);
  s->open(request);
}

QString BenchLink::socket_failure() const {
  if (!socket_) return "closed";
  switch (socket_->error()) {
    case QAbstractSocket::ConnectionRefusedError:
      return "the connection was refused";
    case QAbstractSocket::RemoteHostClosedError:
      return "the bench closed the connection";
    case QAbstractSocket::HostNotFoundError:
      return "no such host: " + entry_.host;
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::SocketTimeoutError:
      return "does not answer";
    case QAbstractSocket::SslHandshakeFailedError:
      return "TLS: " + socket_->errorString();
    default:
      break;
  }
  // The bench turned the link down: its handshake's answer (403 for a token it does not know).
  const QString text = socket_->errorString();
  if (text.contains("403")) return "the bench does not take the link (403): it has new links";
  return text.isEmpty() ? QString("the bench closed the connection") : text.left(kMaxText);
}

void BenchLink::beat() {
  if (!socket_) return;
  // With the default times and beats at 500, 1000, 1500 and 2000 ms after the last sign of life,
  // the one at 2000 gives up: 1500 is not yet more than silence_ms.
  if (clock_.elapsed() - heard_ms_ > timing_.silence_ms) return fail("stopped answering");
  socket_->ping();
}

void BenchLink::fail(const QString& why) {
  if (socket_) {
    // Disconnected before the abort, whose own signals would otherwise call fail again. The socket
    // may be the one emitting the signal being handled, so it is deleted later, from the event
    // loop.
    socket_->disconnect(this);
    socket_->abort();
    socket_.release()->deleteLater();
  }
  connect_timer_.stop();
  heartbeat_.stop();
  // True when there is news: the link was not offline yet, or the reason has changed. Retries that
  // fail for the same reason emit nothing.
  const bool was_known = state_ != State::offline || why_ != why;
  // Set only on the way into offline, so failed retries keep the time of the first failure.
  if (state_ != State::offline) offline_since_ms_ = QDateTime::currentMSecsSinceEpoch();
  state_ = State::offline;
  why_ = why;
  for (int p = 0; p <= kPorts; ++p) owners_[p] = QJsonValue();
  retry_.start(retry_ms_);
  // With the default times the waits are 500, 1000, 2000, 4000, 8000 and then 10000 ms.
  retry_ms_ = std::min(retry_ms_ * 2, timing_.last_retry_ms);
  if (was_known) emit stateChanged();
}

void BenchLink::on_text(const QString& text) {
  heard_ms_ = clock_.elapsed();
  // Text that is not a JSON object gives an empty one, whose type matches no branch; it still
  // counts as a sign of life.
  const QJsonObject m = QJsonDocument::fromJson(text.toUtf8()).object();
  const QString type = m.value("t").toString();
  if (type == "hello") return on_hello(m);
  // Nothing counts before the hello that says which ports there are.
  if (state_ != State::connected) return;
  if (type == "lines") return on_lines(m);
  if (type == "owners") {
    const QJsonArray held = m.value("held").toArray();
    for (int p = 0; p <= kPorts; ++p) {
      // A list that is too short, or an entry without a valid id, reads as held by no one.
      const QJsonObject o = held.at(p).toObject();
      const auto id = whole(o.value("id"), 1, INT32_MAX);
      owners_[p] = id ? QJsonValue(QJsonObject{{"id", *id},
                                               {"name", o.value("name").toString().left(kMaxText)}})
                      : QJsonValue();
    }
    emit message(QJsonObject{{"t", "owners"}, {"held", owners_}});
  } else if (type == "interface" || type == "block") {
    const QJsonObject state = m.value("state").toObject();
    (type == "interface" ? interface_ : block_) = state;
    emit message(QJsonObject{{"t", type}, {"state", state}});
  } else if (type == "refused") {
    QJsonObject told{{"t", "refused"}, {"why", m.value("why").toString().left(kMaxText)}};
    // A port outside the range is left out, and the refusal is still passed on.
    if (const auto port = whole(m.value("port"), 0, kInterfacePanel)) told["port"] = *port;
    emit message(told);
  }
}

void BenchLink::on_hello(const QJsonObject& m) {
  const QJsonArray ports = m.value("ports").toArray();
  const std::optional<Role> role = role_named(m.value("role").toString());
  const auto id = whole(m.value("id"), 1, INT32_MAX);
  // Checked before anything is stored. The limit on ports also keeps later indexes within ports_,
  // since on_lines accepts only ports below the number of labels.
  if (ports.size() > kPorts || !role || !id) return fail("the bench's greeting is not one");
  QStringList labels;
  for (const QJsonValue& p : ports) labels << p.toString().left(kMaxText);
  labels_ = labels;
  has_interface_ = m.value("interface").toBool();
  role_ = *role;
  id_ = *id;
  for (int p = 0; p < kPorts; ++p) {
    ports_[p] = QJsonObject();
    history_.clear(p);
  }
  interface_ = QJsonObject();
  block_ = QJsonObject{{"state", "idle"}};
  connect_timer_.stop();
  heartbeat_.start(timing_.heartbeat_ms);
  // Only a valid hello resets the wait, so a bench that accepts connections and drops them before
  // it keeps being tried less often.
  retry_ms_ = timing_.first_retry_ms;
  state_ = State::connected;
  why_.clear();
  emit stateChanged();
}

void BenchLink::on_lines(const QJsonObject& m) {
  const int count = static_cast<int>(labels_.size());
  if (m.value("now").isDouble()) {
    offset_ms_ = m.value("now").toDouble() - static_cast<double>(clock_.elapsed());
  }
  QJsonArray states, edges;
  for (const QJsonValue& v : m.value("ports").toArray()) {
    const QJsonObject s = v.toObject();
    const auto port = whole(s.value("port"), 0, count - 1);
    if (!port) continue;
    ports_[*port] = s;
    states.append(s);
  }
  for (const QJsonValue& e : m.value("edges").toArray()) {
    if (!is_edge(e, count)) continue;
    history_.add(e.toArray());
    edges.append(e);
  }
  // Every port is trimmed, even one without new edges, because its old edges age as the clock
  // moves on.
  for (int p = 0; p < count; ++p) history_.trim(p, now_ms());
  emit message(QJsonObject{{"t", "lines"}, {"now", now_ms()}, {"ports", states}, {"edges", edges}});
}

bool BenchLink::send(const QByteArray& command) {
  if (state_ != State::connected || !socket_) return false;
  // True means handed to the socket, not that the bench has received or accepted it.
  socket_->sendTextMessage(QString::fromUtf8(command));
  return true;
}

void BenchLink::fetch(const QString& file,
                      std::function<void(int status, const QByteArray& body)> done) {
  QNetworkRequest request(QUrl(bench_origin(entry_) + "/download/" + file));
  request.setRawHeader("Authorization", "Bearer " + entry_.token);
  // A redirect is not followed, so the token goes to no other address; the answer then counts as
  // 502.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  request.setTransferTimeout(timing_.fetch_ms);
  QNetworkReply* reply = http_->get(request);
  // Shared by both handlers, as it must outlive this call.
  auto too_big = std::make_shared<bool>(false);
  connect(reply, &QNetworkReply::downloadProgress, reply, [reply, too_big](qint64 got, qint64) {
    if (got <= kMaxDownload) return;
    *too_big = true;
    reply->abort();
  });
  // With the link as context, done is not called once the link has been destroyed.
  connect(reply, &QNetworkReply::finished, this, [reply, too_big, done = std::move(done)] {
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Tested before the error, because the abort for size also ends as a cancelled operation and
    // would otherwise be told as 504.
    if (*too_big) return done(502, {});
    if (reply->error() == QNetworkReply::OperationCanceledError ||
        reply->error() == QNetworkReply::TimeoutError) {
      return done(504, {});
    }
    if (status == 200 && reply->error() == QNetworkReply::NoError) {
      return done(200, reply->readAll());
    }
    // Without any HTTP answer the status is 0, which becomes 502 as well.
    done(status == 404 ? 404 : 502, {});
  });
}

}  // namespace volmik::serve

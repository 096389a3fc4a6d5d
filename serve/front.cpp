#include "front.h"

#include <unistd.h>

#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <algorithm>
#include <chrono>

namespace volmik::serve {

namespace {

// What the system holds unsent for a connection: fixed, so that what a browser does not read
// piles up where the server sees it (the system would let it grow to megabytes).
constexpr int kSendBuffer = 64 * 1024;
// A connection being closed gets this long to take its last answer.
constexpr int kClosingMs = 2000;
// After the system refused a connection (no descriptor left), accepting resumes after this.
constexpr int kAcceptPauseMs = 100;

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

QString peer_key(const QHostAddress& local, quint16 local_port, const QHostAddress& peer,
                 quint16 peer_port) {
  return QString("%1 %2 %3 %4")
      .arg(local.toString())
      .arg(local_port)
      .arg(peer.toString())
      .arg(peer_port);
}

namespace {

QString peer_key_of(const QTcpSocket& s) {
  return peer_key(s.localAddress(), s.localPort(), s.peerAddress(), s.peerPort());
}

}  // namespace

class Front::Listener : public QTcpServer {
 public:
  explicit Listener(Front* front) : front_(front) {}

 protected:
  void incomingConnection(qintptr descriptor) override { front_->take(descriptor); }

 private:
  Front* front_;
};

struct Front::Connection {
  QTcpSocket* socket = nullptr;
  Stage stage = Stage::request;
  int64_t since_ns = 0;  // when the stage began: the oldest waiting one makes room first
  QTimer* deadline = nullptr;
};

Front::Front(Limits limits, Handler handler, QObject* parent)
    : QObject(parent),
      limits_(limits),
      handler_(std::move(handler)),
      listener_(std::make_unique<Listener>(this)),
      websockets_("volmik-serve", QWebSocketServer::NonSecureMode) {
  websockets_.setHandshakeTimeout(limits_.request_ms);
  websockets_.setMaxPendingConnections(limits_.connections);
  connect(&websockets_, &QWebSocketServer::newConnection, this, [this] {
    while (websockets_.hasPendingConnections()) {
      QWebSocket* socket = websockets_.nextPendingConnection();
      socket->setParent(nullptr);
      emit webSocket(socket);
    }
  });
  connect(listener_.get(), &QTcpServer::acceptError, this, &Front::on_accept_error);
}

Front::~Front() {
  for (const auto& c : std::as_const(connections_)) {
    if (c->stage == Stage::handed_on) continue;
    c->socket->disconnect(this);
    c->socket->abort();
    delete c->socket;
  }
}

bool Front::listen(const QHostAddress& address, quint16 port,
                   const std::optional<QSslConfiguration>& tls) {
  tls_ = tls;
  return listener_->listen(address, port);
}

quint16 Front::port() const {
  return listener_->serverPort();
}

void Front::take(qintptr descriptor) {
  QTcpSocket* socket = tls_ ? new QSslSocket : new QTcpSocket;
  if (!socket->setSocketDescriptor(descriptor)) {
    delete socket;
    close(static_cast<int>(descriptor));
    return;
  }
  if (connections_.size() >= limits_.connections && !make_room()) {
    refuse_at_cap(socket);
    return;
  }
  auto c = std::make_shared<Connection>();
  c->socket = socket;
  c->deadline = new QTimer(socket);
  c->deadline->setSingleShot(true);
  // Never early: a coarse timer may fire 5 % before its time.
  c->deadline->setTimerType(Qt::PreciseTimer);
  connections_.insert(socket, c);
  // Nothing beyond a head is ever read ahead: a sender of more waits on its own side.
  socket->setReadBufferSize(http::kMaxHead + 1);
  socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kSendBuffer);
  connect(c->deadline, &QTimer::timeout, this, [this, socket] { expire(socket); });
  connect(socket, &QObject::destroyed, this, [this, socket] { connections_.remove(socket); });
  connect(socket, &QAbstractSocket::disconnected, this, [this, socket] { forget(socket); });
  connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket] { forget(socket); });
  connect(socket, &QIODevice::readyRead, this, [this, socket] { read(socket); });
  auto* secure = qobject_cast<QSslSocket*>(socket);
  if (secure == nullptr) {
    set_stage(*c, Stage::request);
    return;
  }
  set_stage(*c, Stage::handshake);
  connect(secure, &QSslSocket::encrypted, this, [this, socket] {
    if (auto it = connections_.find(socket); it != connections_.end()) {
      set_stage(**it, Stage::request);
      read(socket);
    }
  });
  secure->setSslConfiguration(*tls_);
  secure->startServerEncryption();
}

void Front::refuse_at_cap(QTcpSocket* socket) {
  // A TLS connection cannot be told without the handshake the cap is there to spare.
  if (!tls_) socket->write(http::to_bytes(http::plain(503), false, true));
  socket->disconnectFromHost();
  connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
  QTimer::singleShot(kClosingMs, socket, [socket] {
    socket->abort();
    socket->deleteLater();
  });
}

bool Front::make_room() {
  // The connection that has waited longest without a request being answered on it; the
  // WebSockets keep their places.
  std::shared_ptr<Connection> oldest;
  for (const auto& c : std::as_const(connections_)) {
    if (c->stage == Stage::handed_on) continue;
    if (!oldest || c->since_ns < oldest->since_ns) oldest = c;
  }
  if (!oldest) return false;
  forget(oldest->socket);
  return true;
}

void Front::set_stage(Connection& c, Stage stage) {
  c.stage = stage;
  c.since_ns = now_ns();
  switch (stage) {
    case Stage::handshake:
      c.deadline->start(limits_.handshake_ms);
      break;
    case Stage::request:
    case Stage::waiting:
      c.deadline->start(limits_.request_ms);
      break;
    case Stage::idle:
      c.deadline->start(limits_.idle_ms);
      break;
    case Stage::closing:
      c.deadline->start(kClosingMs);
      break;
    case Stage::handed_on:
      c.deadline->stop();
      break;
  }
}

void Front::expire(QTcpSocket* socket) {
  auto it = connections_.find(socket);
  if (it == connections_.end()) return;
  // A request begun and not finished is told why, and so is one whose answer did not come;
  // anything else just ends.
  if ((*it)->stage == Stage::request && socket->bytesAvailable() > 0) return finish(**it, 408);
  if ((*it)->stage == Stage::waiting) return finish(**it, 504);
  forget(socket);
}

void Front::read(QTcpSocket* socket) {
  auto it = connections_.find(socket);
  if (it == connections_.end()) return;
  const std::shared_ptr<Connection> c = *it;
  while (c->stage == Stage::request || c->stage == Stage::idle) {
    const qint64 available = socket->bytesAvailable();
    if (available <= 0) return;
    // Its first byte starts the next request's time.
    if (c->stage == Stage::idle) set_stage(*c, Stage::request);
    const QByteArray buffered = socket->peek(std::min<qint64>(available, http::kMaxHead + 1));
    const qsizetype end = http::head_end(buffered);
    if (end > http::kMaxHead || (end < 0 && buffered.size() > http::kMaxHead)) {
      return finish(*c, 431);
    }
    if (end < 0 || !answer(*c, end)) return;
  }
}

bool Front::answer(Connection& c, qsizetype head_length) {
  QTcpSocket* socket = c.socket;
  http::Parsed parsed = http::parse_head(socket->peek(head_length));
  if (parsed.status != 0) {
    finish(c, parsed.status);
    return false;
  }
  http::Request& request = parsed.request;
  request.peer = peer_key_of(*socket);
  const bool head_only = request.head_only(), keep_alive = request.keep_alive;
  request.respond = [front = QPointer<Front>(this), s = QPointer<QTcpSocket>(socket), head_only,
                     keep_alive](const http::Reply& r) {
    if (front && s) front->answer_later(s, r, head_only, keep_alive);
  };
  const http::Reply reply = handler_(request);
  if (reply.status == http::kSwitchingProtocols) {
    // The handshake stays in the socket's buffer for the WebSocket side to read.
    hand_on(c);
    return false;
  }
  socket->skip(head_length);
  if (reply.status == http::kLater) {
    set_stage(c, Stage::waiting);
    return false;
  }
  socket->write(http::to_bytes(reply, request.head_only(), !request.keep_alive));
  if (!request.keep_alive) {
    set_stage(c, Stage::closing);
    socket->disconnectFromHost();
    return false;
  }
  set_stage(c, Stage::idle);
  return true;
}

void Front::answer_later(QTcpSocket* socket, const http::Reply& reply, bool head_only,
                         bool keep_alive) {
  auto it = connections_.find(socket);
  if (it == connections_.end() || (*it)->stage != Stage::waiting) return;
  const std::shared_ptr<Connection> c = *it;
  socket->write(http::to_bytes(reply, head_only, !keep_alive));
  if (!keep_alive) {
    set_stage(*c, Stage::closing);
    socket->disconnectFromHost();
    return;
  }
  set_stage(*c, Stage::idle);
  // What the client sent meanwhile is the next request.
  read(socket);
}

void Front::finish(Connection& c, int status) {
  c.socket->write(http::to_bytes(http::plain(status), false, true));
  set_stage(c, Stage::closing);
  c.socket->disconnectFromHost();
}

void Front::hand_on(Connection& c) {
  QTcpSocket* socket = c.socket;
  set_stage(c, Stage::handed_on);
  socket->disconnect(this);
  // It counts against the cap until the WebSocket made of it is gone.
  connect(socket, &QObject::destroyed, this, [this, socket] { connections_.remove(socket); });
  websockets_.handleConnection(socket);
}

void Front::forget(QTcpSocket* socket) {
  auto it = connections_.find(socket);
  if (it == connections_.end() || (*it)->stage == Stage::handed_on) return;
  connections_.erase(it);
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
}

void Front::on_accept_error() {
  // Out of descriptors: Qt stops accepting. The longest waiting connection goes, and accepting
  // starts again shortly, so that the listener is never left asleep.
  make_room();
  QTimer::singleShot(kAcceptPauseMs, listener_.get(),
                     [l = listener_.get()] { l->resumeAccepting(); });
}

}  // namespace volmik::serve

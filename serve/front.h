// The listening side, in front of the lab's pages and WebSockets, as servers on a network put
// it before any check of who asks: it takes the connections (TLS ones through their
// handshake), bounds and times every request, keeps one cap for all connections, and hands on
// only complete requests, a WebSocket handshake as a socket for the WebSocket side.
#pragma once

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QWebSocketServer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "http.h"

class QTcpSocket;
class QTimer;
class QWebSocket;

namespace volmik::serve {

// Names a connection by both its ends, the same from its QTcpSocket and from the QWebSocket
// made of it.
QString peer_key(const QHostAddress& local, quint16 local_port, const QHostAddress& peer,
                 quint16 peer_port);

class Front : public QObject {
  Q_OBJECT

 public:
  struct Limits {
    int request_ms = 10000;    // a request complete within this of its first byte
    int idle_ms = 60000;       // a kept-alive connection waits this long for its next one
    int handshake_ms = 10000;  // a TLS handshake
    int connections = 500;     // all of them: handshakes, requests, idle ones and WebSockets
  };
  // The answer to a complete request; http::kSwitchingProtocols takes a WebSocket handshake.
  using Handler = std::function<http::Reply(const http::Request&)>;

  Front(Limits limits, Handler handler, QObject* parent = nullptr);
  ~Front() override;

  // Listens there (with TLS when tls is given); false when it cannot.
  bool listen(const QHostAddress& address, quint16 port,
              const std::optional<QSslConfiguration>& tls);
  quint16 port() const;
  // The connections that count against the cap now.
  int connections() const { return static_cast<int>(connections_.size()); }

 signals:
  // A WebSocket whose handshake the handler took (its request's peer is its peer_key); the
  // receiver owns it.
  void webSocket(QWebSocket* socket);

 private:
  class Listener;
  struct Connection;
  // waiting: for the handler's answer that comes later (http::kLater).
  enum class Stage { handshake, request, waiting, idle, closing, handed_on };

  void take(qintptr descriptor);
  void refuse_at_cap(QTcpSocket* socket);
  bool make_room();
  void set_stage(Connection& c, Stage stage);
  void expire(QTcpSocket* socket);
  void read(QTcpSocket* socket);
  // Answers the head at the start of the socket's buffer; false when the connection ends.
  bool answer(Connection& c, qsizetype head_length);
  void finish(Connection& c, int status);
  // Sends a handler's later answer on socket, if it still waits for one.
  void answer_later(QTcpSocket* socket, const http::Reply& reply, bool head_only, bool keep_alive);
  void hand_on(Connection& c);
  void forget(QTcpSocket* socket);
  void on_accept_error();

  Limits limits_;
  Handler handler_;
  std::unique_ptr<Listener> listener_;
  std::optional<QSslConfiguration> tls_;
  QWebSocketServer websockets_;
  QHash<QTcpSocket*, std::shared_ptr<Connection>> connections_;
};

}  // namespace volmik::serve

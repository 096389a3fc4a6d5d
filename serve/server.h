// The network side, on the main thread: the page and its files over HTTP(S), the lab's state
// to every browser over one WebSocket each, and the checks on who may do what. It never
// touches a port: commands go to the lab as queued calls, state comes back as its signals.
#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QSslConfiguration>
#include <QStringList>
#include <QWebSocket>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "access.h"
#include "front.h"
#include "http.h"
#include "lab.h"
#include "messages.h"
#include "traces.h"

namespace volmik::serve {

class Server : public QObject {
  Q_OBJECT

 public:
  Server(Lab* lab, Access access, QStringList labels, bool has_interface,
         Front::Limits limits = {});
  ~Server() override;

  // Listens there, with TLS when tls is given; the port it listens on, 0 when it cannot.
  quint16 listen(const QHostAddress& address, quint16 port,
                 const std::optional<QSslConfiguration>& tls);
  // The browsers connected now.
  int clients() const { return static_cast<int>(clients_.size()); }

 private:
  struct Client {
    std::unique_ptr<QWebSocket> socket;
    Role role = Role::viewer;
    int id = 0;
    RateLimit limit;
    // Ports whose latest state this client missed while it did not read: sent to it alone
    // once it has caught up (without the edges it missed).
    QSet<int> missed;
    int64_t last_refusal_ns = 0;
    bool closing = false;
  };

  // Every request the front hands on, and its parts: who asks, the WebSocket handshake, the
  // paths served.
  http::Reply answer(const http::Request& request);
  std::optional<Role> role_of(const http::Request& request) const;
  http::Reply upgrade(const http::Request& request, Role role);
  http::Reply route(const http::Request& request) const;

  void accept_socket(QWebSocket* socket);
  void on_message(Client* c, const QString& text);
  // Whether the client's command is within its rate; tells it now and then when not.
  bool within_rate(Client* c);
  // Why the client may not give the command (a port it cannot have, or one another holds);
  // empty when it may.
  QString refusal(const Client& c, const Command& command) const;
  // Gives a port or the interface panel to the client with id (0: to nobody), and tells all.
  void set_owner(int panel, int id);
  void refuse(Client* c, int port, const QString& why);
  void send(Client* c, const QJsonObject& message);
  void send(Client* c, const QString& text);
  void broadcast(const QJsonObject& message);
  void plan_tick();
  void tick();
  void drop(Client* c);
  QJsonObject owners() const;
  QString client_name(int id) const;
  // The lab's clock in ms, as its edges carry it: each lines message says it, so that a
  // browser places the edges on its own clock.
  double lab_now() const;

  void on_port(int port, QJsonObject state, QJsonArray edges);
  void on_interface(QJsonObject state);
  void on_block(QJsonObject state);
  void on_files(QByteArray data, QByteArray table, QByteArray csv);
  void on_failed(int client, int port, QString why);

  Lab* lab_;
  Access access_;
  QStringList labels_;
  bool has_interface_;
  Front front_;
  bool secure_ = false;
  QByteArray cookie_;  // the session cookie's name, which carries the port
  std::vector<std::unique_ptr<Client>> clients_;
  int next_id_ = 1;
  int owner_[kPorts + 1] = {};  // client id holding each port and the interface panel
  struct Upgrade {
    Role role;
    int64_t at_ns;
  };
  QHash<QString, Upgrade> upgrading_;  // peer_key to what its handshake showed
  QJsonObject port_state_[kPorts];
  LinesHistory history_;  // edges of the last 10 s, for newcomers and the VCD
  Recordings recordings_;
  // What changed since the last tick: one message for every client that keeps up.
  QSet<int> changed_;
  QJsonArray new_edges_;
  bool tick_planned_ = false;
  int64_t last_tick_ns_ = 0;
  QJsonObject interface_state_, block_state_;
  QByteArray data_, table_, csv_;
};

}  // namespace volmik::serve

// A class hub: volmik-serve --class FILE, the benches of a room on one page. Its design is at
// the top of hub.cpp.
#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSet>
#include <QSslConfiguration>
#include <QTimer>
#include <QWebSocket>
#include <memory>
#include <optional>
#include <vector>

#include "access.h"
#include "bench_link.h"
#include "class_file.h"
#include "front.h"
#include "http.h"
#include "messages.h"
#include "traces.h"

namespace volmik::serve {

class Hub : public QObject {
  Q_OBJECT

 public:
  Hub(const std::vector<BenchEntry>& benches, Access access, BenchLink::Timing timing = {},
      Front::Limits limits = {});
  ~Hub() override;

  // Listens there, with TLS when tls is given; the port it listens on, 0 when it cannot.
  quint16 listen(const QHostAddress& address, quint16 port,
                 const std::optional<QSslConfiguration>& tls);
  // Connects to the benches.
  void start();

 private:
  struct Client {
    std::unique_ptr<QWebSocket> socket;
    Role role = Role::viewer;
    int id = 0;
    int bench = -1;  // the bench whose page it is; -1 for the class page
    RateLimit limit;
    QSet<int> pending;    // the class page: benches changed since its last tiles
    bool missed = false;  // a bench's page: lines it did not take while it did not read
    int64_t last_refusal_ns = 0;
    bool closing = false;
  };
  struct Bench {
    std::unique_ptr<BenchLink> link;
    int owner[kPorts + 1] = {};        // the hub's client holding each panel at the hub
    int last_sender[kPorts + 2] = {};  // who gave the last command of a panel; [kPorts + 1]: any
    Recordings recordings;
    int64_t tile_sent_ns = INT64_MIN / 2;  // when its tile last went out
  };
  struct Upgrade {
    Role role;
    int bench;
    int64_t at_ns;
  };

  http::Reply answer(const http::Request& request);
  http::Reply upgrade(const http::Request& request, Role role);
  http::Reply route(const http::Request& request);
  http::Reply bench_route(int b, const QString& rest, const http::Request& request);
  // The bench a path /bench/NAME/REST names, with REST; -1 for none.
  int bench_of(const QString& path, QString& rest) const;

  void accept_socket(QWebSocket* socket);
  void greet_class(Client* c);
  void greet_bench(Client* c);
  void on_message(Client* c, const QString& text);
  bool within_rate(Client* c);
  void command_bench(Client* c, int b, const Command& command, const QByteArray& text);
  // Why client c may not give command to bench b; empty when it may.
  QString refusal(const Client& c, int b, const Command& command) const;
  void set_owner(int b, int panel, int id);
  void refuse(Client* c, int b, int port, const QString& why);
  void drop(Client* c);

  void on_bench_state(int b);
  void on_bench_message(int b, const QJsonObject& m);
  // Gives back at the hub what the bench says someone at the bench holds.
  void reconcile(int b);
  void bench_changed(int b);
  void plan_tick();
  void tick();

  // What a page shows: a tile, the panels' holders as its clients see them, a bench's page's
  // first state.
  QJsonObject tile(int b) const;
  QJsonArray owners(int b) const;
  QJsonObject lines_now(int b) const;
  Role page_role(const Client& c, int b) const;
  QString client_name(int id) const;
  Client* client(int id) const;

  void send(Client* c, const QJsonObject& message);
  void send(Client* c, const QString& text);
  void to_bench_pages(int b, const QJsonObject& message);

  Access access_;
  Front front_;
  QNetworkAccessManager http_;
  bool secure_ = false;
  QByteArray cookie_;
  std::vector<Bench> benches_;
  QHash<QString, int> by_name_;
  std::vector<std::unique_ptr<Client>> clients_;
  int next_id_ = 1;
  QHash<QString, Upgrade> upgrading_;
  QSet<int> changed_;  // benches whose tiles changed since they last went out
  QTimer tick_timer_;
  int64_t last_tick_ns_ = 0;
};

}  // namespace volmik::serve

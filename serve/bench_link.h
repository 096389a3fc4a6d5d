// A class hub's one WebSocket to one bench: connected as the role its link gives, watched by
// a heartbeat, connected again with a backoff when it breaks, and the bench's state kept as
// its server tells it (its ports and their edges, who holds what, the interface and the
// block), for the hub to show and to hand to newcomers. Nothing in it blocks: Qt's sockets
// and its HTTP client are asynchronous, so a bench that hangs holds up no other.
#pragma once

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QWebSocket>
#include <functional>
#include <memory>

#include "access.h"
#include "class_file.h"
#include "http.h"
#include "messages.h"
#include "traces.h"

namespace volmik::serve {

class BenchLink : public QObject {
  Q_OBJECT

 public:
  struct Timing {
    int connect_ms = 3000;      // a connection and its handshake
    int heartbeat_ms = 500;     // a ping this often
    int silence_ms = 1500;      // nothing heard this long: the bench is taken for gone
    int first_retry_ms = 500;   // then twice as long after each failure,
    int last_retry_ms = 10000;  // up to this
    int fetch_ms = 10000;       // a download from the bench
  };
  enum class State { connecting, connected, offline };

  BenchLink(BenchEntry entry, Timing timing, QNetworkAccessManager* http,
            QObject* parent = nullptr);
  ~BenchLink() override;

  // Connects, and keeps connecting.
  void start();

  const QString& name() const { return entry_.name; }
  State state() const { return state_; }
  // Why it is offline ("the connection was refused", ...), and since when (ms since the epoch).
  const QString& why() const { return why_; }
  qint64 offline_since_ms() const { return offline_since_ms_; }
  // The role the bench gave the link, and whether it may switch lines.
  Role role() const { return role_; }
  bool controls() const { return role_ != Role::viewer; }
  // The hub's client id at the bench.
  int id() const { return id_; }

  // The bench's ports (labels), whether it has an interface panel, and what it told of them.
  const QStringList& labels() const { return labels_; }
  bool has_interface() const { return has_interface_; }
  const QJsonObject& port_state(int port) const { return ports_[port]; }
  const LinesHistory& history() const { return history_; }
  // Who holds each port and the interface panel at the bench: null or {"id", "name"}.
  const QJsonArray& owners() const { return owners_; }
  const QJsonObject& interface_state() const { return interface_; }
  const QJsonObject& block_state() const { return block_; }
  // The bench's lab clock now, as its last message set it.
  double now_ms() const;

  // Sends a command (text that parse_command has read) to the bench; false while offline.
  bool send(const QByteArray& command);
  // Fetches /download/FILE from the bench with the link's rights, then done with its status
  // and bytes: 200, 404 when the bench has no such file, 502 when it gives no good answer, 504
  // when it takes too long.
  void fetch(const QString& file, std::function<void(int status, const QByteArray& body)> done);

 signals:
  // Connected (with the bench's first state) or offline.
  void stateChanged();
  // A message of the bench after the state above took it in: "lines", "owners", "interface",
  // "block" or "refused", as the bench sent it.
  void message(const QJsonObject& m);

 private:
  void connect_now();
  void on_text(const QString& text);
  void on_hello(const QJsonObject& m);
  void on_lines(const QJsonObject& m);
  void beat();
  void fail(const QString& why);
  QString socket_failure() const;

  BenchEntry entry_;
  Timing timing_;
  QNetworkAccessManager* http_;
  std::unique_ptr<QWebSocket> socket_;
  QTimer connect_timer_, heartbeat_, retry_;
  int retry_ms_;
  qint64 heard_ms_ = 0;  // monotonic, from clock_
  QElapsedTimer clock_;
  State state_ = State::connecting;
  QString why_;
  qint64 offline_since_ms_ = 0;
  Role role_ = Role::viewer;
  int id_ = 0;
  QStringList labels_;
  bool has_interface_ = false;
  QJsonObject ports_[kPorts];
  LinesHistory history_;
  QJsonArray owners_;
  QJsonObject interface_, block_;
  double offset_ms_ = 0;  // the bench's lab clock less clock_
};

}  // namespace volmik::serve

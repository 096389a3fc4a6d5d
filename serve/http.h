// The HTTP/1.1 the lab speaks, without i/o: a request's head read within its bound, and an
// answer put into bytes. The lab serves GET and HEAD and takes no request body, so a request
// is its head and nothing else; a head that says a body follows is refused.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>
#include <functional>

namespace volmik::serve::http {

// The request line and the headers together, at most (nginx's large header buffers hold
// 4 x 8 KiB, Go's 1 MiB; a browser's request to the lab is well under 2 KiB).
constexpr qsizetype kMaxHead = 16 * 1024;

// A handler's answer to a WebSocket handshake it takes: the WebSocket side answers it.
constexpr int kSwitchingProtocols = 101;
// A handler's answer that comes later, through the request's respond (a class hub fetching a
// bench's file): the connection waits for it within the request's time limit, and reads no
// further request meanwhile.
constexpr int kLater = 0;

using Headers = QList<QPair<QByteArray, QByteArray>>;

struct Reply {
  int status = 200;
  QByteArray type = "text/plain; charset=utf-8";
  QByteArray body;
  Headers headers;  // besides those every answer has; one named like those takes its place
};

struct Request {
  QByteArray method;  // "GET", "HEAD", ... as sent
  QString path;       // the target's path, percent-decoded
  QUrlQuery query;
  bool keep_alive = true;  // whether the connection takes another request after this one
  Headers headers;         // names in lower case, in the order they came
  QString peer;            // the connection it came on, set by the front (front.h)
  // Set by the front: gives the answer of a handler that answered kLater; it does nothing
  // once the connection has gone, and may be called from the main thread only.
  std::function<void(const Reply&)> respond;

  // The values of a header (name in lower case) joined by ", "; empty without one.
  QByteArray header(QByteArrayView name) const;
  bool head_only() const { return method == "HEAD"; }
  // Whether it asks to become a WebSocket (Upgrade: websocket).
  bool upgrade() const;
};

// The length of the head at the start of buffer, through its blank line; -1 while the blank
// line has not come.
qsizetype head_end(QByteArrayView buffer);

// A head read: its request, or the status that refuses it (400 malformed, 413 a body is
// announced, 505 a version other than HTTP/1.0 and 1.1).
struct Parsed {
  int status = 0;
  Request request;
};
Parsed parse_head(QByteArrayView head);

// The status with its reason as the body: "Forbidden\n".
Reply plain(int status);
// "Not Found" for 404; "Error" for a status the lab never gives.
QByteArray reason(int status);
// The bytes on the wire: the status line, the headers (Content-Length, Cache-Control: no-store,
// the headers that keep a page to itself, Connection: close when closing), then the body
// unless head_only.
QByteArray to_bytes(const Reply& reply, bool head_only, bool closing);

}  // namespace volmik::serve::http

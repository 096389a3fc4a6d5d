// What a bench's server and a class hub answer alike: who a request comes from, the rule for a
// WebSocket handshake's Origin, the page's files, the page that turns an access link into the
// session's cookie, and the downloads made in memory (the block's files, a port's VCD).
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "access.h"
#include "http.h"
#include "messages.h"
#include "traces.h"

namespace volmik::serve {

// The role a request stands for: a program's "Authorization: Bearer" token (then nothing else
// is looked at), a link's token, or the session's cookie; with open access, admin for a Host
// that names loopback. Nothing for anyone else.
std::optional<Role> request_role(const Access& access, const http::Request& request,
                                 const QByteArray& cookie);

// Whether a WebSocket handshake may be taken from where it comes: a browser's from this very
// server's page (Origin equal to Host); a program's, which shows its token in its own header,
// with no Origin at all (every browser's WebSocket carries one, and a page's script can set
// no header on it).
bool trusted_origin(const http::Request& request, bool secure);

// A file of the page (its resource, such as ":/web/index.html") as an answer.
http::Reply resource(const char* path, const char* type);
// The files both pages share, by path ("/app.js", "/style.css", ...); nothing for another.
std::optional<http::Reply> shared_file(const QString& path);

// The page an access link opens: it sets the session's cookie for role's token and moves on
// to the page at "/".
http::Reply enter_page(const Access& access, Role role, const QByteArray& cookie, bool secure);

// The files of the last block read back, by name, and what they are.
struct BlockFile {
  const char* name;
  const char* type;
};
inline constexpr BlockFile kBlockFiles[] = {
    {"block.raw", "application/octet-stream"},
    {"block.txt", "text/tab-separated-values; charset=utf-8"},
    {"block.csv", "text/csv; charset=utf-8"},
};

// An attachment saved under name.
http::Reply download_reply(const QByteArray& type, const QByteArray& body, const QString& name);

// What a port's VCD is made of: its edges, its state now, and the lab's clock now.
struct Traced {
  const LinesHistory* history;
  QJsonObject state;
  double now_ms;
};
// The answer to /download/port-N.vcd (the last 10 s of port N) and to
// /download/recording.vcd?id=ID (a recording that was stopped); nothing for another path.
std::optional<http::Reply> trace_download(const QString& path, const QUrlQuery& query,
                                          const QStringList& labels,
                                          const std::function<Traced(int port)>& traced,
                                          const Recordings& recordings);
// A trace command's message back to its client: {"t":"trace","port":N,"on":true} once it
// records, {"t":"recorded","port":N,"id":ID} once stopped; nothing for a stop without a start.
std::optional<QJsonObject> trace_command(Recordings& recordings, int client, const Command& c,
                                         const QJsonObject& state, double now_ms,
                                         const QString& label);

}  // namespace volmik::serve

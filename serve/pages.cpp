#include "pages.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>

namespace volmik::serve {

namespace {

struct Asset {
  const char* path;
  const char* resource;
  const char* type;
};
constexpr char kScript[] = "text/javascript; charset=utf-8";
constexpr char kStyle[] = "text/css; charset=utf-8";
const Asset kShared[] = {
    {"/app.js", ":/web/app.js", kScript},
    {"/lamps.js", ":/web/lamps.js", kScript},
    {"/style.css", ":/web/style.css", kStyle},
    {"/uPlot.iife.js", ":/web/uPlot.iife.js", kScript},
    {"/uPlot.min.css", ":/web/uPlot.min.css", kStyle},
};

// The page an access link opens: it has just set the cookie and moves on to the lab. As a
// page of this site it makes the next request same-site, so the cookie goes with it even when
// the link was clicked on another site; and it takes the link's place in the history.
constexpr char kEnterScript[] = "location.replace(\"/\");";

}  // namespace

std::optional<Role> request_role(const Access& access, const http::Request& request,
                                 const QByteArray& cookie) {
  if (access.open()) {
    // Only pages this machine addressed as itself get in: a foreign site's name that resolves
    // to 127.0.0.1 carries its own Host.
    if (loopback_host(request.header("host"))) return Role::admin;
    return std::nullopt;
  }
  // A value that is not a token lets nothing in, and no cookie is looked at beside it.
  const QByteArray authorization = request.header("authorization");
  if (!authorization.isEmpty()) return access.role_of(bearer_token(authorization));
  if (request.query.hasQueryItem("token")) {
    return access.role_of(request.query.queryItemValue("token").toLatin1());
  }
  return access.role_of(cookie_token(request.header("cookie"), cookie));
}

bool trusted_origin(const http::Request& request, bool secure) {
  const QByteArray origin = request.header("origin");
  if (!request.header("authorization").isEmpty()) return origin.isEmpty();
  return same_origin(origin, request.header("host"), secure);
}

http::Reply resource(const char* path, const char* type) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return http::plain(404);
  http::Reply r;
  r.type = type;
  r.body = f.readAll();
  return r;
}

std::optional<http::Reply> shared_file(const QString& path) {
  for (const Asset& a : kShared) {
    if (path == QLatin1String(a.path)) return resource(a.resource, a.type);
  }
  return std::nullopt;
}

http::Reply enter_page(const Access& access, Role role, const QByteArray& cookie, bool secure) {
  const QByteArray hash =
      QCryptographicHash::hash(kEnterScript, QCryptographicHash::Sha256).toBase64();
  http::Reply r;
  r.type = "text/html; charset=utf-8";
  r.body = QByteArray(
               "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
               "<title>volmik lab</title><script>") +
           kEnterScript +
           "</script></head><body><p><a href=\"/\">Open the lab</a></p></body></html>\n";
  r.headers = {{"Set-Cookie", session_cookie(cookie, access.token(role), secure)},
               {"Content-Security-Policy",
                "default-src 'none'; script-src 'sha256-" + hash + "'; frame-ancestors 'none'"}};
  return r;
}

http::Reply download_reply(const QByteArray& type, const QByteArray& body, const QString& name) {
  http::Reply r;
  r.type = type;
  r.body = body;
  // The names are made of safe characters only (traces.cpp, and the block's fixed ones).
  r.headers = {{"Content-Disposition", "attachment; filename=\"" + name.toLatin1() + "\""}};
  return r;
}

std::optional<http::Reply> trace_download(const QString& path, const QUrlQuery& query,
                                          const QStringList& labels,
                                          const std::function<Traced(int port)>& traced,
                                          const Recordings& recordings) {
  static const QByteArray kVcd = "text/plain; charset=utf-8";
  static const QRegularExpression kPortVcd("^/download/port-([0-7])\\.vcd$");
  if (const auto m = kPortVcd.match(path); m.hasMatch()) {
    const int port = m.captured(1).toInt();
    if (port >= labels.size()) return http::plain(404);
    const Traced t = traced(port);
    const Download d = recent_vcd(*t.history, port, t.state, t.now_ms, labels[port]);
    return download_reply(kVcd, d.body, d.name);
  }
  if (path == "/download/recording.vcd") {
    const Download* d = recordings.file(query.queryItemValue("id").toLatin1());
    if (d == nullptr) return http::plain(404);
    return download_reply(kVcd, d->body, d->name);
  }
  return std::nullopt;
}

std::optional<QJsonObject> trace_command(Recordings& recordings, int client, const Command& c,
                                         const QJsonObject& state, double now_ms,
                                         const QString& label) {
  if (c.on) {
    recordings.start(client, c.port, state, now_ms);
    return QJsonObject{{"t", "trace"}, {"port", c.port}, {"on", true}};
  }
  const std::optional<QByteArray> id = recordings.stop(client, c.port, now_ms, label);
  if (!id) return std::nullopt;
  return QJsonObject{{"t", "recorded"}, {"port", c.port}, {"id", QString::fromLatin1(*id)}};
}

}  // namespace volmik::serve

/*
 * Turns the bytes of a request's head into a Request and a Reply into the bytes to send. The
 * caller first asks head_end for the head's length, then gives that much to parse_head, which cuts
 * it into lines and runs the request line, the header lines and the checks across headers in that
 * order. The first status that is not 0 ends the parsing and is returned without the half-read
 * request. The functions share only constant tables, so calls do not affect each other.
 */
#include "http.h"

#include <QUrl>

namespace volmik::serve::http {

namespace {

struct Status {
  int code;
  const char* reason;
};
// A status missing here is still sent, but with "Error" as its reason and, through plain, as its
// body.
const Status kStatuses[] = {
    {101, "Switching Protocols"},
    {200, "OK"},
    {400, "Bad Request"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {408, "Request Timeout"},
    {413, "Content Too Large"},
    {431, "Request Header Fields Too Large"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
};

// What every answer says unless it names its own: nothing kept, nothing guessed, no frames,
// no referrer, and only this server's own scripts, styles and sockets.
const Headers kEveryAnswer = {
    {"Cache-Control", "no-store"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
    {"Content-Security-Policy",
     "default-src 'self'; connect-src 'self'; img-src 'self' data:; "
     "style-src 'self' 'unsafe-inline'; frame-ancestors 'none'"},
};

// A token of RFC 9110 (method and header names).
bool is_token(QByteArrayView s) {
  if (s.isEmpty()) return false;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && QByteArrayView("!#$%&'*+-.^_`|~").indexOf(ch) < 0) return false;
  }
  return true;
}

bool has_control(QByteArrayView s, bool tab_allowed) {
  for (char ch : s) {
    // Where char is signed, a byte such as 0xC3 is negative and would pass for a control
    // character; unsigned, UTF-8 in a value is let through.
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && !(tab_allowed && c == '\t')) || c == 0x7f) return true;
  }
  return false;
}

// The comma-separated tokens of a header value, in lower case.
QList<QByteArray> tokens(const QByteArray& value) {
  // An empty value gives one empty token, which matches no name looked for. Tokens are compared
  // whole, so "closed" is not "close".
  QList<QByteArray> out;
  for (const QByteArray& t : value.split(',')) out << t.trimmed().toLower();
  return out;
}

bool same_name(QByteArrayView a, QByteArrayView b) {
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

Parsed refused(int status) {
  Parsed p;
  p.status = status;
  return p;
}

// The request line "GET /path?query HTTP/1.1" into request; 0 or the status that refuses it.
int read_request_line(QByteArrayView line, Request& request, bool& http10) {
  const QList<QByteArray> parts = line.toByteArray().split(' ');
  // Two spaces in a row make an empty fourth part, so they are refused like a missing version.
  if (parts.size() != 3 || !is_token(parts[0])) return 400;
  const QByteArray& target = parts[1];
  const QByteArray& version = parts[2];
  if (version == "HTTP/1.1" || version == "HTTP/1.0") {
    http10 = version == "HTTP/1.0";
  } else {
    return version.startsWith("HTTP/") ? 505 : 400;
  }
  if (!target.startsWith('/') || has_control(target, false)) return 400;
  const qsizetype question = target.indexOf('?');
  request.method = parts[0];
  // The query is split off before decoding, so an encoded question mark stays in the path:
  // "/a%3Fb?x=1" gives the path "/a?b" and the query "x=1".
  request.path = QUrl::fromPercentEncoding(target.left(question < 0 ? target.size() : question));
  if (question >= 0) request.query = QUrlQuery(QString::fromLatin1(target.mid(question + 1)));
  return 0;
}

// "Name: value" into headers; false for a line that is not one (a folded line among them).
bool read_header_line(QByteArrayView line, Headers& headers) {
  const qsizetype colon = line.indexOf(':');
  // A folded line starts with a space or tab and "Host : x" has a space before its colon; neither
  // is a token character, so both fail here.
  if (colon <= 0 || !is_token(line.first(colon))) return false;
  const QByteArray value = line.sliced(colon + 1).toByteArray().trimmed();
  if (has_control(value, true)) return false;
  headers.append({line.first(colon).toByteArray().toLower(), value});
  return true;
}

// 0, or the status for a request whose headers announce a body or lack what its version needs.
int check_headers(const Request& r, bool http10) {
  int hosts = 0;
  for (const auto& [name, value] : r.headers) hosts += name == "host";
  // HTTP/1.1 needs exactly one Host, while HTTP/1.0 may leave it out but not repeat it.
  if (hosts > 1 || (!http10 && hosts == 0)) return 400;
  // The front skips only the head, so the bytes of an accepted body would be read as the next
  // request.
  if (!r.header("transfer-encoding").isEmpty()) return 413;
  for (const auto& [name, value] : r.headers) {
    if (name != "content-length") continue;
    bool ok = false;
    const qulonglong length = value.toULongLong(&ok);
    // toULongLong takes a leading plus sign, which Content-Length does not allow, so it is refused
    // by hand. A length of 0 passes.
    if (!ok || value.startsWith('+')) return 400;
    if (length > 0) return 413;
  }
  return 0;
}

}  // namespace

QByteArray Request::header(QByteArrayView name) const {
  QByteArray out;
  for (const auto& [n, value] : headers) {
    if (n != name) continue;
    // Joining repeated fields lets tokens() read them as one list: "keep-alive" and "Upgrade" on
    // two lines become "keep-alive, Upgrade".
    if (!out.isEmpty()) out += ", ";
    out += value;
  }
  return out;
}

bool Request::upgrade() const {
  return tokens(header("upgrade")).contains("websocket");
}

qsizetype head_end(QByteArrayView buffer) {
  // A blank line ends it: CR LF CR LF, or bare line feeds as servers also take them.
  for (qsizetype i = 0; i < buffer.size(); ++i) {
    if (buffer[i] != '\n') continue;
    qsizetype j = i + 1;
    // In "GET / HTTP/1.1" followed by CR LF CR LF, the first line feed is at 15, the CR at 16 is
    // stepped over and the line feed at 17 gives a length of 18. A buffer that stops in between
    // gives -1.
    if (j < buffer.size() && buffer[j] == '\r') ++j;
    if (j < buffer.size() && buffer[j] == '\n') return j + 1;
  }
  return -1;
}

Parsed parse_head(QByteArrayView head) {
  // These are views into head, which the front passes as a temporary; what goes into the request
  // is copied, so the result outlives it.
  QList<QByteArrayView> lines;
  for (qsizetype from = 0; from < head.size();) {
    qsizetype nl = head.indexOf('\n', from);
    if (nl < 0) nl = head.size();
    QByteArrayView line = head.sliced(from, nl - from);
    if (line.endsWith('\r')) line.chop(1);
    lines << line;
    from = nl + 1;
  }
  // Empty lines before the request line are skipped, as RFC 9112 asks.
  while (!lines.isEmpty() && lines.first().isEmpty()) lines.removeFirst();
  while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  // Two line ends before any request already make a head for head_end, and it arrives here with no
  // lines left.
  if (lines.isEmpty()) return refused(400);
  Parsed p;
  bool http10 = false;
  if (const int status = read_request_line(lines.first(), p.request, http10)) {
    return refused(status);
  }
  for (qsizetype i = 1; i < lines.size(); ++i) {
    if (!read_header_line(lines[i], p.request.headers)) return refused(400);
  }
  if (const int status = check_headers(p.request, http10)) return refused(status);
  const QList<QByteArray> connection = tokens(p.request.header("connection"));
  // HTTP/1.1 keeps the connection unless told "close"; HTTP/1.0 ends it unless asked for
  // "keep-alive".
  p.request.keep_alive = http10 ? connection.contains("keep-alive") : !connection.contains("close");
  return p;
}

Reply plain(int status) {
  Reply r;
  r.status = status;
  r.body = reason(status) + "\n";
  if (status == 405) r.headers.append(QPair<QByteArray, QByteArray>("Allow", "GET, HEAD"));
  return r;
}

QByteArray reason(int status) {
  for (const Status& s : kStatuses) {
    if (s.code == status) return s.reason;
  }
  return "Error";
}

QByteArray to_bytes(const Reply& reply, bool head_only, bool closing) {
  // Content-Length gives the body's size even when head_only leaves the body out, since a HEAD
  // answer describes what GET would send.
  QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " " + reason(reply.status) +
                   "\r\nContent-Type: " + reply.type +
                   "\r\nContent-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
  auto named = [&](const QByteArray& name) {
    for (const auto& [n, value] : reply.headers) {
      if (same_name(n, name)) return true;
    }
    return false;
  };
  for (const auto& [name, value] : kEveryAnswer) {
    // A default is left out when the reply names the same header in whatever case, so the two
    // never go out together.
    if (!named(name)) out += name + ": " + value + "\r\n";
  }
  for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
  if (closing) out += "Connection: close\r\n";
  out += "\r\n";
  if (!head_only) out += reply.body;
  return out;
}

}  // namespace volmik::serve::http

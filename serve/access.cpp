/*
 * Turns what a request carries into a role, and tells whether its Host and Origin belong to this
 * server. A token arrives through bearer_token or cookie_token, which give an empty array when
 * they find none, and role_of then maps it to a role. An Access without a viewer token is open and
 * gives admin whatever the token.
 */
#include "access.h"

#include <errno.h>
#include <sys/random.h>

#include <QList>
#include <cctype>

namespace volmik::serve {

const char* role_name(Role role) {
  switch (role) {
    case Role::viewer:
      return "viewer";
    case Role::controller:
      return "controller";
    case Role::admin:
      return "admin";
  }
  return "viewer";
}

QByteArray new_token() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may give fewer bytes than asked, so each call fills from got onwards. A signal
    // (EINTR) only repeats the call; any other failure gives an empty token.
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return {};
    }
    got += static_cast<size_t>(n);
  }
  return QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex();
}

Access::Access(QByteArray viewer, QByteArray controller, QByteArray admin)
    : viewer_(std::move(viewer)), controller_(std::move(controller)), admin_(std::move(admin)) {}

namespace {

bool same_bytes(const QByteArray& a, const QByteArray& b) {
  // An empty value matches nothing, not even another empty one, so a request without a token never
  // equals a token that is not set.
  if (a.size() != b.size() || a.isEmpty()) return false;
  unsigned char diff = 0;
  for (qsizetype i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

std::optional<Role> Access::role_of(const QByteArray& token) const {
  if (open()) return Role::admin;
  // Every comparison is made, so that the time taken says nothing about which one matched.
  const bool v = same_bytes(token, viewer_);
  const bool c = same_bytes(token, controller_);
  const bool a = same_bytes(token, admin_);
  // If two roles share a token, the higher one wins.
  if (a) return Role::admin;
  if (c) return Role::controller;
  if (v) return Role::viewer;
  return std::nullopt;
}

const QByteArray& Access::token(Role role) const {
  return role == Role::viewer ? viewer_ : role == Role::controller ? controller_ : admin_;
}

QByteArray bearer_token(const QByteArray& authorization) {
  static const QByteArray kScheme = "Bearer ";
  if (!authorization.startsWith(kScheme)) return {};
  const QByteArray token = authorization.mid(kScheme.size());
  // The tokens are hex digits: nothing else (no space, no second value) is taken.
  for (char c : token) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
  }
  return token;
}

QByteArray cookie_name(quint16 port) {
  return "volmik_lab_" + QByteArray::number(port);
}

QByteArray cookie_token(const QByteArray& header, const QByteArray& name) {
  for (const QByteArray& part : header.split(';')) {
    const QByteArray item = part.trimmed();
    const qsizetype eq = item.indexOf('=');
    // Items without a name or an equals sign are passed over, and the first match wins. The value
    // runs to the end of the item, further equals signs included.
    if (eq > 0 && item.left(eq) == name) return item.mid(eq + 1);
  }
  return {};
}

QByteArray session_cookie(const QByteArray& name, const QByteArray& token, bool secure) {
  return name + "=" + token + "; Path=/; HttpOnly; SameSite=Strict" + (secure ? "; Secure" : "");
}

namespace {

// The host part of a Host value: "name:port" gives name, "[::1]:port" gives [::1].
QByteArray host_name(const QByteArray& host) {
  // An IPv6 address has colons of its own, so it ends at its bracket; an unclosed one gives an
  // empty name, which is no loopback name.
  if (host.startsWith('[')) {
    const qsizetype end = host.indexOf(']');
    return end < 0 ? QByteArray() : host.left(end + 1);
  }
  const qsizetype colon = host.indexOf(':');
  return colon < 0 ? host : host.left(colon);
}

}  // namespace

bool loopback_host(const QByteArray& host) {
  const QByteArray name = host_name(host).toLower();
  return name == "localhost" || name == "127.0.0.1" || name == "[::1]";
}

bool same_origin(const QByteArray& origin, const QByteArray& host, bool secure) {
  if (host.isEmpty()) return false;
  const QByteArray scheme = secure ? "https://" : "http://";
  const QByteArray default_port = secure ? ":443" : ":80";
  QByteArray expected = scheme + host.toLower();
  QByteArray given = origin.toLower();
  // Browsers leave the default port out of an Origin: with secure set, Host "Lab:443" must equal
  // an origin that names just lab.
  if (expected.endsWith(default_port)) expected.chop(default_port.size());
  if (given.endsWith(default_port)) given.chop(default_port.size());
  return given == expected;
}

}  // namespace volmik::serve

// Who a request comes from: the access links' tokens, the cookie that carries them, and the
// checks on Host and Origin that keep other web sites out of the lab.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace volmik::serve {

enum class Role { viewer, controller, admin };

const char* role_name(Role role);

// 128 random bits from getrandom as 32 hex digits; empty if the kernel gives none.
QByteArray new_token();

class Access {
 public:
  // Open: no tokens (the default loopback listener; every client may control and take back).
  Access() = default;
  Access(QByteArray viewer, QByteArray controller, QByteArray admin);

  bool open() const { return viewer_.isEmpty(); }
  // The role a token stands for, compared in constant time; nothing for a wrong one.
  std::optional<Role> role_of(const QByteArray& token) const;
  const QByteArray& token(Role role) const;

 private:
  QByteArray viewer_, controller_, admin_;
};

// The token of an "Authorization: Bearer TOKEN" header, as a program that is not a browser
// (a class hub) shows its access link; empty for any other value.
QByteArray bearer_token(const QByteArray& authorization);

// The name of the lab's cookie for the server on port: it carries the port, so that two labs
// on one host keep their sessions side by side (a cookie does not tell ports apart).
QByteArray cookie_name(quint16 port);

// The value of the cookie called name in a Cookie header ("a=1; volmik_lab_8217=...; b=2"), or
// empty.
QByteArray cookie_token(const QByteArray& header, const QByteArray& name);

// The Set-Cookie value that keeps a token for the session.
QByteArray session_cookie(const QByteArray& name, const QByteArray& token, bool secure);

// Whether Host names the loopback interface (localhost, 127.0.0.1 or [::1], with any port):
// what the open listener requires, so that a page of another site that a name resolving to
// 127.0.0.1 brought in reaches nothing.
bool loopback_host(const QByteArray& host);

// Whether a WebSocket handshake's Origin is this very server, as the browser addressed it in
// Host: scheme, host and port must all agree.
bool same_origin(const QByteArray& origin, const QByteArray& host, bool secure);

}  // namespace volmik::serve

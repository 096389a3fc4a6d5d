/*
 * Turns the text of a class file into the hub's list of benches, or into the reason it is refused.
 * parse_class_file cuts the text into lines and each line into a name and a link; read_link takes
 * the link apart, and bench_origin writes its address in one form so that duplicates show. The
 * first bad line ends the reading, and no partial list is returned.
 */
#include "class_file.h"

#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include "messages.h"

namespace volmik::serve {

namespace {

bool is_name(const QString& name) {
  static const QRegularExpression kName("^[A-Za-z0-9_-]{1,32}$");
  return kName.match(name).hasMatch();
}

bool is_token(const QString& token) {
  static const QRegularExpression kToken("^[0-9a-f]{32}$");
  return kToken.match(token).hasMatch();
}

// The bench a link names, or nothing with the reason in why.
std::optional<BenchEntry> read_link(const QString& name, const QString& text, QString& why) {
  const QUrl url(text, QUrl::StrictMode);
  const QString scheme = url.scheme();
  if (!url.isValid() || (scheme != "http" && scheme != "https")) {
    why = "the link is not an http:// or https:// link: " + text.left(80);
    return std::nullopt;
  }
  if (url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasFragment() ||
      (url.path() != "/" && !url.path().isEmpty())) {
    why = "the link is not one a bench prints (http://HOST:PORT/?token=...)";
    return std::nullopt;
  }
  const QUrlQuery query(url);
  const auto items = query.queryItems(QUrl::FullyDecoded);
  // Exactly one query item may be there, so a second parameter refuses the link even when its
  // token is well formed.
  if (items.size() != 1 || items[0].first != "token" || !is_token(items[0].second)) {
    why = "the link has no access token (give the viewer or controller link the bench printed)";
    return std::nullopt;
  }
  BenchEntry b;
  b.name = name;
  b.secure = scheme == "https";
  b.host = url.host();
  // A link without a port gets its scheme's default, 443 or 80.
  b.port = static_cast<quint16>(url.port(b.secure ? 443 : 80));
  b.token = items[0].second.toLatin1();
  return b;
}

}  // namespace

std::optional<std::vector<BenchEntry>> parse_class_file(const QByteArray& text, QString& why) {
  if (text.size() > kMaxClassFile) {
    why = QString("longer than %1 KiB").arg(kMaxClassFile / 1024);
    return std::nullopt;
  }
  std::vector<BenchEntry> benches;
  QHash<QString, int> names, addresses;  // to the line that named them first
  const QList<QByteArray> lines = text.split('\n');
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const int number = static_cast<int>(i + 1);
    // The reason may be why itself, as after read_link: the new text is built whole before it
    // replaces the old.
    auto fail = [&](const QString& reason) {
      why = QString("line %1: %2").arg(number).arg(reason);
      return std::nullopt;
    };
    QByteArray line = lines[i];
    // A '#' inside a link cuts it too, so read_link sees no fragment from here.
    if (const qsizetype hash = line.indexOf('#'); hash >= 0) line.truncate(hash);
    const QString content = QString::fromUtf8(line).trimmed();
    if (content.isEmpty()) continue;
    const QStringList fields = content.split(QRegularExpression("\\s+"));
    if (fields.size() != 2) return fail("not NAME LINK");
    if (!is_name(fields[0])) {
      return fail("a bench's name is 1 to 32 letters, digits, '-' and '_': " + fields[0].left(40));
    }
    std::optional<BenchEntry> b = read_link(fields[0], fields[1], why);
    if (!b) return fail(why);
    if (names.contains(b->name)) {
      return fail(QString("%1 is named twice (line %2)").arg(b->name).arg(names[b->name]));
    }
    // The port is filled in by now and case is levelled, so host lab without a port and LAB with
    // port 80, both http, are one bench.
    const QString address = bench_origin(*b).toLower();
    if (addresses.contains(address)) {
      return fail(QString("%1 is the bench of line %2").arg(address).arg(addresses[address]));
    }
    // Tested before the entry is added, so exactly kMaxBenches benches still pass.
    if (static_cast<int>(benches.size()) == kMaxBenches) {
      return fail(QString("a class has at most %1 benches").arg(kMaxBenches));
    }
    names.insert(b->name, number);
    addresses.insert(address, number);
    benches.push_back(*b);
  }
  if (benches.empty()) {
    why = "names no bench";
    return std::nullopt;
  }
  return benches;
}

// The port is written even when it is the default. Host ::1 with port 80 ends in [::1]:80; without
// brackets the port could not be told from the address.
QString bench_origin(const BenchEntry& b) {
  // Only an IPv6 address has a colon in it.
  const bool v6 = b.host.contains(':');
  return QString("%1://%2:%3")
      .arg(b.secure ? "https" : "http", v6 ? "[" + b.host + "]" : b.host)
      .arg(b.port);
}

}  // namespace volmik::serve

// The class file of a hub (volmik-serve --class FILE): the benches of a room, one a line,
// "NAME LINK", LINK being the viewer or controller link the bench printed; '#' starts a
// comment. Read strictly: a line that is not one of these stops the start with its number.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace volmik::serve {

struct BenchEntry {
  QString name;         // letters, digits, '-' and '_', at most 32: it names the bench's pages
  bool secure = false;  // https
  QString host;         // as the link has it (a name, an IPv4 address, an IPv6 one without [])
  quint16 port = 0;
  QByteArray token;  // the link's, shown to the bench and nowhere else
};

constexpr qsizetype kMaxClassFile = 64 * 1024;

// The benches of a class file's text, in its order; nothing, with "line N: why" in why, for
// a malformed line, a link that is not http(s) with its token, a name or a bench twice, and
// a file that names none or more than a page shows.
std::optional<std::vector<BenchEntry>> parse_class_file(const QByteArray& text, QString& why);

// The bench's address as its link names it: "http://host:port" (IPv6 in brackets).
QString bench_origin(const BenchEntry& b);

}  // namespace volmik::serve

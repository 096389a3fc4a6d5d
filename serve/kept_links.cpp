/*
 * Stores a server's three access tokens in a small text file and takes them back only if the file
 * passes every check. The path comes first: state_folder picks the folder from the environment,
 * and kept_links_path adds a name hashed from the arguments and the port settings. read_tokens and
 * keep_tokens then work on that path and must agree on one layout, a header and three labelled
 * lines. Failures come back as text in why, not as exceptions.
 */
#include "kept_links.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include "safe_save.h"

namespace volmik::serve {

namespace {

constexpr char kHeader[] = "volmik-serve access tokens 1";
constexpr qsizetype kMaxFile = 4096;  // what keep_tokens writes is far shorter
// The variables a server finds its ports by: the port map's place.
const char* const kEnvironment[] = {"VOLMIK_PORTS", "XDG_CONFIG_HOME", "HOME"};

QString from_env(const char* name) {
  const char* v = getenv(name);
  return v == nullptr ? QString() : QString::fromLocal8Bit(v);
}

// Exactly 32 lowercase hex digits; uppercase ones are refused too.
bool is_token(const QByteArray& t) {
  if (t.size() != 32) return false;
  for (char c : t) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The file's bytes, when it is a regular file of this user's that only this user reads.
std::optional<QByteArray> read_private(const QString& path, QString& why) {
  // O_NOFOLLOW makes the open fail when the path's last part is a symbolic link. The checks below
  // use fstat on the open descriptor, so they judge the very file that is read, even if the path
  // is replaced meanwhile.
  const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A missing file leaves why empty, which is how a caller tells a first start from a refusal.
    if (errno != ENOENT) why = QString("cannot read %1: %2").arg(path, strerror(errno));
    return std::nullopt;
  }
  struct stat st {};
  QByteArray bytes;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    why = path + " is not a file of this user's";
  } else if ((st.st_mode & 077) != 0) {
    // Any group or other bit counts: 0640 & 077 is 040 and is refused, 0600 gives 0 and passes.
    why = path + " could be read by others";
  } else {
    // One byte over the limit, so that a file too long shows as n = 4097 instead of being cut
    // unnoticed.
    char buffer[kMaxFile + 1];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 || n > kMaxFile) {
      why = "cannot read " + path;
    } else {
      bytes = QByteArray(buffer, n);
    }
  }
  close(fd);
  // Relies on why being empty on entry; read_tokens clears it first.
  if (!why.isEmpty()) return std::nullopt;
  return bytes;
}

}  // namespace

QString state_folder() {
  const QString systemd = from_env("STATE_DIRECTORY").section(':', 0, 0);
  if (!systemd.isEmpty()) return systemd;
  const QString xdg = from_env("XDG_STATE_HOME");
  // A relative path is passed over, as the XDG rules ask.
  if (xdg.startsWith('/')) return xdg + "/volmik/serve";
  const QString home = from_env("HOME");
  if (home.startsWith('/')) return home + "/.local/state/volmik/serve";
  return {};
}

QString kept_links_path(const QString& folder, const QStringList& arguments) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  // Each part with its length, so that no two lists run together into the same bytes.
  auto add = [&](const QString& part) {
    // "ab", "c" gives 2:ab1:c, while "a", "bc" gives 1:a2:bc.
    const QByteArray bytes = part.toUtf8();
    hash.addData(QByteArray::number(bytes.size()) + ":" + bytes);
  };
  for (const QString& a : arguments) add(a);
  add("--");
  // An unset variable and an empty one hash alike, as from_env gives an empty string for both.
  for (const char* name : kEnvironment) add(QString(name) + "=" + from_env(name));
  return folder + "/links-" + QString::fromLatin1(hash.result().toHex().left(16));
}

std::optional<Tokens> read_tokens(const QString& path, QString& why) {
  why.clear();
  const std::optional<QByteArray> bytes = read_private(path, why);
  if (!bytes) return std::nullopt;
  const QList<QByteArray> lines = bytes->split('\n');
  Tokens t;
  // Four lines that each end in a newline split into five parts, the last empty. The size is
  // tested first, since the indexing after it needs all five.
  const bool shaped = lines.size() == 5 && lines[0] == kHeader && lines[4].isEmpty() &&
                      lines[1].startsWith("viewer ") && lines[2].startsWith("controller ") &&
                      lines[3].startsWith("admin ");
  if (shaped) {
    t.viewer = lines[1].mid(7);
    t.controller = lines[2].mid(11);
    t.admin = lines[3].mid(6);
    if (t.admin == "-") t.admin.clear();
  }
  if (!shaped || !is_token(t.viewer) || !is_token(t.controller) ||
      (!t.admin.isEmpty() && !is_token(t.admin))) {
    why = path + " is not a file of kept links";
    return std::nullopt;
  }
  return t;
}

bool keep_tokens(const QString& path, const Tokens& tokens, QString& why) {
  const QString folder = QFileInfo(path).path();
  if (!QDir().mkpath(folder)) {
    why = "cannot make " + folder;
    return false;
  }
  // The folder is the user's alone, as the state folders of the XDG rules are.
  chmod(QFile::encodeName(folder).constData(), 0700);
  // The tokens are not checked here: one that is_token refuses would be written, then turned down
  // by read_tokens.
  const QByteArray text = QByteArray(kHeader) + "\nviewer " + tokens.viewer + "\ncontroller " +
                          tokens.controller + "\nadmin " +
                          (tokens.admin.isEmpty() ? QByteArray("-") : tokens.admin) + "\n";
  if (!ext::save_file(QFile::encodeName(path).toStdString(), text.toStdString(),
                      ext::Saved::private_)) {
    why = QString("cannot write %1: %2").arg(path, strerror(errno));
    return false;
  }
  return true;
}

}  // namespace volmik::serve

// volmik-serve: the lab in the browser. Panels for up to eight ports and one measurement
// interface, served to every browser in the room (or further, with access links).
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslKey>
#include <QThread>
#include <cstdio>
#include <memory>

#include "access.h"
#include "lab.h"
#include "port_map.h"
#include "port_names.h"
#include "routines.h"
#include "safe_save.h"
#include "server.h"

using namespace volmik::serve;

namespace {

constexpr char kUsage[] =
    "usage: volmik-serve [options] PORT...\n"
    "  Serves a web page with a panel for each PORT (at most 8): the input lines live, the\n"
    "  output lines as switches, a scope strip, the DSR counter and the DTR pulse generator.\n"
    "  PORT is COM1 to COM9 (as the port map names them), a device path such as /dev/ttyUSB0,\n"
    "  or rfc2217://host:port.\n"
    "options:\n"
    "  --listen ADDR:PORT   listen there instead of 127.0.0.1:8217; then only the access\n"
    "                       links printed at the start get in (viewer and controller)\n"
    "  --admin              print an admin link too: it may take any port back\n"
    "  --links-file FILE    write the access links into FILE (mode 0600) instead of\n"
    "                       printing them, so that no log keeps them\n"
    "  --interface COMn[:KIND]  a measurement interface on COMn (KIND sios, zelle, compulab\n"
    "                       or rsbox; sios when left out); --interface find looks for one\n"
    "  --cert FILE --key FILE  serve HTTPS and WSS with this certificate and key (PEM)\n"
    "  -h, --help           this text\n";

struct Options {
  QStringList targets;
  QString listen;
  bool admin = false;
  QString links_file;
  QString interface;
  QString cert, key;
};

int usage_error(const QString& why) {
  std::fprintf(stderr, "volmik-serve: %s\n%s", qPrintable(why), kUsage);
  return 2;
}

// n of a COM name (COM1 to COM9, in any case), as the library reads port names; 0 otherwise.
int com_number(const QString& name) {
  return volmik::protocol::com_number(name.toStdString());
}

// A device path or a network target, as the library's port map takes them.
bool plain_target(const QString& t) {
  return volmik::protocol::classify_port_argument(t.toStdString()) ==
         volmik::protocol::PortArgument::target;
}

int signal_pipe[2] = {-1, -1};
void on_signal(int) {
  const char b = 1;
  [[maybe_unused]] ssize_t n = write(signal_pipe[1], &b, 1);
}

// The private folder (0700) for the library's data and table files; removed at the end.
QString make_scratch() {
  const char* base = getenv("XDG_RUNTIME_DIR");
  if (base == nullptr || *base == '\0' || access(base, W_OK) != 0) base = getenv("TMPDIR");
  if (base == nullptr || *base == '\0') base = "/tmp";
  QByteArray tmpl = QByteArray(base) + "/volmik-serve-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) return QString();
  return QString::fromLocal8Bit(tmpl);
}

// The links for a service: a file only its owner reads, replaced whole, never through a link.
bool write_links(const QString& path, const QByteArray& links) {
  return volmik::ext::save_file(path.toStdString(), links.toStdString(),
                                volmik::ext::Saved::private_);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // The HTTP server says a line for every WebSocket handshake refused: anyone could fill the
  // log with them.
  QLoggingCategory::setFilterRules("qt.httpserver.warning=false");
  Options o;
  const QStringList args = app.arguments().mid(1);
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--admin") {
      o.admin = true;
    } else if (a == "--links-file" && has_value) {
      o.links_file = args[++i];
    } else if (a == "--listen" && has_value) {
      o.listen = args[++i];
    } else if (a == "--interface" && has_value) {
      o.interface = args[++i];
    } else if (a == "--cert" && has_value) {
      o.cert = args[++i];
    } else if (a == "--key" && has_value) {
      o.key = args[++i];
    } else if (a.startsWith('-')) {
      return usage_error("unknown option " + a);
    } else {
      o.targets << a;
    }
  }
  if (o.targets.isEmpty() && o.interface.isEmpty()) return usage_error("no port given");
  if (o.targets.size() > kPorts) return usage_error("at most 8 ports");
  if (o.cert.isEmpty() != o.key.isEmpty()) return usage_error("--cert and --key go together");

  QHostAddress address(QHostAddress::LocalHost);
  quint16 tcp_port = 8217;
  if (!o.listen.isEmpty()) {
    const qsizetype colon = o.listen.lastIndexOf(':');
    bool ok = false;
    const uint p = o.listen.mid(colon + 1).toUInt(&ok);
    QString host = o.listen.left(colon);
    if (host.startsWith('[') && host.endsWith(']')) host = host.mid(1, host.size() - 2);
    if (colon <= 0 || !ok || p > 65535 || !address.setAddress(host)) {
      return usage_error("--listen takes ADDR:PORT, such as 0.0.0.0:8217");
    }
    tcp_port = static_cast<quint16>(p);
  }

  InterfaceSetup iface;
  if (!o.interface.isEmpty()) {
    iface.wanted = true;
    if (o.interface != "find") {
      const QStringList parts = o.interface.split(':');
      const int n = com_number(parts[0]);
      const int kind = volmik::ext::kind_of_name(parts.value(1, "sios").toStdString());
      if (n == 0 || parts.size() > 2 || kind == 0) {
        return usage_error("--interface takes COMn, COMn:KIND or find");
      }
      iface.port = n;
      iface.kind = kind;
    }
  }

  const QString scratch = make_scratch();
  if (scratch.isEmpty()) {
    std::fprintf(stderr, "volmik-serve: cannot make a private folder for its files\n");
    return 1;
  }
  auto cleanup = [&] { QDir(scratch).removeRecursively(); };

  // COM names go to the library as they are, through the user's port map. Any other target
  // stands for a COM name of its own, free on this command line, in this process only, as
  // the volmik tool takes them.
  QStringList names;
  QSet<int> used;
  for (QString& t : o.targets) {
    if (const int n = com_number(t)) {
      used.insert(n);
      t = QString::fromStdString(volmik::protocol::com_name(n));  // "com1" shows as COM1
    } else if (!plain_target(t)) {
      cleanup();
      return usage_error("not a port: " + t);
    }
  }
  if (iface.port > 0) used.insert(iface.port);
  int next = 1;
  for (const QString& t : o.targets) {
    if (com_number(t)) {
      names << t;
      continue;
    }
    while (used.contains(next)) ++next;
    if (next > volmik::protocol::kLastCom) {
      cleanup();
      return usage_error("too many ports for COM1 to COM9");
    }
    used.insert(next);
    names << QString::fromStdString(volmik::protocol::com_name(next));
    volmik::platform::pin_port(names.last().toStdString(), t.toStdString());
  }

  Access access;
  if (!o.listen.isEmpty()) {
    // No admin token at all without --admin: nothing to guess.
    QByteArray v = new_token(), c = new_token(), a = o.admin ? new_token() : QByteArray("-");
    if (v.isEmpty() || c.isEmpty() || a.isEmpty()) {
      cleanup();
      std::fprintf(stderr, "volmik-serve: no random numbers for the access links\n");
      return 1;
    }
    access = Access(v, c, o.admin ? a : QByteArray());
  }

  auto lab = std::make_unique<Lab>(names, o.targets, iface, scratch);
  std::unique_ptr<QThread> thread(QThread::create([l = lab.get()] { l->run(); }));
  lab->moveToThread(thread.get());
  Server server(lab.get(), access, o.targets, iface.wanted, !o.cert.isEmpty());
  if (!o.cert.isEmpty()) {
    QFile cf(o.cert), kf(o.key);
    if (!cf.open(QIODevice::ReadOnly) || !kf.open(QIODevice::ReadOnly)) {
      cleanup();
      std::fprintf(stderr, "volmik-serve: cannot read %s or %s\n", qPrintable(o.cert),
                   qPrintable(o.key));
      return 1;
    }
    const QSslCertificate cert(&cf, QSsl::Pem);
    QSslKey key(&kf, QSsl::Rsa, QSsl::Pem);
    if (key.isNull()) {
      kf.seek(0);
      key = QSslKey(&kf, QSsl::Ec, QSsl::Pem);
    }
    if (cert.isNull() || key.isNull()) {
      cleanup();
      std::fprintf(stderr, "volmik-serve: %s or %s is not a PEM certificate and key\n",
                   qPrintable(o.cert), qPrintable(o.key));
      return 1;
    }
    server.sslSetup(cert, key);
  }
  const quint16 bound = server.listen(address, tcp_port);
  if (bound == 0) {
    cleanup();
    std::fprintf(stderr, "volmik-serve: cannot listen on %s port %u\n",
                 qPrintable(address.toString()), tcp_port);
    return 1;
  }
  thread->start();

  const QString scheme = o.cert.isEmpty() ? "http" : "https";
  QString host = address.toString();
  if (address.protocol() == QAbstractSocket::IPv6Protocol) host = "[" + host + "]";
  const QString base = QString("%1://%2:%3/").arg(scheme, host).arg(bound);
  if (access.open()) {
    std::printf("serving %s\n", qPrintable(base));
  } else {
    QByteArray links;
    auto link = [&](const char* label, Role role) {
      links += QByteArray(label) + base.toLatin1() + "?token=" + access.token(role) + "\n";
    };
    link("viewer link:     ", Role::viewer);
    link("controller link: ", Role::controller);
    if (o.admin) link("admin link:      ", Role::admin);
    if (o.links_file.isEmpty()) {
      std::fputs(links.constData(), stdout);
    } else if (write_links(o.links_file, links)) {
      std::printf("serving %s; the access links are in %s\n", qPrintable(base),
                  qPrintable(o.links_file));
    } else {
      std::fprintf(stderr, "volmik-serve: cannot write %s\n", qPrintable(o.links_file));
      lab->stop();
      thread->wait();
      cleanup();
      return 1;
    }
  }
  std::fflush(stdout);

  if (pipe2(signal_pipe, O_CLOEXEC) == 0) {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
  }
  QSocketNotifier notifier(signal_pipe[0], QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
  signal(SIGPIPE, SIG_IGN);

  const int status = app.exec();
  lab->stop();
  thread->wait();
  cleanup();
  return status;
}

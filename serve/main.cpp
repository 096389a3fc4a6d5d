// volmik-serve: the lab in the browser. Panels for up to eight ports and one measurement
// interface, served to every browser in the room (or further, with access links); or, with
// --class, the hub that shows the benches of a whole room on one page (hub.cpp).
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QSet>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QThread>
#include <cstdio>
#include <memory>
#include <optional>
#include <variant>

#include "access.h"
#include "class_file.h"
#include "hub.h"
#include "kept_links.h"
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
    "       volmik-serve [options] --class FILE\n"
    "  Serves a web page with a panel for each PORT (at most 8): the input lines live, the\n"
    "  output lines as switches, a scope strip, the DSR counter and the DTR pulse generator.\n"
    "  PORT is COM1 to COM9 (as the port map names them), a device path such as /dev/ttyUSB0,\n"
    "  or rfc2217://host:port.\n"
    "options:\n"
    "  --listen ADDR:PORT   listen there instead of 127.0.0.1:8217; then only the access\n"
    "                       links printed at the start get in (viewer and controller)\n"
    "  --admin              print an admin link too: it may take any port back\n"
    "  --new-links          make new access links; without it a server started again with\n"
    "                       the same command line and environment keeps the ones it had\n"
    "  --links-file FILE    write the access links into FILE (mode 0600) instead of\n"
    "                       printing them, so that no log keeps them\n"
    "  --interface COMn[:KIND]  a measurement interface on COMn (KIND sios, zelle, compulab\n"
    "                       or rsbox; sios when left out); --interface find looks for one\n"
    "  --cert FILE --key FILE  serve HTTPS and WSS with this certificate and key (PEM)\n"
    "  --class FILE         serve the class page of the benches in FILE, one a line:\n"
    "                       NAME LINK, LINK being the viewer or controller link the bench\n"
    "                       printed; '#' starts a comment. No ports then.\n"
    "  -h, --help           this text\n";

constexpr int kUsageStatus = 2;
constexpr int kFailStatus = 1;

struct Options {
  QStringList targets;
  QString listen;
  bool admin = false;
  bool new_links = false;
  QStringList kept_by;  // the arguments the kept links are found by
  QString links_file;
  QString interface;
  QString cert, key;
  QString class_file;
};

int usage_error(const QString& why) {
  std::fprintf(stderr, "volmik-serve: %s\n%s", qPrintable(why), kUsage);
  return kUsageStatus;
}

int failure(const QString& why) {
  std::fprintf(stderr, "volmik-serve: %s\n", qPrintable(why));
  return kFailStatus;
}

// The options as the usage states them (arguments with the program's name first), or the exit
// status when the command line ends the program (0 after the help, 2 for a wrong one).
std::variant<Options, int> read_options(const QStringList& arguments) {
  QCommandLineParser parser;
  const QCommandLineOption help({"h", "help"}, "");
  const QCommandLineOption admin("admin", "");
  const QCommandLineOption new_links("new-links", "");
  const QCommandLineOption listen("listen", "", "ADDR:PORT");
  const QCommandLineOption links_file("links-file", "", "FILE");
  const QCommandLineOption interface("interface", "", "COMn[:KIND]");
  const QCommandLineOption cert("cert", "", "FILE");
  const QCommandLineOption key("key", "", "FILE");
  const QCommandLineOption class_file("class", "", "FILE");
  parser.addOptions({help, admin, new_links, listen, links_file, interface, cert, key, class_file});
  if (!parser.parse(arguments)) {
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
      const QString& name = unknown.first();
      return usage_error("unknown option " + QString(name.size() == 1 ? "-" : "--") + name);
    }
    // The other failure: an option that takes a value given last, without one.
    return usage_error(arguments.last() + " needs a value");
  }
  if (parser.isSet(help)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Options o;
  o.targets = parser.positionalArguments();
  o.admin = parser.isSet(admin);
  o.new_links = parser.isSet(new_links);
  o.kept_by = arguments.mid(1);
  o.kept_by.removeAll("--new-links");
  o.listen = parser.value(listen);
  o.links_file = parser.value(links_file);
  o.interface = parser.value(interface);
  o.cert = parser.value(cert);
  o.key = parser.value(key);
  o.class_file = parser.value(class_file);
  if (!o.class_file.isEmpty() && (!o.targets.isEmpty() || !o.interface.isEmpty())) {
    return usage_error("--class serves no ports of its own: no PORT, no --interface");
  }
  if (o.targets.isEmpty() && o.interface.isEmpty() && o.class_file.isEmpty()) {
    return usage_error("no port given");
  }
  if (o.targets.size() > kPorts) return usage_error("at most 8 ports");
  if (o.cert.isEmpty() != o.key.isEmpty()) return usage_error("--cert and --key go together");
  return o;
}

struct Listen {
  QHostAddress address{QHostAddress::LocalHost};
  quint16 port = 8217;
};

// ADDR:PORT ([ADDR]:PORT for IPv6); nothing when it is not one.
std::optional<Listen> listen_address(const QString& text) {
  Listen l;
  if (text.isEmpty()) return l;
  const qsizetype colon = text.lastIndexOf(':');
  bool ok = false;
  const uint port = text.mid(colon + 1).toUInt(&ok);
  QString host = text.left(colon);
  if (host.startsWith('[') && host.endsWith(']')) host = host.mid(1, host.size() - 2);
  if (colon <= 0 || !ok || port > 65535 || !l.address.setAddress(host)) return std::nullopt;
  // [::] takes IPv4 as well, as it does for every other program on Linux (Qt's own "::" would
  // be IPv6 only).
  if (l.address == QHostAddress(QHostAddress::AnyIPv6)) l.address = QHostAddress::Any;
  l.port = static_cast<quint16>(port);
  return l;
}

// n of a COM name (COM1 to COM9, in any case), as the library reads port names; 0 otherwise.
int com_number(const QString& name) {
  return volmik::protocol::com_number(name.toStdString());
}

QString com_name(int n) {
  return QString::fromStdString(volmik::protocol::com_name(n));
}

// --interface COMn, COMn:KIND or find; nothing when it is none of them.
std::optional<InterfaceSetup> interface_setup(const QString& text) {
  InterfaceSetup iface;
  if (text.isEmpty()) return iface;
  iface.wanted = true;
  if (text == "find") return iface;
  const QStringList parts = text.split(':');
  const int n = com_number(parts[0]);
  const int kind = volmik::ext::kind_of_name(parts.value(1, "sios").toStdString());
  if (n == 0 || parts.size() > 2 || kind == 0) return std::nullopt;
  iface.port = n;
  iface.kind = kind;
  return iface;
}

// The COM names the lab opens at indexes 0, 1, ..., and the labels its panels show.
struct Ports {
  QStringList names, labels;
};

// What a port argument opens, so that one port named twice is found: the target the port map
// gives a COM name (or the name, when the map gives none), a device by the file it leads to.
QString opened_by(const QString& argument) {
  QString target = argument;
  if (const int n = com_number(argument)) {
    const auto mapped = volmik::platform::lookup_port(volmik::protocol::com_name(n));
    target = mapped ? QString::fromStdString(*mapped) : com_name(n);
  }
  const QFileInfo device(target);
  return target.startsWith('/') && device.exists() ? device.canonicalFilePath() : target;
}

// Why two of the ports (the interface's too) are one, or empty.
QString named_twice(const QStringList& targets, int interface_port) {
  QStringList all = targets;
  if (interface_port > 0) all << com_name(interface_port);
  QHash<QString, QString> seen;  // what is opened, to the argument that named it first
  for (const QString& t : all) {
    const QString key = opened_by(t);
    const auto first = seen.constFind(key);
    if (first == seen.constEnd()) {
      seen.insert(key, t);
    } else if (*first == t) {
      return t + " is named twice";
    } else {
      return QString("%1 and %2 are the same port").arg(*first, t);
    }
  }
  return {};
}

// COM names go to the library as they are, through the user's port map. Any other target
// stands for a COM name of its own, free on this command line, in this process only, as the
// volmik tool takes them. Nothing, with the reason in why, for a port argument that is none
// and for a port named twice.
std::optional<Ports> name_ports(const QStringList& targets, int interface_port, QString& why) {
  Ports ports;
  QSet<int> used;
  for (const QString& t : targets) {
    if (const int n = com_number(t)) {
      used.insert(n);
      ports.labels << com_name(n);  // "com1" shows as COM1
    } else if (volmik::protocol::classify_port_argument(t.toStdString()) ==
               volmik::protocol::PortArgument::target) {
      ports.labels << t;
    } else {
      why = "not a port: " + t;
      return std::nullopt;
    }
  }
  why = named_twice(ports.labels, interface_port);
  if (!why.isEmpty()) return std::nullopt;
  if (interface_port > 0) used.insert(interface_port);
  int next = volmik::protocol::kFirstCom;
  for (const QString& label : ports.labels) {
    if (com_number(label)) {
      ports.names << label;
      continue;
    }
    while (used.contains(next)) ++next;
    if (next > volmik::protocol::kLastCom) {
      why = "too many ports for COM1 to COM9";
      return std::nullopt;
    }
    used.insert(next);
    ports.names << com_name(next);
    volmik::platform::pin_port(ports.names.last().toStdString(), label.toStdString());
  }
  return ports;
}

// The private folder (0700) for the library's data and table files, removed at the end.
class Scratch {
 public:
  Scratch() {
    const char* base = getenv("XDG_RUNTIME_DIR");
    if (base == nullptr || *base == '\0' || access(base, W_OK) != 0) base = getenv("TMPDIR");
    if (base == nullptr || *base == '\0') base = "/tmp";
    QByteArray tmpl = QByteArray(base) + "/volmik-serve-XXXXXX";
    if (mkdtemp(tmpl.data()) != nullptr) path_ = QString::fromLocal8Bit(tmpl);
  }
  ~Scratch() { remove(); }
  void remove() const {
    if (!path_.isEmpty()) QDir(path_).removeRecursively();
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const QString& path() const { return path_; }

 private:
  QString path_;
};

void warn(const QString& what) {
  std::fprintf(stderr, "volmik-serve: %s\n", qPrintable(what));
}

// Tokens for the access links when the server listens beyond loopback; open access otherwise.
// They are the ones kept for this command line, unless --new-links or none are kept; new ones
// are kept for the next start. No admin token at all without --admin: nothing to guess.
// Nothing when the kernel gives no random numbers.
std::optional<Access> make_access(const Options& o) {
  if (o.listen.isEmpty()) return Access();
  const QString folder = state_folder();
  const QString path = folder.isEmpty() ? QString() : kept_links_path(folder, o.kept_by);
  QString why;
  if (!o.new_links && !path.isEmpty()) {
    const std::optional<Tokens> kept = read_tokens(path, why);
    if (kept && kept->admin.isEmpty() != o.admin) {
      return Access(kept->viewer, kept->controller, kept->admin);
    }
    if (!why.isEmpty()) warn(why + ": new links made");
  }
  Tokens t{new_token(), new_token(), o.admin ? new_token() : QByteArray()};
  if (t.viewer.isEmpty() || t.controller.isEmpty() || (o.admin && t.admin.isEmpty())) {
    return std::nullopt;
  }
  if (path.isEmpty()) {
    warn(
        "no state folder (STATE_DIRECTORY, XDG_STATE_HOME or HOME): the links last until it stops");
  } else if (!keep_tokens(path, t, why)) {
    warn(why + ": the links last until it stops");
  }
  return Access(t.viewer, t.controller, t.admin);
}

// The private key in a PEM file, of the kinds TLS is served with; nothing, with the reason in
// why, for any other.
std::optional<QSslKey> read_key(const QString& path, QString& why) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    why = QString("cannot read %1: %2").arg(path, f.errorString());
    return std::nullopt;
  }
  const QByteArray pem = f.readAll();
  if (pem.contains("ENCRYPTED")) {
    why = QString(
              "%1 is encrypted: give the key without its passphrase "
              "(openssl pkey -in %1 -out plain.pem)")
              .arg(path);
    return std::nullopt;
  }
  for (QSsl::KeyAlgorithm kind : {QSsl::Rsa, QSsl::Ec}) {
    QSslKey key(pem, kind, QSsl::Pem);
    if (!key.isNull()) return key;
  }
  why = QString("%1 is not a PEM private key of a kind served (RSA or EC)").arg(path);
  return std::nullopt;
}

// Whether a TLS handshake with this set-up goes through, tried over loopback before anyone
// relies on it: a key that is not the certificate's would fail every browser's, and Qt has no
// other way of telling. False with the reason in why.
bool handshake_goes_through(const QSslConfiguration& tls, QString& why) {
  QSslServer server;
  server.setSslConfiguration(tls);
  if (!server.listen(QHostAddress::LocalHost, 0)) return true;  // no loopback: nothing to try on
  QSslSocket client;
  client.setPeerVerifyMode(QSslSocket::VerifyNone);
  bool done = false;
  QObject::connect(&client, &QSslSocket::encrypted, [&] { done = true; });
  QObject::connect(&client, &QAbstractSocket::errorOccurred, [&] {
    if (why.isEmpty()) why = client.errorString();
    done = true;
  });
  QObject::connect(&server, &QSslServer::errorOccurred, [&](QSslSocket* s, auto) {
    why = s->errorString();
    done = true;
  });
  client.connectToHostEncrypted("127.0.0.1", server.serverPort());
  QElapsedTimer t;
  t.start();
  while (!done && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  return done && why.isEmpty();
}

// The TLS set-up of --cert (the server's certificate first, then the rest of its chain, all of
// which is sent) and --key; nothing, with the reason in why, when they cannot be served.
std::optional<QSslConfiguration> tls_setup(const Options& o, QString& why) {
  QFile cf(o.cert);
  if (!cf.open(QIODevice::ReadOnly)) {
    why = QString("cannot read %1: %2").arg(o.cert, cf.errorString());
    return std::nullopt;
  }
  const QList<QSslCertificate> chain = QSslCertificate::fromDevice(&cf, QSsl::Pem);
  if (chain.isEmpty()) {
    why = QString("%1 holds no PEM certificate").arg(o.cert);
    return std::nullopt;
  }
  const std::optional<QSslKey> key = read_key(o.key, why);
  if (!key) return std::nullopt;
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setLocalCertificateChain(chain);
  tls.setPrivateKey(*key);
  tls.setPeerVerifyMode(QSslSocket::VerifyNone);
  QString failed;
  if (!handshake_goes_through(tls, failed)) {
    why = QString(
              "%1 is not the key of the first certificate in %2 (a TLS handshake with them "
              "fails: %3)")
              .arg(o.key, o.cert, failed);
    return std::nullopt;
  }
  return tls;
}

// The addresses the links name for a listener there: that one, or for the unspecified
// address the machine's own (IPv4 ones for 0.0.0.0, all for [::]), loopback last. IPv6
// link-local ones would need a zone, which no browser takes in an address.
QList<QHostAddress> link_addresses(const QHostAddress& listen) {
  const bool v4 = listen == QHostAddress(QHostAddress::AnyIPv4);
  if (!v4 && listen != QHostAddress(QHostAddress::Any)) return {listen};
  QList<QHostAddress> own, loopback;
  for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
    if (v4 && a.protocol() != QAbstractSocket::IPv4Protocol) continue;
    if (a.protocol() == QAbstractSocket::IPv6Protocol && a.isLinkLocal()) continue;
    (a.isLoopback() ? loopback : own) << a;
  }
  return own + loopback;
}

QString base_url(const Options& o, const QHostAddress& address, quint16 port) {
  QHostAddress plain = address;
  plain.setScopeId(QString());
  QString host = plain.toString();
  if (plain.protocol() == QAbstractSocket::IPv6Protocol) host = "[" + host + "]";
  return QString("%1://%2:%3/").arg(o.cert.isEmpty() ? "http" : "https", host).arg(port);
}

// The access links, one a line: each role's for every address.
QByteArray links_text(const Access& access, const QStringList& bases, bool admin) {
  QByteArray links;
  auto link = [&](const char* label, Role role) {
    for (const QString& base : bases) {
      links += QByteArray(label) + base.toLatin1() + "?token=" + access.token(role) + "\n";
    }
  };
  link("viewer link:     ", Role::viewer);
  link("controller link: ", Role::controller);
  if (admin) link("admin link:      ", Role::admin);
  return links;
}

// The links for a service: a file only its owner reads, replaced whole, never through a link.
bool write_links(const QString& path, const QByteArray& links) {
  return volmik::ext::save_file(path.toStdString(), links.toStdString(),
                                volmik::ext::Saved::private_);
}

// Says where the lab is: its address, or the access links (on stdout or into the links file).
// False when the links file cannot be written.
bool announce(const Options& o, const Access& access, const QHostAddress& address, quint16 port) {
  QStringList bases;
  for (const QHostAddress& a : link_addresses(address)) bases << base_url(o, a, port);
  if (bases.isEmpty()) bases << base_url(o, address, port);
  if (access.open()) {
    std::printf("serving %s\n", qPrintable(bases.first()));
  } else if (o.links_file.isEmpty()) {
    std::fputs(links_text(access, bases, o.admin).constData(), stdout);
  } else if (write_links(o.links_file, links_text(access, bases, o.admin))) {
    std::printf("serving %s; the access links are in %s\n", qPrintable(bases.join(' ')),
                qPrintable(o.links_file));
  } else {
    return false;
  }
  std::fflush(stdout);
  return true;
}

// systemd and most logins give a program a soft limit of 1024 descriptors; the hard one is the
// one meant for a server.
void raise_descriptor_limit() {
  rlimit l{};
  if (getrlimit(RLIMIT_NOFILE, &l) != 0 || l.rlim_cur >= l.rlim_max) return;
  l.rlim_cur = l.rlim_max;
  setrlimit(RLIMIT_NOFILE, &l);
}

// A signal handler gets no context of its own, so the pipe is global: the handler writes to [1],
// and a notifier in main's event loop waits on [0]. Only async-signal-safe calls such as write are
// allowed in the handler, which is why it does not quit the application itself.
int signal_pipe[2] = {-1, -1};
void on_signal(int) {
  const char b = 1;
  [[maybe_unused]] ssize_t n = write(signal_pipe[1], &b, 1);
}

// SIGTERM and SIGINT end the event loop; a peer gone away is a failed write, not a signal.
void quit_on_signals(QCoreApplication& app) {
  if (pipe2(signal_pipe, O_CLOEXEC) == 0) {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
  }
  signal(SIGPIPE, SIG_IGN);
}

// The lab on its own thread, stopped and joined when this goes.
class LabThread {
 public:
  LabThread(const Ports& ports, const InterfaceSetup& iface, const QString& scratch)
      : lab_(std::make_unique<Lab>(ports.names, ports.labels, iface, scratch)),
        thread_(QThread::create([l = lab_.get()] { l->run(); })) {
    lab_->moveToThread(thread_.get());
  }
  ~LabThread() { stop_within(QDeadlineTimer::Forever); }
  // Stops the lab and waits for it; false when it has not stopped by the deadline.
  bool stop_within(QDeadlineTimer deadline) {
    lab_->stop();
    return thread_->wait(deadline);
  }
  LabThread(const LabThread&) = delete;
  LabThread& operator=(const LabThread&) = delete;
  Lab* lab() const { return lab_.get(); }
  void start() { thread_->start(); }

 private:
  std::unique_ptr<Lab> lab_;
  std::unique_ptr<QThread> thread_;
};

// After a stop: the lab ends its ports and goes. Should a call into the library hold it past
// the time a stop may take (a device or a server that does not answer), the process ends
// without it, and the system closes the ports.
int finish(LabThread& lab, const Scratch& scratch, int status) {
  constexpr int kStopMs = 800;
  if (lab.stop_within(QDeadlineTimer(kStopMs))) return status;
  std::fprintf(stderr, "volmik-serve: the lab did not stop within %d ms; ending without it\n",
               kStopMs);
  scratch.remove();
  std::fflush(stdout);
  _exit(status);
}

// The benches of the class file, or the exit status after saying why it cannot be read.
std::variant<std::vector<BenchEntry>, int> read_class(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "volmik-serve: cannot read %s: %s\n", qPrintable(path),
                 qPrintable(f.errorString()));
    return kUsageStatus;
  }
  QString why;
  const auto benches = parse_class_file(f.read(kMaxClassFile + 1), why);
  if (!benches) {
    std::fprintf(stderr, "volmik-serve: %s: %s\n", qPrintable(path), qPrintable(why));
    return kUsageStatus;
  }
  return *benches;
}

// The hub of --class: the class page and the benches' pages, no port of its own (and so no
// need of the library, which another program may hold meanwhile).
int serve_class(QCoreApplication& app, const Options& o, const Listen& listen,
                const std::optional<QSslConfiguration>& tls) {
  const auto read = read_class(o.class_file);
  if (const int* status = std::get_if<int>(&read)) return *status;
  const std::optional<Access> access = make_access(o);
  if (!access) return failure("no random numbers for the access links");
  Hub hub(std::get<std::vector<BenchEntry>>(read), *access);
  const quint16 bound = hub.listen(listen.address, listen.port, tls);
  if (bound == 0) {
    return failure(
        QString("cannot listen on %1 port %2").arg(listen.address.toString()).arg(listen.port));
  }
  hub.start();
  // Before the links go out: whoever reads them may stop it at once.
  quit_on_signals(app);
  if (!announce(o, *access, listen.address, bound)) return failure("cannot write " + o.links_file);
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const auto read = read_options(app.arguments());
  if (const int* status = std::get_if<int>(&read)) return *status;
  const Options& o = std::get<Options>(read);
  const std::optional<Listen> listen = listen_address(o.listen);
  if (!listen) return usage_error("--listen takes ADDR:PORT, such as 0.0.0.0:8217");
  const std::optional<InterfaceSetup> iface = interface_setup(o.interface);
  if (!iface) return usage_error("--interface takes COMn, COMn:KIND or find");
  QString why;
  std::optional<QSslConfiguration> tls;
  if (!o.class_file.isEmpty()) {
    if (!o.cert.isEmpty() && !(tls = tls_setup(o, why))) return failure(why);
    raise_descriptor_limit();
    return serve_class(app, o, *listen, tls);
  }
  if (volmik::ext::library_refused()) {
    return failure("another program is using the library: only one at a time may");
  }

  const Scratch scratch;
  if (scratch.path().isEmpty()) return failure("cannot make a private folder for its files");
  const std::optional<Ports> ports = name_ports(o.targets, iface->port, why);
  if (!ports) return usage_error(why);
  const std::optional<Access> access = make_access(o);
  if (!access) return failure("no random numbers for the access links");

  if (!o.cert.isEmpty() && !(tls = tls_setup(o, why))) return failure(why);
  raise_descriptor_limit();

  LabThread lab(*ports, *iface, scratch.path());
  Server server(lab.lab(), *access, ports->labels, iface->wanted);
  const quint16 bound = server.listen(listen->address, listen->port, tls);
  if (bound == 0) {
    return failure(
        QString("cannot listen on %1 port %2").arg(listen->address.toString()).arg(listen->port));
  }
  lab.start();
  // Before the links go out: whoever reads them may stop it at once.
  quit_on_signals(app);
  if (!announce(o, *access, listen->address, bound)) {
    return failure("cannot write " + o.links_file);
  }
  return finish(lab, scratch, app.exec());
}

// The real program in a folder tree of its own: how it ends when the library, a function, a
// port or a lamp picture is missing.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "support/app_test.h"

namespace {

// A pseudo-terminal that stands in for a serial port (data only, no modem lines).
class Pty {
 public:
  Pty() {
    fd_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (fd_ >= 0 && grantpt(fd_) == 0 && unlockpt(fd_) == 0)
      name_ = QString::fromLatin1(ptsname(fd_));
  }
  ~Pty() {
    if (fd_ >= 0) ::close(fd_);
  }
  QString name() const { return name_; }

 private:
  int fd_ = -1;
  QString name_;
};

struct Result {
  int exit_code = -1;
  QString err;
};

// bin/vindrel, lib/ and share/vindrel/ under one temporary folder, the way an install lays
// them out; the working directory is a folder of its own.
class Tree {
 public:
  Tree() {
    QDir root(dir_.path());
    root.mkpath(QStringLiteral("bin"));
    root.mkpath(QStringLiteral("lib"));
    root.mkpath(QStringLiteral("share/vindrel"));
    root.mkpath(QStringLiteral("work"));
    root.mkpath(QStringLiteral("run"));
    QFile::copy(QStringLiteral(VINDREL_BINARY), path("bin/vindrel"));
    QFile(path("bin/vindrel")).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
  }
  QString path(const char* rel) const { return dir_.filePath(QLatin1String(rel)); }
  void Library(const QString& file) const { QFile::link(file, path("lib/libvolmik.so.1")); }
  void Pictures(const QStringList& files) const {
    for (const QString& f : files) {
      QFile::copy(QStringLiteral(VINDREL_SHARE_DIR "/") + f, path("share/vindrel/") + f);
    }
  }
  void PortMap(const QString& text) const {
    QFile map(path("ports"));
    map.open(QIODevice::WriteOnly);
    map.write(text.toUtf8());
  }
  Result Run(bool display = true) const {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (!display) {
      for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        env.remove(QLatin1String(name));
      }
    }
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("run"));
    env.insert(QStringLiteral("VOLMIK_PORTS"), path("ports"));
    env.remove(QStringLiteral("LD_LIBRARY_PATH"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(path("work"));
    p.start(path("bin/vindrel"), {});
    Result r;
    if (!p.waitForFinished(30000)) {
      p.kill();
      p.waitForFinished();
      r.err = QStringLiteral("still running");
      return r;
    }
    r.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
  }

 private:
  QTemporaryDir dir_;
};

const QStringList kAllPictures = {"Ledron.bmp", "Ledroff.bmp", "Ledgon.bmp", "Ledgoff.bmp"};

}  // namespace

class ProcessTest : public QObject {
  Q_OBJECT

 private slots:
  void noPortFound() {
    Tree tree;
    tree.Library(QStringLiteral(VOLMIK_LIBRARY));
    tree.Pictures(kAllPictures);
    tree.PortMap(QStringLiteral("# nothing\n"));
    const Result r = tree.Run();
    QCOMPARE(r.exit_code, 1);
    QVERIFY2(r.err.contains(QStringLiteral("no serial port could be opened")), qPrintable(r.err));
  }

  void missingLibrary() {
    if (void* h = dlopen("libvolmik.so.1", RTLD_LAZY)) {
      dlclose(h);
      QSKIP("libvolmik.so.1 is installed on the system's library path");
    }
    Tree tree;
    tree.Pictures(kAllPictures);
    tree.PortMap(QString());
    const Result r = tree.Run();
    QCOMPARE(r.exit_code, 1);
    QVERIFY2(r.err.contains(QStringLiteral("libvolmik.so.1 cannot be loaded")), qPrintable(r.err));
  }

  void missingFunction() {
    Tree tree;
    tree.Library(QStringLiteral(STUB_LIBRARY));
    tree.Pictures(kAllPictures);
    tree.PortMap(QString());
    const Result r = tree.Run();
    QCOMPARE(r.exit_code, 1);
    QVERIFY2(r.err.contains(QStringLiteral("has no function RI")), qPrintable(r.err));
  }

  // Without any display Qt itself would abort with a core dump.
  void noDisplay() {
    Tree tree;
    tree.Library(QStringLiteral(VOLMIK_LIBRARY));
    tree.Pictures(kAllPictures);
    tree.PortMap(QString());
    const Result r = tree.Run(false);
    QCOMPARE(r.exit_code, 1);
    QVERIFY2(r.err.contains(QStringLiteral("no display")), qPrintable(r.err));
  }

  // The first lamp set is DTR off: "Ledroff.bmp", then "Ledgon.bmp", which is missing.
  void missingPicture() {
    Pty pty;
    QVERIFY(!pty.name().isEmpty());
    Tree tree;
    tree.Library(QStringLiteral(VOLMIK_LIBRARY));
    tree.Pictures({"Ledron.bmp", "Ledroff.bmp", "Ledgoff.bmp"});
    tree.PortMap(QStringLiteral("COM1 = %1\n").arg(pty.name()));
    const Result r = tree.Run();
    QCOMPARE(r.exit_code, 1);
    QVERIFY2(r.err.contains(QStringLiteral("lamp picture Ledgon.bmp cannot be read")),
             qPrintable(r.err));
  }
};

VINDREL_TEST_MAIN(ProcessTest)
#include "process_test.moc"

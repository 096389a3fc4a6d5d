// The real program in a folder tree of its own (bin/vindrel, lib/, share/vindrel/, a working
// directory, a runtime folder), the way an install lays it out, and a pseudo-terminal to serve
// as its port.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace vindrel::test {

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
  QString out;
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
    QFile(path("run")).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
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
  // The environment the program runs in: offscreen (or none at all), its runtime folder, its
  // port map, no library path of the caller's.
  QProcessEnvironment Env(bool display = true) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (!display) {
      for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        env.remove(QLatin1String(name));
      }
    }
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("run"));
    env.insert(QStringLiteral("VOLMIK_LOCK_DIR"), path("run"));
    env.insert(QStringLiteral("VOLMIK_PORTS"), path("ports"));
    env.remove(QStringLiteral("LD_LIBRARY_PATH"));
    return env;
  }
  // Runs the program to its end (30 s at most).
  Result Run(bool display = true, const QStringList& args = {}) const {
    QProcess p;
    const QProcessEnvironment env = Env(display);
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(path("work"));
    p.start(path("bin/vindrel"), args);
    Result r;
    if (!p.waitForFinished(30000)) {
      p.kill();
      p.waitForFinished();
      r.err = QStringLiteral("still running");
      return r;
    }
    r.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    return r;
  }

 private:
  QTemporaryDir dir_;
};

inline const QStringList kAllPictures = {"Ledron.bmp", "Ledroff.bmp", "Ledgon.bmp", "Ledgoff.bmp"};

}  // namespace vindrel::test

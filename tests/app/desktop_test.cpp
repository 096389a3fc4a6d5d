// The real program on an X display (Xvfb) against the real simulator command: the window comes
// up under its title, and a click on "Change DTR" made by xdotool reaches the device.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "support/app_test.h"

namespace {

// A child process stopped (and waited for) when the test leaves, whatever the outcome.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (p.state() != QProcess::NotRunning) {
      p.terminate();
      if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(5000);
      }
    }
  }
  // Waits until the child's standard output holds a whole line; returns it, or empty.
  QString Line(int timeout_ms) {
    QElapsedTimer t;
    t.start();
    while (!p.canReadLine() && t.elapsed() < timeout_ms) p.waitForReadyRead(100);
    return p.canReadLine() ? QString::fromLocal8Bit(p.readLine()).trimmed() : QString();
  }
  QProcess p;
};

// The trace's control events of COM1, as "dtr=1", "break=1", ...
QStringList Controls(const QString& file) {
  QFile f(file);
  QStringList out;
  if (!f.open(QIODevice::ReadOnly)) return out;
  while (!f.atEnd()) {
    const QJsonObject e = QJsonDocument::fromJson(f.readLine()).object();
    const QString kind = e.value(QStringLiteral("event")).toString();
    if (e.value(QStringLiteral("device")).toString() == QLatin1String("COM1") &&
        (kind == QLatin1String("dtr") || kind == QLatin1String("rts") ||
         kind == QLatin1String("break"))) {
      out << kind + QLatin1Char('=') + QString::number(e.value(QStringLiteral("value")).toInt());
    }
  }
  return out;
}

}  // namespace

class DesktopTest : public QObject {
  Q_OBJECT

 private slots:
  void clickOnChangeDtrReachesTheDevice() {
    for (const char* tool : {"Xvfb", "xdotool"}) {
      if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
        QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/deps.sh)").arg(tool)));
      }
    }
    QTemporaryDir dir;
    const QString map = dir.filePath(QStringLiteral("ports"));
    const QString trace = dir.filePath(QStringLiteral("trace.jsonl"));

    Child xvfb;  // picks a free display and writes its number on standard output
    xvfb.p.start(QStringLiteral("Xvfb"),
                 {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    const QString display = xvfb.Line(15000);
    QVERIFY2(!display.isEmpty(), "Xvfb did not start");

    Child sim;
    sim.p.start(QStringLiteral(VOLMIK_SIM_BINARY),
                {"--port-map", map, "--trace", trace, "COM1=loopback"});
    QCOMPARE(sim.Line(15000), QStringLiteral("ready"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + display);
    env.insert(QStringLiteral("VOLMIK_PORTS"), map);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());

    Child program;
    program.p.setProcessEnvironment(env);
    program.p.setWorkingDirectory(dir.path());
    program.p.start(QStringLiteral(VINDREL_BINARY), {});
    QVERIFY(program.p.waitForStarted(10000));

    QProcess search;
    search.setProcessEnvironment(env);
    search.start(QStringLiteral("xdotool"), {"search", "--sync", "--name", "Set serial pins"});
    if (!search.waitForFinished(30000)) search.kill();
    const QString window =
        QString::fromLocal8Bit(search.readAllStandardOutput()).section('\n', 0, 0);
    QVERIFY2(!window.isEmpty(), "the window did not appear");

    // The window is shown after the start-up has set DTR off, RTS on and TXD on.
    QTRY_VERIFY_WITH_TIMEOUT(Controls(trace).mid(Controls(trace).size() - 3) ==
                                 QStringList({"dtr=0", "rts=1", "break=1"}),
                             10000);
    const int before = int(Controls(trace).size());

    // The middle of Command1 (840, 480, 1215 x 735 of 1/1440 inch) at 96 dpi.
    QProcess click;
    click.setProcessEnvironment(env);
    click.start(QStringLiteral("xdotool"),
                {"mousemove", "--window", window, "96", "56", "click", "1"});
    QVERIFY(click.waitForFinished(15000));
    QCOMPARE(click.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(Controls(trace).mid(before).contains(QStringLiteral("dtr=1")), 10000);
    QCOMPARE(program.p.state(), QProcess::Running);
  }
};

VINDREL_TEST_MAIN(DesktopTest)
#include "desktop_test.moc"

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
#include "support/program_tree.h"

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

// Starts Xvfb on a free display (it writes the number on standard output); returns ":n".
QString StartXvfb(Child& xvfb) {
  xvfb.p.start(QStringLiteral("Xvfb"),
               {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
  const QString n = xvfb.Line(15000);
  return n.isEmpty() ? n : QLatin1Char(':') + n;
}

// The environment for a program on that display.
QProcessEnvironment OnDisplay(QProcessEnvironment env, const QString& display) {
  env.remove(QStringLiteral("QT_QPA_PLATFORM"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  env.insert(QStringLiteral("DISPLAY"), display);
  return env;
}

// The first window titled "Set serial pins" (waits up to 30 s); empty if none came.
QString FindWindow(const QProcessEnvironment& env) {
  QProcess search;
  search.setProcessEnvironment(env);
  search.start(QStringLiteral("xdotool"), {"search", "--sync", "--name", "Set serial pins"});
  if (!search.waitForFinished(30000)) search.kill();
  return QString::fromLocal8Bit(search.readAllStandardOutput()).section('\n', 0, 0);
}

bool Xdotool(const QProcessEnvironment& env, const QStringList& args) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(QStringLiteral("xdotool"), args);
  return p.waitForFinished(15000) && p.exitCode() == 0;
}

}  // namespace

class DesktopTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    for (const char* tool : {"Xvfb", "xdotool"}) {
      if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
        QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/deps.sh)").arg(tool)));
      }
    }
  }

  void clickOnChangeDtrReachesTheDevice() {
    QTemporaryDir dir;
    const QString map = dir.filePath(QStringLiteral("ports"));
    const QString trace = dir.filePath(QStringLiteral("trace.jsonl"));

    Child xvfb;
    const QString display = StartXvfb(xvfb);
    QVERIFY2(!display.isEmpty(), "Xvfb did not start");

    Child sim;
    sim.p.start(QStringLiteral(VOLMIK_SIM_BINARY),
                {"--port-map", map, "--trace", trace, "COM1=loopback"});
    QCOMPARE(sim.Line(15000), QStringLiteral("ready"));

    QProcessEnvironment env = OnDisplay(QProcessEnvironment::systemEnvironment(), display);
    env.insert(QStringLiteral("VOLMIK_PORTS"), map);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    env.insert(QStringLiteral("VOLMIK_LOCK_DIR"), dir.path());

    Child program;
    program.p.setProcessEnvironment(env);
    program.p.setWorkingDirectory(dir.path());
    program.p.start(QStringLiteral(VINDREL_BINARY), {});
    QVERIFY(program.p.waitForStarted(10000));

    const QString window = FindWindow(env);
    QVERIFY2(!window.isEmpty(), "the window did not appear");

    // The window is shown after the start-up has set DTR off, RTS on and TXD on.
    QTRY_VERIFY_WITH_TIMEOUT(Controls(trace).mid(Controls(trace).size() - 3) ==
                                 QStringList({"dtr=0", "rts=1", "break=1"}),
                             10000);
    const int before = int(Controls(trace).size());

    // The middle of Command1 (840, 480, 1215 x 735 of 1/1440 inch) at 96 dpi.
    QVERIFY(Xdotool(env, {"mousemove", "--window", window, "96", "56", "click", "1"}));
    QTRY_VERIFY_WITH_TIMEOUT(Controls(trace).mid(before).contains(QStringLiteral("dtr=1")), 10000);
    QCOMPARE(program.p.state(), QProcess::Running);
  }

  // On a display a failure is also shown in a box, and the program ends once it is closed.
  void missingPictureShowsABox() {
    vindrel::test::Pty pty;
    vindrel::test::Tree tree;
    tree.Library(QStringLiteral(VOLMIK_LIBRARY));
    tree.Pictures({"Ledron.bmp", "Ledroff.bmp", "Ledgoff.bmp"});
    tree.PortMap(QStringLiteral("COM1 = %1\n").arg(pty.name()));
    Child xvfb;
    const QString display = StartXvfb(xvfb);
    QVERIFY2(!display.isEmpty(), "Xvfb did not start");
    const QProcessEnvironment env = OnDisplay(tree.Env(), display);

    Child program;
    program.p.setProcessEnvironment(env);
    program.p.setWorkingDirectory(tree.path("work"));
    program.p.start(tree.path("bin/vindrel"), {});
    QVERIFY(program.p.waitForStarted(10000));
    const QString box = FindWindow(env);
    QVERIFY2(!box.isEmpty(), "no box appeared");
    QCOMPARE(program.p.state(), QProcess::Running);  // the box waits for the user
    QVERIFY(Xdotool(env, {"windowfocus", "--sync", box, "key", "Return"}));
    QVERIFY(program.p.waitForFinished(15000));
    QCOMPARE(program.p.exitCode(), 1);
    QVERIFY(QString::fromLocal8Bit(program.p.readAllStandardError()).contains("Ledgon.bmp"));
  }
};

VINDREL_TEST_MAIN(DesktopTest)
#include "desktop_test.moc"

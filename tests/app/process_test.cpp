// The real program in a folder tree of its own: how it ends when the library, a function, a
// port or a lamp picture is missing.
#include <dlfcn.h>

#include <QTest>

#include "support/app_test.h"
#include "support/program_tree.h"

using namespace vindrel::test;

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
    QVERIFY2(r.err.contains(QStringLiteral("COM1: not in the port map")), qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("volmik ports")), qPrintable(r.err));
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

  // Help and version answer on the terminal: no display, library or port is needed.
  void helpAndVersionWithoutDisplay() {
    Tree tree;
    for (const char* arg : {"--help", "-h"}) {
      const Result r = tree.Run(false, {QString::fromLatin1(arg)});
      QCOMPARE(r.exit_code, 0);
      QVERIFY2(r.out.startsWith(QStringLiteral("usage: vindrel\n")), qPrintable(r.out + r.err));
    }
    for (const char* arg : {"--version", "-V"}) {
      const Result r = tree.Run(false, {QString::fromLatin1(arg)});
      QCOMPARE(r.exit_code, 0);
      QCOMPARE(r.out, QStringLiteral("vindrel 1.00\n"));
    }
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

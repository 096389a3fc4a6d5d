// The program's library calls in order, against a library that records them: the port search
// with the switch its own selection sets off, the start-up's outputs and first input reading,
// and the port switch. Results are judged by their low 16 bits only.
#include <dlfcn.h>

#include <QComboBox>
#include <QFile>
#include <QTest>
#include <QTimer>

#include "lamps.h"
#include "support/app_test.h"
#include "vindrel_window.h"

using vindrel::VindrelWindow;

namespace {

// The recording library's own functions (the program's binding loads the same file).
struct Recorder {
  void (*reset)();
  void (*open_result)(int32_t, int32_t);
  void (*inputs)(int32_t, int32_t, int32_t, int32_t);
  const char* (*calls)();
  void (*clear_calls)();
};

template <typename Fn>
void Find(void* lib, const char* name, Fn*& fn) {
  fn = reinterpret_cast<Fn*>(dlsym(lib, name));
}

QString Config(int n) {
  return QStringLiteral("OPENCOM COM%1:9600,N,8,1").arg(n);
}

}  // namespace

class CallsTest : public QObject {
  Q_OBJECT

  Recorder rec_{};

  QStringList Calls() const {
    const QString all = QString::fromLatin1(rec_.calls());
    return all.isEmpty() ? QStringList() : all.split(QLatin1Char('\n'));
  }

 private slots:
  void initTestCase() {
    void* lib = dlopen(RECORD_LIBRARY, RTLD_NOW);
    QVERIFY2(lib != nullptr, dlerror());
    Find(lib, "FAKE_RESET", rec_.reset);
    Find(lib, "FAKE_OPEN_RESULT", rec_.open_result);
    Find(lib, "FAKE_INPUTS", rec_.inputs);
    Find(lib, "FAKE_CALLS", rec_.calls);
    Find(lib, "FAKE_CLEAR_CALLS", rec_.clear_calls);
    QVERIFY(rec_.reset && rec_.open_result && rec_.inputs && rec_.calls && rec_.clear_calls);
    // This program has no shipped pictures beside it: they come from the working directory.
    for (const char* f :
         {vindrel::kRedOn, vindrel::kRedOff, vindrel::kGreenOn, vindrel::kGreenOff}) {
      QVERIFY(
          QFile::copy(QStringLiteral(VINDREL_SHARE_DIR "/") + QLatin1String(f), QLatin1String(f)));
    }
  }

  void init() { rec_.reset(); }

  void startUp() {
    rec_.open_result(2, 1);
    rec_.open_result(3, 0x10001);  // low 16 bits 1: opened
    rec_.open_result(4, 0x10000);  // low 16 bits 0: not
    rec_.open_result(5, -1);
    rec_.open_result(6, 2);
    // CTS off in its low 16 bits, DCD no port, DSR on, RI on in its low 16 bits.
    rec_.inputs(0x10000, -1, 1, 0x20001);
    VindrelWindow w;
    w.Load();

    QStringList expected;
    for (int n = 1; n <= 15; ++n) {
      expected << Config(n);
      if (n == 2 || n == 3) expected << QStringLiteral("CLOSECOM");
    }
    expected << QStringLiteral("CLOSECOM") << Config(2)  // the switch set off by entry 0
             << Config(2)                                // the start-up's own open
             << QStringLiteral("DTR 0") << QStringLiteral("RTS 1") << QStringLiteral("TXD 1")
             << QStringLiteral("CTS") << QStringLiteral("DCD") << QStringLiteral("DSR")
             << QStringLiteral("RI");
    QCOMPARE(Calls(), expected);
    QCOMPARE(w.Combo1->count(), 2);
    QCOMPARE(w.Combo1->itemText(1), QStringLiteral("COM3"));
    QCOMPARE(w.PortName, QStringLiteral("COM2"));

    // Each reading on its own pair: DSR Image7/8, CTS Image9/10, DCD Image11/12, RI Image13/14.
    QStringList inputs;
    for (const auto* image :
         {w.Image7, w.Image8, w.Image9, w.Image10, w.Image11, w.Image12, w.Image13, w.Image14}) {
      inputs << image->Picture();
    }
    QCOMPARE(inputs, QStringList({"Ledron.bmp", "Ledgoff.bmp", "Ledroff.bmp", "Ledgon.bmp",
                                  "Ledroff.bmp", "Ledgon.bmp", "Ledron.bmp", "Ledgoff.bmp"}));
  }

  void portSwitch() {
    rec_.open_result(1, 1);
    rec_.open_result(3, 1);
    VindrelWindow w;
    w.Load();
    w.Timer1->stop();  // the monitor's readings are not the subject here
    QCOMPARE(w.Combo1->itemText(0), QStringLiteral("COM1"));
    rec_.clear_calls();

    emit w.Combo1->activated(0);  // the entry already open
    QCOMPARE(Calls(), QStringList());

    const int com3 = w.Combo1->findText(QStringLiteral("COM3"));
    QVERIFY(com3 > 0);
    w.Combo1->setCurrentIndex(com3);
    emit w.Combo1->activated(com3);
    QCOMPARE(Calls(), QStringList({"CLOSECOM", Config(3)}));
    QCOMPARE(w.PortName, QStringLiteral("COM3"));
  }
};

VINDREL_TEST_MAIN(CallsTest)
#include "calls_test.moc"

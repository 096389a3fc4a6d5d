// The window against the simulator: start-up and port search, port switch, the three switches
// and the line monitor.
#include <algorithm>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "support/app_test.h"
#include "support/sim_rig.h"
#include "vindrel_window.h"

using vindrel::VindrelWindow;
using vindrel::test::SimRig;
using Strings = std::vector<std::string>;

namespace {

QStringList Entries(const QComboBox* combo) {
  QStringList out;
  for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
  return out;
}

// The pictures of the fourteen lamps, Image1 first.
QStringList Lamps(const VindrelWindow& w) {
  QStringList out;
  for (const auto* image :
       {w.Image1, w.Image2, w.Image3, w.Image4, w.Image5, w.Image6, w.Image7, w.Image8, w.Image9,
        w.Image10, w.Image11, w.Image12, w.Image13, w.Image14}) {
    out << image->Picture();
  }
  return out;
}

Strings Tail(const Strings& all, size_t n) {
  return Strings(all.end() - std::min(n, all.size()), all.end());
}

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  void startUpWithTwoPorts() {
    SimRig rig({{"COM2", "loopback"}, {"COM3", "loopback"}});
    VindrelWindow w;
    w.Load();
    QCOMPARE(Entries(w.Combo1), QStringList({"COM2", "COM3"}));
    QCOMPARE(w.Combo1->currentText(), QStringLiteral("COM2"));
    QCOMPARE(w.PortName, QStringLiteral("COM2"));
    QVERIFY(w.isVisible());
    QVERIFY(w.Timer1->isActive());
    QCOMPARE(w.Timer1->interval(), 250);
    QCOMPARE(w.Text2->text(), QStringLiteral(" 100 ms"));

    const auto settings = rig.Events("COM2", {"settings"});
    QVERIFY(!settings.empty());
    const volmik::protocol::LineSettings s = settings.back().settings;
    QCOMPARE(s.baud, 9600u);
    QCOMPARE(s.parity, volmik::protocol::Parity::None);
    QCOMPARE(int(s.data_bits), 8);
    QCOMPARE(s.stop_bits, volmik::protocol::StopBits::One);
    // The open leaves RTS off and DTR on; the program then sets DTR off, RTS on, TXD on.
    QCOMPARE(Tail(rig.Controls("COM2"), 5),
             Strings({"rts=0", "dtr=1", "dtr=0", "rts=1", "break=1"}));
    QCOMPARE(w.DtrState, int16_t(0));
    QCOMPARE(w.RtsState, int16_t(1));
    QCOMPARE(w.TxdState, int16_t(1));
    // Outputs DTR off, RTS on, TXD on; on the plug DSR and DCD follow DTR, CTS and RI follow RTS.
    QCOMPARE(Lamps(w),
             QStringList({"Ledroff.bmp", "Ledgon.bmp", "Ledron.bmp", "Ledgoff.bmp", "Ledron.bmp",
                          "Ledgoff.bmp", "Ledroff.bmp", "Ledgon.bmp", "Ledron.bmp", "Ledgoff.bmp",
                          "Ledroff.bmp", "Ledgon.bmp", "Ledron.bmp", "Ledgoff.bmp"}));
    // COM3 was probed and nothing after the probe.
    QVERIFY(!rig.Events("COM3", {"settings"}).empty());
    QCOMPARE(rig.Controls("COM3").size(), size_t(2));
  }

  // COM10 to COM15 name COM1 by their first four characters.
  void twoDigitNamesReachCom1() {
    SimRig rig({{"COM1", "loopback"}});
    VindrelWindow w;
    w.Load();
    QCOMPARE(Entries(w.Combo1),
             QStringList({"COM1", "COM10", "COM11", "COM12", "COM13", "COM14", "COM15"}));
    rig.sim().clear_trace();
    w.Combo1->setCurrentIndex(3);
    emit w.Combo1->activated(3);
    QCOMPARE(w.PortName, QStringLiteral("COM12"));
    QVERIFY(!rig.Events("COM1", {"settings"}).empty());
    QCOMPARE(rig.Controls("COM1"), Strings({"rts=0", "dtr=1"}));
  }

  void switchesFlipTheLinesAndLamps() {
    SimRig rig({{"COM1", "loopback"}});
    VindrelWindow w;
    w.Load();
    rig.sim().clear_trace();

    QTest::mouseClick(w.Command1, Qt::LeftButton);
    QCOMPARE(rig.Controls("COM1"), Strings({"dtr=1"}));
    QCOMPARE(w.DtrState, int16_t(1));
    QCOMPARE(w.Image1->Picture(), QStringLiteral("Ledron.bmp"));
    QCOMPARE(w.Image2->Picture(), QStringLiteral("Ledgoff.bmp"));
    // DTR is wired to DSR: the monitor shows it within one tick.
    QTRY_COMPARE_WITH_TIMEOUT(w.Image7->Picture(), QStringLiteral("Ledron.bmp"), 2000);
    QCOMPARE(w.Image8->Picture(), QStringLiteral("Ledgoff.bmp"));
    QCOMPARE(w.Image11->Picture(), QStringLiteral("Ledron.bmp"));  // DCD too

    QTest::mouseClick(w.Command1, Qt::LeftButton);
    QCOMPARE(w.DtrState, int16_t(0));
    QCOMPARE(w.Image1->Picture(), QStringLiteral("Ledroff.bmp"));
    QCOMPARE(w.Image2->Picture(), QStringLiteral("Ledgon.bmp"));
    QTRY_COMPARE_WITH_TIMEOUT(w.Image7->Picture(), QStringLiteral("Ledroff.bmp"), 2000);

    QTest::mouseClick(w.Command2, Qt::LeftButton);
    QCOMPARE(w.RtsState, int16_t(0));
    QCOMPARE(w.Image3->Picture(), QStringLiteral("Ledroff.bmp"));
    QCOMPARE(w.Image4->Picture(), QStringLiteral("Ledgon.bmp"));
    QTRY_COMPARE_WITH_TIMEOUT(w.Image9->Picture(), QStringLiteral("Ledroff.bmp"), 2000);  // CTS
    QCOMPARE(w.Image13->Picture(), QStringLiteral("Ledroff.bmp"));                        // RI

    QTest::mouseClick(w.Command3, Qt::LeftButton);
    QCOMPARE(w.TxdState, int16_t(0));
    QCOMPARE(w.Image5->Picture(), QStringLiteral("Ledroff.bmp"));
    QCOMPARE(w.Image6->Picture(), QStringLiteral("Ledgon.bmp"));
    QTest::mouseClick(w.Command3, Qt::LeftButton);
    QCOMPARE(w.TxdState, int16_t(1));
    QCOMPARE(rig.Controls("COM1"), Strings({"dtr=1", "dtr=0", "rts=0", "break=0", "break=1"}));
  }

  void portSwitch() {
    SimRig rig({{"COM1", "loopback"}, {"COM2", "loopback"}});
    VindrelWindow w;
    w.Load();
    QTest::mouseClick(w.Command1, Qt::LeftButton);  // DTR on at COM1
    const int output_loads = w.Image1->Loads() + w.Image3->Loads() + w.Image5->Loads();
    rig.sim().clear_trace();

    // The entry already open: no close, no open.
    emit w.Combo1->activated(0);
    QCOMPARE(w.PortName, QStringLiteral("COM1"));
    QVERIFY(rig.sim().trace().empty());

    // Typing a name switches nothing, Enter and leaving the field included.
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.Combo1->lineEdit()->setFocus();
    w.Combo1->lineEdit()->selectAll();
    QTest::keyClicks(w.Combo1->lineEdit(), QStringLiteral("COM2"));
    QTest::keyClick(w.Combo1->lineEdit(), Qt::Key_Return);
    w.Command1->setFocus();
    QVERIFY(!w.Combo1->lineEdit()->hasFocus());
    QCOMPARE(w.PortName, QStringLiteral("COM1"));
    QCOMPARE(w.Combo1->currentIndex(), 0);
    QVERIFY(rig.sim().trace().empty());

    // Another entry, chosen with the keyboard: COM1 closed, COM2 opened, lamps and states kept.
    w.Combo1->setEditText(QStringLiteral("COM1"));
    QTest::keyClick(w.Combo1, Qt::Key_Down);
    QCOMPARE(w.PortName, QStringLiteral("COM2"));
    QTRY_VERIFY_WITH_TIMEOUT(!rig.Events("COM1", {"disconnect"}).empty(), 5000);
    QCOMPARE(rig.Events("COM2", {"connect"}).size(), size_t(1));
    QVERIFY(!rig.Events("COM2", {"settings"}).empty());
    QCOMPARE(rig.Controls("COM2"), Strings({"rts=0", "dtr=1"}));
    QVERIFY(rig.Controls("COM1").empty());
    QCOMPARE(w.DtrState, int16_t(1));
    QCOMPARE(w.Image1->Picture(), QStringLiteral("Ledron.bmp"));
    QCOMPARE(w.Image1->Loads() + w.Image3->Loads() + w.Image5->Loads(), output_loads);

    // The program still thinks DTR is on, so the next click switches it off at COM2.
    QTest::mouseClick(w.Command1, Qt::LeftButton);
    QCOMPARE(rig.Controls("COM2"), Strings({"rts=0", "dtr=1", "dtr=0"}));
  }
};

VINDREL_TEST_MAIN(WindowTest)
#include "window_test.moc"

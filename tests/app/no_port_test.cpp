// The box when no port opens: the adapters seen and what to do, by the cause there is.
#include <cerrno>

#include <QTest>

#include "no_port.h"
#include "support/app_test.h"

using volmik::platform::SerialTty;

// Feeds NoPortMessage an error number, a list of adapters and a port map path, then checks which
// phrases the text holds and which it leaves out. The absent phrases matter as much, since advice
// for another cause would mislead the user.
class NoPortTest : public QObject {
  Q_OBJECT

 private slots:
  void namesTheAdaptersAndTheRemedyForTheCause() {
    const std::vector<SerialTty> seen = {
        {"ttyS2", "", false},
        {"ttyUSB0", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0", true},
        {"ttyACM0", "", true}};
    const QString denied = vindrel::NoPortMessage(EACCES, seen, QString());
    // One string spans both entries, so it also pins their order and indent: the by-id link is cut
    // to its last part, and ttyACM0, without a link, gets no brackets.
    QVERIFY2(denied.contains(QStringLiteral(
                 "/dev/ttyUSB0 (usb-FTDI_FT232R_USB_UART_A1-if00-port0)\n  /dev/ttyACM0\n")),
             qPrintable(denied));
    QVERIFY(!denied.contains(QStringLiteral("ttyS2")));
    QVERIFY(denied.contains(
        QStringLiteral("add yourself to the group dialout, then log out and in again")));

    // With ENODEV the path picks the wording: a given map is named as lacking COM1, while the
    // empty path below reports no device found.
    const QString unlisted = vindrel::NoPortMessage(ENODEV, seen, QStringLiteral("/etc/p"));
    QVERIFY2(unlisted.contains(QStringLiteral("COM1: not in the port map /etc/p.")),
             qPrintable(unlisted));
    QVERIFY(unlisted.contains(QStringLiteral("volmik ports --write-map")));
    QVERIFY(!unlisted.contains(QStringLiteral("dialout")));

    const QString none = vindrel::NoPortMessage(ENODEV, {}, QString());
    QVERIFY2(none.contains(QStringLiteral("COM1: no serial device was found for it.")),
             qPrintable(none));
    QVERIFY(none.contains(QStringLiteral("No USB serial adapter was found")));
  }

  // Refused the library, the box says who holds it and what to do, and nothing of devices.
  void aRefusedLibraryIsAllTheBoxSays() {
    const std::vector<SerialTty> seen = {{"ttyUSB0", "", true}};
    // Both lists are tried because under ENODEV an empty one brings its own USB sentence; EPERM
    // must suppress that too.
    for (const auto& adapters : {std::vector<SerialTty>{}, seen}) {
      const QString refused = vindrel::NoPortMessage(EPERM, adapters, QString());
      QVERIFY2(refused.contains(QStringLiteral("another program is using the library")),
               qPrintable(refused));
      QVERIFY(refused.contains(QStringLiteral("End that program, then start this one again")));
      for (const char* advice : {"USB", "adapter", "ttyUSB0", "volmik ports", "COM1"}) {
        // The word itself is the failure message, showing which one slipped in.
        QVERIFY2(!refused.contains(QLatin1String(advice)), advice);
      }
    }
  }
};

VINDREL_TEST_MAIN(NoPortTest)
#include "no_port_test.moc"

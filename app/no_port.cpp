/*
 * Composes the text for the case that no port opened, from the errno of COM1, the devices seen and
 * the path of the port map. A refusal by the library returns a fixed text at once; every other
 * cause gets a reason line, the list of adapters and the advice that fits, appended in that order.
 * It opens nothing itself, so the text is only as fresh as the arguments the caller collected.
 */
#include "no_port.h"

#include <cerrno>

#include <QStringList>

#include "open_reason.h"

namespace vindrel {

QString NoPortMessage(int com1_errno, const std::vector<::volmik::platform::SerialTty>& seen,
                      const QString& map_file) {
  // Refused the library, the program has no port to look for: the devices and their advice
  // would send the user to the wrong place.
  if (com1_errno == EPERM) {
    return QStringLiteral(
        "another program is using the library VOLMIK32.DLL: only one program at a time can "
        "use it (another vindrel, volmik-serve, or a program of your own in Python or BASIC)."
        "\nEnd that program, then start this one again.");
  }
  // The one cause there is for a name with no device: which map was asked.
  QString why = QString::fromStdString(::volmik::words::open_reason(com1_errno));
  if (com1_errno == ENODEV) {
    why = map_file.isEmpty() ? QStringLiteral("no serial device was found for it")
                             : QStringLiteral("not in the port map %1").arg(map_file);
  }
  QString text =
      QStringLiteral("no serial port could be opened (COM1 to COM15 were tried).\nCOM1: %1.\n")
          .arg(why);
  QStringList adapters;
  for (const auto& t : seen) {
    if (!t.adapter) continue;
    QString line = QStringLiteral("  /dev/") + QString::fromStdString(t.name);
    // Keeps what follows the last slash, so "/dev/serial/by-id/usb-A" adds " (usb-A)". A value
    // without a slash is kept whole, because npos + 1 wraps round to 0.
    if (!t.by_id.empty()) {
      line += QStringLiteral(" (") +
              QString::fromStdString(t.by_id.substr(t.by_id.find_last_of('/') + 1)) +
              QStringLiteral(")");
    }
    adapters << line;
  }
  if (adapters.isEmpty()) {
    text += QStringLiteral("\nNo USB serial adapter was found: plug one in and start again.\n");
  } else {
    text += QStringLiteral("\nSerial adapters found:\n") + adapters.join(QLatin1Char('\n')) +
            QLatin1Char('\n');
  }
  // Missing permission comes first, since no change to the map would cure it. The advice on the
  // map needs both a map in force and at least one adapter, because its words point at the list
  // above.
  if (com1_errno == EACCES) {
    text += QStringLiteral(
        "\nThis user may not use the serial ports: add yourself to the group dialout, then "
        "log out and in again (an administrator can do it in the user settings, or with "
        "\"sudo adduser $USER dialout\").\n");
  } else if (!map_file.isEmpty() && !adapters.isEmpty()) {
    text += QStringLiteral(
                "\nThe port map %1 decides which device each COM name opens and does not "
                "list these adapters: remove the file to let the ports be found by "
                "themselves, or write a new one with \"volmik ports --write-map\".\n")
                .arg(map_file);
  }
  text += QStringLiteral("\n\"volmik ports\" tells why each port does or does not open.");
  return text;
}

}  // namespace vindrel

#include "fatal.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <QApplication>
#include <QMessageBox>

namespace vindrel {

namespace {

// A box needs a screen someone looks at; the headless platforms have none, and a modal box
// there would wait for ever.
bool CanShowBox() {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return false;
  const QString platform = QGuiApplication::platformName();
  return !platform.isEmpty() && platform != QLatin1String("offscreen") &&
         !platform.startsWith(QLatin1String("minimal"));
}

}  // namespace

void Fail(const QString& message) {
  std::fprintf(stderr, "vindrel: %s\n", message.toLocal8Bit().constData());
  std::fflush(stderr);
  if (CanShowBox()) {
    QString sentence = message;
    if (!sentence.isEmpty()) sentence[0] = sentence[0].toUpper();
    QMessageBox::critical(nullptr, QStringLiteral("Set serial pins"), sentence);
  }
  std::exit(1);
}

std::string ProgramDir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return ".";
  return exe.parent_path().string();
}

}  // namespace vindrel

// vindrel: sets and watches the pins of a serial port by hand.
#include <cstdio>
#include <cstdlib>

#include <QApplication>

#include "vindrel_window.h"

int main(int argc, char** argv) {
  // Without any display Qt would abort with a core dump; say what is wrong instead.
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr &&
      std::getenv("QT_QPA_PLATFORM") == nullptr) {
    std::fprintf(stderr, "vindrel: no display to show the window on (DISPLAY is not set)\n");
    return 1;
  }
  QApplication app(argc, argv);
  vindrel::VindrelWindow window;
  window.Load();
  return app.exec();
}

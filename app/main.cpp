// vindrel: sets and watches the pins of a serial port by hand.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QApplication>

#include "vindrel_window.h"

namespace {

constexpr char kUsage[] =
    "usage: vindrel\n"
    "  Opens the window \"Set serial pins\": tries COM1 to COM15 through the port map,\n"
    "  opens the first that opens, shows DSR, CTS, DCD and RI as lamps and switches DTR,\n"
    "  RTS and TXD with buttons; a frequency counter on DSR and a pulse generator on DTR.\n"
    "  It takes no options beyond these two; see man vindrel.\n"
    "  -h, --help     this text\n"
    "  -V, --version  the version\n";
constexpr char kVersion[] = "vindrel 1.00\n";

// --help and --version answer on the terminal, with no display needed; 0 when neither is there.
const char* terminal_answer(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return kUsage;
    if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-V") == 0) return kVersion;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* answer = terminal_answer(argc, argv)) {
    std::fputs(answer, stdout);
    return 0;
  }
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

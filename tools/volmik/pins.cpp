// volmik pins COMn: the four inputs live, and DTR, RTS and TXD switched by keys.
#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "keyboard.h"
#include "port_names.h"
#include "tool.h"
#include "volmik.h"

namespace volmik::tool {

namespace {

constexpr char kUsage[] =
    "usage: volmik pins PORT\n"
    "  PORT is COM1 to COM9, a device path (/dev/ttyUSB0) or rfc2217://HOST:PORT.\n"
    "  Opens PORT at 9600,N,8,1 (which switches DTR on and RTS off) and shows DSR, CTS, DCD\n"
    "  and RI as they change. Keys: d switches DTR, r RTS, t TXD (on holds the line in\n"
    "  break); q, Escape or Ctrl-D ends.\n";

// Both words are three characters wide: the line is redrawn over itself after a carriage return,
// and a shorter one would leave old characters standing.
const char* on_off(int v) {
  return v ? "on " : "off";
}

}  // namespace

int pins_command(const Args& args) {
  std::vector<std::string> operands;
  // No long options means read_options has no key to hand to a take function, so nullptr will do.
  if (auto status = read_options(args, kUsage, {}, nullptr, operands)) return *status;
  const int n = operands.size() == 1 ? port_arg(operands[0]) : 0;
  if (n == 0) return bad_arguments(kUsage);
  const std::string& port = operands[0];
  const std::string config = protocol::com_name(n) + ":9600,N,8,1";
  errno = 0;
  if (OPENCOM(config.c_str()) != 1) {
    // Kept before CLOSECOM, which may change errno.
    const int err = errno;
    CLOSECOM();
    return fail(1, open_failure(port, err));
  }
  // Declared before the keyboard and so destroyed after it: the terminal is put back while the
  // ending signals are still caught.
  StopSignals signals;
  RawKeyboard terminal(RawKeyboard::Mode::Keys);
  // The outputs' states as the open leaves them; from here on the keys alone change them.
  int dtr = 1, rts = 0, txd = 0;
  std::string shown;
  bool gone = false;
  std::printf("%s: d DTR, r RTS, t TXD, q ends\n", port.c_str());
  while (!stop_requested()) {
    if (CLEARERROR() == 0) {
      gone = true;
      break;
    }
    if (terminal.continued()) shown.clear();  // the shell wrote over the line
    char line[160];
    std::snprintf(line, sizeof line, "DTR %s  RTS %s  TXD %s  |  DSR %d  CTS %d  DCD %d  RI %d",
                  on_off(dtr), on_off(rts), on_off(txd), DSR(), CTS(), DCD(), RI());
    if (line != shown) {
      // On a terminal the line is redrawn in place; elsewhere each change is a line.
      std::printf(terminal.active() ? "\r%s " : "%s\n", line);
      std::fflush(stdout);
      shown = line;
    }
    pollfd p{STDIN_FILENO, POLLIN, 0};
    // Paces the loop at about 20 looks a second. A timeout, or a signal that cuts the wait short,
    // goes back to the loop's test.
    if (poll(&p, 1, 50) <= 0) continue;
    char key = 0;
    if (read(STDIN_FILENO, &key, 1) != 1) break;  // end of input
    switch (key_action(key)) {
      case KeyAction::dtr:
        // Flips the state and sends the new one: the first d makes 1 into 0 and calls DTR(0), the
        // next calls DTR(1).
        DTR(dtr ^= 1);
        break;
      case KeyAction::rts:
        RTS(rts ^= 1);
        break;
      case KeyAction::txd:
        TXD(txd ^= 1);
        break;
      case KeyAction::end:
        // The break below leaves only the switch; the flag set here ends the loop.
        request_stop();
        break;
      case KeyAction::none:
        break;
    }
  }
  std::printf("\n");
  std::fflush(stdout);
  CLOSECOM();
  return gone ? fail(1, kDeviceGone) : 0;
}

}  // namespace volmik::tool

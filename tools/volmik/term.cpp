// volmik term PORT[:SETTINGS]: a serial terminal, so that a user can talk to an interface by
// hand. What is typed goes out at once; what comes is shown as it comes.
#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "keyboard.h"
#include "port_names.h"
#include "routines.h"
#include "tool.h"
#include "volmik.h"

namespace volmik::tool {

namespace {

constexpr char kUsage[] =
    "usage: volmik term PORT[:SETTINGS] [--echo] [--eol CR|LF|CRLF] [--hex]\n"
    "  A terminal on PORT (COM1 to COM9, a device path such as /dev/ttyUSB0, or\n"
    "  rfc2217://HOST:PORT) with SETTINGS as BAUD[,PARITY,DATA,STOP] (default\n"
    "  9600,N,8,1): each key typed is sent at once, and what the device sends is shown.\n"
    "  Ctrl-] ends.\n"
    "  --echo     shows what is typed as well\n"
    "  --eol E    what Enter sends: CR (the default), LF or CRLF\n"
    "  --hex      shows the bytes that come as hexadecimal numbers\n";

constexpr unsigned char kLeave = 0x1d;  // Ctrl-]

void put(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    ssize_t n = write(STDOUT_FILENO, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

// PORT[:SETTINGS]: the settings are what follows the last colon when they hold a comma, or
// are a bare baud rate after a port name or a device path (rfc2217://host:port has a colon
// of its own).
void split_settings(const std::string& arg, std::string& port, std::string& settings) {
  port = arg;
  settings = "9600,N,8,1";
  const auto colon = arg.rfind(':');
  if (colon == std::string::npos) return;
  const std::string before = arg.substr(0, colon), after = arg.substr(colon + 1);
  const bool digits = !after.empty() && after.find_first_not_of("0123456789") == std::string::npos;
  if (after.find(',') != std::string::npos || (digits && before.find("://") == std::string::npos)) {
    port = before;
    // A bare baud rate, as other terminals take it: the rest as the default's.
    settings = digits ? after + ",N,8,1" : after;
  }
}

}  // namespace

int term_command(const Args& args) {
  if (wants_help(args, kUsage)) return 0;
  std::string eol = "\r";
  bool echo = false, hex = false;
  std::string target;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--echo") {
      echo = true;
    } else if (args[i] == "--hex") {
      hex = true;
    } else if (args[i] == "--eol" && i + 1 < args.size() &&
               (args[i + 1] == "CR" || args[i + 1] == "LF" || args[i + 1] == "CRLF")) {
      const std::string& e = args[++i];
      eol = e == "CR" ? "\r" : e == "LF" ? "\n" : "\r\n";
    } else if (target.empty() && !args[i].empty() && args[i][0] != '-') {
      target = args[i];
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  std::string port, settings;
  split_settings(target, port, settings);
  const int n = target.empty() ? 0 : port_arg(port);
  if (n == 0) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string config = protocol::com_name(n) + ":" + settings;
  errno = 0;
  if (OPENCOM(config.c_str()) != 1) {
    const int err = errno;
    CLOSECOM();
    return fail(1, open_failure(target, err));
  }
  const int32_t h = GETCOM();
  // Short reads, so that the keyboard is looked at every few milliseconds.
  ext::set_raw_timeouts(h, {.read_ms = 10, .write_ms_per_byte = 10, .write_ms = 1000});

  int status = 0;
  {
    StopSignals signals;
    RawKeyboard keyboard(RawKeyboard::Mode::Line);
    // Told only once the keyboard is raw: making it raw drops what was typed before.
    std::fprintf(stderr, "--- %s at %s: Ctrl-] ends ---\n", port.c_str(), settings.c_str());
    bool input_open = true;
    while (!stop_requested()) {
      pollfd p{STDIN_FILENO, POLLIN, 0};
      if (input_open && poll(&p, 1, 0) > 0) {
        unsigned char keys[256];
        const ssize_t got = read(STDIN_FILENO, keys, sizeof keys);
        if (got <= 0) {
          input_open = false;  // end of input: the read below shows what came, then it ends
          request_stop();
        }
        std::string out, shown;
        for (ssize_t i = 0; i < got && !stop_requested(); ++i) {
          if (keys[i] == kLeave) {
            request_stop();
          } else if (keys[i] == '\r' || keys[i] == '\n') {
            out += eol;
            shown += "\n";  // the terminal makes it CR LF
          } else {
            out += static_cast<char>(keys[i]);
            shown += static_cast<char>(keys[i]);
          }
        }
        if (!out.empty()) {
          const auto* bytes = reinterpret_cast<const uint8_t*>(out.data());
          if (ext::raw_write(h, bytes, static_cast<uint32_t>(out.size())) != out.size()) {
            status = fail(1, "the port took not all that was typed: the device is gone");
            break;
          }
          if (echo) put(shown);
        }
      }
      uint8_t in[256];
      const uint32_t got = ext::raw_read(h, in, sizeof in);
      std::string shown;
      for (uint32_t i = 0; i < got; ++i) {
        if (hex) {
          char text[4];
          std::snprintf(text, sizeof text, "%02X ", in[i]);
          shown += text;
        } else {
          shown += static_cast<char>(in[i]);
        }
      }
      put(shown);
      if (got == 0 && CLEARERROR() != 1) {
        std::fputs("\r\n", stderr);  // after what the device sent last
        status = fail(1, kDeviceGone);
        break;
      }
    }
  }
  if (hex) put("\n");
  CLOSECOM();
  return status;
}

}  // namespace volmik::tool

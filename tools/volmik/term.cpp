// volmik term PORT[:SETTINGS]: a serial terminal, so that a user can talk to an interface by
// hand. What is typed goes out at once; what comes is shown as it comes.
#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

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

struct TermOptions {
  std::string target;  // PORT[:SETTINGS] as given
  std::string port, settings;
  std::string eol = "\r";  // what Enter sends
  bool echo = false, hex = false;
};

// The command line; nullopt to go on, else the exit status.
std::optional<int> read_term_options(const Args& args, TermOptions& o) {
  enum Key { kEcho = 256, kEol, kHex };
  const std::vector<option> longs = {{"echo", no_argument, nullptr, kEcho},
                                     {"eol", required_argument, nullptr, kEol},
                                     {"hex", no_argument, nullptr, kHex}};
  std::vector<std::string> operands;
  const auto take = [&](int key, const char* value) -> std::string {
    switch (key) {
      case kEcho:
        o.echo = true;
        return "";
      case kHex:
        o.hex = true;
        return "";
      default:  // kEol
        break;
    }
    const std::string e = value;
    if (e != "CR" && e != "LF" && e != "CRLF") return "--eol takes CR, LF or CRLF";
    o.eol = e == "CR" ? "\r" : e == "LF" ? "\n" : "\r\n";
    return "";
  };
  if (auto status = read_options(args, kUsage, longs, take, operands)) return status;
  if (operands.size() != 1 || operands[0].empty()) return bad_arguments(kUsage);
  o.target = operands[0];
  split_settings(o.target, o.port, o.settings);
  return std::nullopt;
}

// Opens COMn as the library's own, with short reads, so that the keyboard is looked at
// every few milliseconds; its handle, or 0 after saying why not.
int32_t open_terminal(int n, const TermOptions& o) {
  const std::string config = protocol::com_name(n) + ":" + o.settings;
  errno = 0;
  if (OPENCOM(config.c_str()) != 1) {
    const int err = errno;
    CLOSECOM();
    fail(1, open_failure(o.target, err));
    return 0;
  }
  const int32_t h = GETCOM();
  ext::set_raw_timeouts(h, {.read_ms = 10, .write_ms_per_byte = 10, .write_ms = 1000});
  return h;
}

// The bytes that came as they are, or as hexadecimal numbers.
std::string shown_bytes(const uint8_t* bytes, uint32_t n, bool hex) {
  if (!hex) return std::string(reinterpret_cast<const char*>(bytes), n);
  std::string shown;
  for (uint32_t i = 0; i < n; ++i) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X ", bytes[i]);
    shown += text;
  }
  return shown;
}

// What was typed since the last look goes out (Enter as the chosen line end); Ctrl-] and the
// end of input end the terminal. False when the port took not all of it.
bool send_typed(int32_t h, const TermOptions& o, bool& input_open) {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (!input_open || poll(&p, 1, 0) <= 0) return true;
  unsigned char keys[256];
  const ssize_t got = read(STDIN_FILENO, keys, sizeof keys);
  if (got <= 0) {
    input_open = false;  // end of input: the read after shows what came, then it ends
    request_stop();
  }
  std::string out, shown;
  for (ssize_t i = 0; i < got && !stop_requested(); ++i) {
    if (keys[i] == kLeave) {
      request_stop();
    } else if (keys[i] == '\r' || keys[i] == '\n') {
      out += o.eol;
      shown += "\n";  // the terminal makes it CR LF
    } else {
      out += static_cast<char>(keys[i]);
      shown += static_cast<char>(keys[i]);
    }
  }
  if (out.empty()) return true;
  const auto* bytes = reinterpret_cast<const uint8_t*>(out.data());
  if (ext::raw_write(h, bytes, static_cast<uint32_t>(out.size())) != out.size()) return false;
  if (o.echo) put(shown);
  return true;
}

// The keyboard loop until Ctrl-], the end of input or a stop signal; the exit status.
int run_terminal(int32_t h, const TermOptions& o) {
  bool input_open = true;
  while (!stop_requested()) {
    if (!send_typed(h, o, input_open)) {
      return fail(1, "the port took not all that was typed: the device is gone");
    }
    uint8_t in[256];
    const uint32_t got = ext::raw_read(h, in, sizeof in);
    put(shown_bytes(in, got, o.hex));
    if (got == 0 && CLEARERROR() != 1) {
      std::fputs("\r\n", stderr);  // after what the device sent last
      return fail(1, kDeviceGone);
    }
  }
  return 0;
}

}  // namespace

int term_command(const Args& args) {
  TermOptions o;
  if (auto status = read_term_options(args, o)) return *status;
  const int n = port_arg(o.port);
  if (n == 0) return bad_arguments(kUsage);
  const int32_t h = open_terminal(n, o);
  if (h == 0) return 1;
  int status = 0;
  {
    StopSignals signals;
    RawKeyboard keyboard(RawKeyboard::Mode::Line);
    // Told only once the keyboard is raw: making it raw drops what was typed before.
    std::fprintf(stderr, "--- %s at %s: Ctrl-] ends ---\n", o.port.c_str(), o.settings.c_str());
    status = run_terminal(h, o);
  }
  if (o.hex) put("\n");
  CLOSECOM();
  return status;
}

}  // namespace volmik::tool

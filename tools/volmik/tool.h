// The `volmik` command: one function per subcommand, each taking its own arguments and
// giving the exit status (0 done, 1 failed, 2 bad arguments).
#pragma once

#include <string>
#include <vector>

namespace volmik::tool {

using Args = std::vector<std::string>;

int ports_command(const Args& args);
int pins_command(const Args& args);
int find_command(const Args& args);
int block_command(const Args& args);
int upload_command(const Args& args);
int term_command(const Args& args);

// What pins and term say when their device went away (an adapter pulled, a network port
// closed), on a line of its own.
inline constexpr char kDeviceGone[] = "the device went away";

// "volmik: <message>" on stderr; gives status.
int fail(int status, const std::string& message);
// A port argument: COMn gives n; a device path (/dev/ttyUSB0) or a network target
// (rfc2217://host:port) is made to stand for COM1 in this process, which gives 1; anything
// else gives 0.
int port_arg(const std::string& arg);
// "ARG does not open: <the cause>", for the errno a failed open left.
std::string open_failure(const std::string& arg, int err);
// True when args holds -h or --help (then the usage has been printed on stdout).
bool wants_help(const Args& args, const char* usage);

}  // namespace volmik::tool

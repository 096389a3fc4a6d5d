// The `volmik` command: one function per subcommand, each taking its own arguments and
// giving the exit status (0 done, 1 failed, 2 bad arguments).
#pragma once

#include <getopt.h>

#include <functional>
#include <optional>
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
int trace_command(const Args& args);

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
// Why the library's save would not take path, asked before anything is recorded; empty when
// it would.
std::string unsavable(const std::string& path);
// A command's options, read by getopt_long in the order given: take(key, value) for each of
// longs (value nullptr for one without), which gives what is wrong with it or ""; the operands
// in order into operands. -h and --help come with every command. nullopt when the command goes
// on; else its exit status once the usage is shown: 0 for help (on stdout), 2 after a
// complaint (on stderr).
using TakeOption = std::function<std::string(int key, const char* value)>;
std::optional<int> read_options(const Args& args, const char* usage,
                                const std::vector<option>& longs, const TakeOption& take,
                                std::vector<std::string>& operands);
// The usage on stderr after "volmik: <why>" (nothing when why is empty); gives 2.
int bad_arguments(const char* usage, const std::string& why = "");

}  // namespace volmik::tool

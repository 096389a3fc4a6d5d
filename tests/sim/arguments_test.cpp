// volmik-sim's command line as getopt_long reads it: the forms it takes, and why it refuses.
#include "arguments.h"

#include <gtest/gtest.h>

namespace volmik::sim {
namespace {

TEST(Arguments, TakesTheDocumentedFormsInAnyOrder) {
  struct Case {
    std::vector<std::string> args;
    const char* port_map;
    // Empty when the line gives no --trace, as the first and last cases expect.
    const char* trace;
    // In command-line order, each split at its first "=": "COM1=squarewave,high=1,low=2" gives the
    // name COM1 and the setup "squarewave,high=1,low=2".
    std::vector<std::pair<std::string, std::string>> devices;
  };
  // getopt_long takes an unambiguous start of a long name, so --port and --tr stand for --port-map
  // and --trace.
  const Case cases[] = {
      {{"--port-map", "m", "COM1=loopback"}, "m", "", {{"COM1", "loopback"}}},
      {{"COM1=loopback", "--port-map=m", "--trace", "t", "COM2=silent"},
       "m",
       "t",
       {{"COM1", "loopback"}, {"COM2", "silent"}}},
      {{"--port=m", "--tr=t", "COM1=squarewave,high=1,low=2"},
       "m",
       "t",
       {{"COM1", "squarewave,high=1,low=2"}}},
      // After "--" nothing is an option.
      {{"--port-map", "m", "--", "-x=loopback", "--trace=silent"},
       "m",
       "",
       {{"-x", "loopback"}, {"--trace", "silent"}}},
  };
  for (const auto& c : cases) {
    Arguments a;
    EXPECT_EQ(parse_arguments(c.args, a), "") << c.args[0];
    EXPECT_EQ(a.port_map, c.port_map);
    EXPECT_EQ(a.trace, c.trace);
    EXPECT_EQ(a.devices, c.devices);
    EXPECT_FALSE(a.help);
  }
  // Help wins over what is missing or follows it: --bogus goes unreported and no device is needed.
  // The list's element type is deduced from its first entry, so that one is spelled out.
  for (const std::vector<std::string>& help :
       {std::vector<std::string>{"-h"}, {"--help", "--bogus"}, {"--port-map", "m", "--he"}}) {
    Arguments a;
    EXPECT_EQ(parse_arguments(help, a), "") << help[0];
    EXPECT_TRUE(a.help) << help[0];
  }
}

TEST(Arguments, SaysWhatIsWrong) {
  // In the last case --trace takes "COM1=loopback" as its file name, which leaves no device. In
  // "-qh" the unknown q is refused before h can ask for help.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "--port-map FILE is required"},
      {{"COM1=loopback"}, "--port-map FILE is required"},
      {{"--port-map", "m"}, "no device given"},
      {{"--port-map"}, "--port-map needs a file name"},
      {{"--port-map="}, "--port-map needs a file name"},
      {{"--port-map", ""}, "--port-map needs a file name"},
      {{"--port-map", "m", "--trace"}, "--trace needs a file name"},
      {{"--port-map", "m", "COM1"}, "\"COM1\" is not NAME=DEVICE"},
      {{"--port-map", "m", "-"}, "\"-\" is not NAME=DEVICE"},
      {{"--port-map", "m", "--verbose", "COM1=loopback"}, "unknown option --verbose"},
      {{"--port-map", "m", "--help=yes", "COM1=loopback"}, "unknown option --help=yes"},
      {{"-x", "--port-map", "m", "COM1=loopback"}, "unknown option -x"},
      {{"--port-map", "m", "-qh", "COM1=loopback"}, "unknown option -q"},
      {{"--port-map", "m", "COM1=modem"}, "COM1: unknown device \"modem\""},
      {{"--port-map", "m", "--trace", "COM1=loopback"}, "no device given"},
  };
  for (const auto& [args, why] : cases) {
    Arguments a;
    const std::string error = parse_arguments(args, a);
    // Only the start is compared, so a message may go on after it. The empty command line has no
    // args[0] to print.
    EXPECT_EQ(error.substr(0, why.size()), why) << (args.empty() ? "(none)" : args[0]);
  }
}

}  // namespace
}  // namespace volmik::sim

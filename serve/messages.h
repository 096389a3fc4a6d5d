// What a browser may ask of the lab, read from one WebSocket text message, and how often.
// Everything a client sends passes through parse_command: an exact set of keys, each of the
// right type and range, in a message of bounded size. Anything else is refused with a reason.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace volmik::serve {

constexpr int kPorts = 8;               // the library's indexed ports, 0 to 7
constexpr int kInterfacePanel = 8;      // the interface's panel, held like a port
constexpr qsizetype kMaxMessage = 512;  // bytes; every valid command is far shorter
constexpr int kGeneratorMinMs = 10, kGeneratorMaxMs = 2000;
constexpr int kAnalogueChannels = 4;  // shown and settable on the interface panel

enum class Line { dtr, rts, txd };

struct Command {
  enum Type {
    toggle,     // flip an output line: port, line
    generator,  // pulse generator on DTR: port, on, ms
    take,       // become the controller of a port or of the interface panel: port
    release,    // stop being it: port
    dout,       // interface digital outputs: value 0..255
    aout,       // interface analogue output: channel 1..4, value 0..255
    record,     // block recording: measurements, mask 1..15, ms
    trace,      // a recording of a port's lines for its VCD, started or stopped: port, on
  };
  Type type;
  int port = 0;  // 0..7, or kInterfacePanel for dout, aout and record (and take and release)
  Line line = Line::dtr;
  bool on = false;
  int ms = 0;
  int value = 0;
  int channel = 0;
  int measurements = 0;
  int mask = 0;
  int client = 0;  // who gave it: set by the server, never read from the message
};

// The command in text, or nothing with the reason in why.
std::optional<Command> parse_command(const QByteArray& text, QString& why);

// Whether a command changes the device (and so needs a controller); take, release and trace
// do not.
bool commands_device(const Command& c);

// The benches a class page shows at most, and a tile's command: one of a bench's port
// commands (toggle, take, release) with the bench's index beside it.
constexpr int kMaxBenches = 64;
struct TileCommand {
  int bench = 0;
  Command command;
  QByteArray text;  // the port's command alone, as the bench reads it
};
// The command in text ({"t":"toggle","bench":2,"port":0,"line":"dtr"}), or nothing with the
// reason in why.
std::optional<TileCommand> parse_tile_command(const QByteArray& text, QString& why);

// At most `rate` commands a second, taken as a bucket of `rate` that refills continuously:
// a burst of a full second's worth passes, and then one every 1/rate s.
class RateLimit {
 public:
  explicit RateLimit(int rate = 100) : rate_(rate), tokens_(rate) {}
  // Whether one more command may pass at now_ns (monotonic).
  bool allow(int64_t now_ns);

 private:
  int rate_;
  double tokens_;
  int64_t last_ns_ = -1;
};

}  // namespace volmik::serve

// One profile per kind of measurement interface: its name, the line settings it is opened
// with, the probe that finds it, its command bytes by name, its register and RAM bytes, and
// the exchanges and layout of its blocks. The driver's routines take their bytes from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "interface/interface.h"

namespace volmik {

// In a profile's commands: the kind has no such command.
inline constexpr int32_t kNoCommand = -1;

// What discovery sends on a port to find the kind, and the answers that tell it.
struct Probe {
  int32_t first;
  int32_t pause_ms;  // between the two bytes, on top of SENDE's own pause
  int32_t second;
  int32_t lowest, highest;
};

// The command bytes of the interface commands. A base has the channel added.
struct Commands {
  int32_t digital_out = kNoCommand;      // the value follows
  int32_t digital_in = kNoCommand;       // one byte comes back
  int32_t analog_in = kNoCommand;        // the channel follows, the reading comes back
  int32_t analog_in_base = kNoCommand;   // + channel; the reading comes back
  int32_t analog_out_base = kNoCommand;  // + channel; the value follows
  int32_t analog_start = kNoCommand;     // starts the readings that analog_next hands back
  int32_t analog_next = kNoCommand;      // one reading comes back
  int32_t button = kNoCommand;           // one byte comes back, 0 while pressed
  int32_t status_out = kNoCommand;       // the value follows
  int32_t status_in = kNoCommand;        // one byte comes back
  int32_t reset = kNoCommand;            // the reset sequence sends it ten times
};

// Register and RAM command bytes; a pause follows a RAM command byte where the kind needs one.
struct Memory {
  int32_t register_write;
  int32_t register_read;
  int32_t ram_write;
  int32_t ram_read;
  int32_t ram_pause_ms = 0;
};

// One step of a block or program exchange: a byte to send (fixed, or a field of the block
// definition), a pause, or the reset sequence.
struct Step {
  enum Op : uint8_t {
    Send,
    MeasurementsHigh,
    MeasurementsLow,
    Channel,  // value: which, 0 to 3
    IntervalHigh,
    IntervalLow,
    Pause,  // value: ms, on top of the 2 ms after every byte sent
    Reset,
  };
  Op op;
  int32_t value = 0;
};
using Steps = std::span<const Step>;

// The bytes that frame every kind's read-back and upload, whatever the kind.
inline constexpr int32_t kReadBackNext = 1;  // asks for the next byte
inline constexpr int32_t kReadBackEnd = 0;
inline constexpr int32_t kUploadNext = 1;  // a program byte follows
inline constexpr int32_t kUploadEnd = 0;

// How a kind records, hands back and runs: its exchanges and its block buffer.
struct BlockKind {
  Steps define;
  Steps start;              // BLOCKSTART's own 100 ms follow for every kind
  Steps read_back;          // then one byte per kReadBackNext, and a closing kReadBackEnd
  bool first_byte_unasked;  // the first byte comes as the answer to the read-back command
  Steps upload;
  Steps program_start;
  size_t buffer_size;                 // the caller's block buffer and the data file
  size_t definition_size;             // bytes read back before the samples, in BLOCKDEF's order
  size_t interval_at;                 // offset of the interval code, high byte first
  size_t data_limit;                  // D' is limited to this
  int32_t info_result;                // BLOCKINFO's result after a complete read
  int32_t read_extra;                 // BLOCKEIN's result is D' + this
  int32_t trigger_base = kNoCommand;  // + mode 1 to 6; modes 1 to 4 send a value after it
  // The header is the definition, then N, then B; the samples follow it.
  constexpr size_t channel_count_at() const { return definition_size; }
  constexpr size_t block_count_at() const { return definition_size + 1; }
  constexpr size_t header_size() const { return definition_size + 2; }
};

struct Profile {
  int32_t kind;      // the code in HARD
  const char* name;  // as discovery reports it
  const char* line;  // appended to the port name to form the configuration string
  Probe probe;
  Commands commands;
  std::optional<Memory> memory = std::nullopt;     // none: no registers and RAM
  std::optional<BlockKind> blocks = std::nullopt;  // none: records no blocks
};

namespace profiles {

using S = Step;

inline constexpr Profile kCompuLab{
    .kind = volmik::kCompuLab,
    .name = "CompuLab",
    .line = ":19200,N,8,2",
    .probe = {.first = 0, .pause_ms = 0, .second = 1, .lowest = 200, .highest = 209},
    .commands = {.digital_out = 81, .digital_in = 211, .analog_start = 176, .analog_next = 210},
};

// 112 defines a block, 113 starts it, 114 reads it back; 96 uploads a program, 97 starts it.
inline constexpr Step kSiosDefine[] = {
    {S::Send, 112},   {S::MeasurementsHigh}, {S::MeasurementsLow}, {S::Channel, 0},
    {S::Channel, 1},  {S::Channel, 2},       {S::Channel, 3},      {S::Send, 0},
    {S::Send, 0},     {S::Send, 128},        {S::Send, 128},       {S::IntervalHigh},
    {S::IntervalLow}, {S::Send, 2},          {S::Send, 1},         {S::Pause, 2},
};
inline constexpr Step kSiosStart[] = {{S::Send, 113}};
inline constexpr Step kSiosReadBack[] = {{S::Reset}, {S::Send, 114}};
inline constexpr Step kSiosUpload[] = {{S::Send, 96}, {S::Send, 1}, {S::Send, 0}};
inline constexpr Step kSiosProgramStart[] = {{S::Send, 97}, {S::Send, 129}, {S::Send, 0}};

inline constexpr Profile kSios{
    .kind = volmik::kSios,
    .name = "Sios",
    .line = ":19200,N,8,2",
    .probe = {.first = 0, .pause_ms = 0, .second = 1, .lowest = 10, .highest = 10},
    .commands = {.digital_out = 16, .digital_in = 32, .analog_in_base = 47, .analog_out_base = 63},
    .memory = Memory{.register_write = 100, .register_read = 101, .ram_write = 98, .ram_read = 99},
    .blocks =
        BlockKind{
            .define = kSiosDefine,
            .start = kSiosStart,
            .read_back = kSiosReadBack,
            .first_byte_unasked = true,
            .upload = kSiosUpload,
            .program_start = kSiosProgramStart,
            .buffer_size = 30720,
            .definition_size = 14,
            .interval_at = 10,
            .data_limit = 30720,
            .info_result = 15,
            .read_extra = 18,
            .trigger_base = 114,
        },
};

// 1 defines a block, 10 and 9 start it, 2 reads it back; 5 uploads a program, 6 starts it.
inline constexpr Step kZelleDefine[] = {
    {S::Send, 1},      {S::Pause, 2},    {S::MeasurementsHigh}, {S::MeasurementsLow}, {S::Pause, 2},
    {S::Channel, 0},   {S::Channel, 1},  {S::Channel, 2},       {S::Channel, 3},      {S::Pause, 2},
    {S::IntervalHigh}, {S::IntervalLow}, {S::Pause, 10},
};
inline constexpr Step kZelleStart[] = {{S::Reset}, {S::Send, 10}, {S::Pause, 6}, {S::Send, 9}};
inline constexpr Step kZelleReadBack[] = {{S::Reset}, {S::Send, 2}, {S::Pause, 4}};
inline constexpr Step kZelleUpload[] = {{S::Send, 5}, {S::Pause, 4}};
inline constexpr Step kZelleProgramStart[] = {{S::Send, 6}, {S::Pause, 4}};

inline constexpr Profile kZelle{
    .kind = volmik::kZelle,
    .name = "Zelle",
    .line = ":9600,N,8,2",
    // The second byte is the push-button command.
    .probe = {.first = 0, .pause_ms = 10, .second = 13, .lowest = 1, .highest = 1},
    .commands = {.digital_out = 11,
                 .digital_in = 12,
                 .analog_in = 7,
                 .button = 13,
                 .status_out = 14,
                 .status_in = 15,
                 .reset = 0},
    .memory = Memory{.register_write = 17,
                     .register_read = 16,
                     .ram_write = 19,
                     .ram_read = 18,
                     .ram_pause_ms = 4},
    .blocks =
        BlockKind{
            .define = kZelleDefine,
            .start = kZelleStart,
            .read_back = kZelleReadBack,
            .first_byte_unasked = false,
            .upload = kZelleUpload,
            .program_start = kZelleProgramStart,
            .buffer_size = 6146,
            .definition_size = 8,
            .interval_at = 6,
            .data_limit = 6136,
            .info_result = 8,
            .read_extra = 11,
        },
};

// The RS-Box speaks the CompuLab's commands.
inline constexpr Profile kRsBox{
    .kind = volmik::kRsBox,
    .name = "RS-Box",
    .line = ":19200,N,8,2",
    // Any answer to the digital input command tells an RS-Box.
    .probe = {.first = 0,
              .pause_ms = 10,
              .second = kCompuLab.commands.digital_in,
              .lowest = 0,
              .highest = 255},
    .commands = kCompuLab.commands,
};

inline constexpr const Profile* kAll[] = {&kCompuLab, &kSios, &kZelle, &kRsBox};

}  // namespace profiles

// The profile of a kind code; nullptr for none (simulated) or a kind no interface has.
constexpr const Profile* profile_of(int32_t kind) {
  for (const Profile* p : profiles::kAll) {
    if (p->kind == kind) return p;
  }
  return nullptr;
}

}  // namespace volmik

// Block acquisition, program upload and the library's files: the per-kind tables and the
// routines behind the exports. All work on the single port and HARD (state.h) and talk only
// through SENDE and EMPFANG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace volmik {

// What BLOCKDEF sends, once formed from its arguments.
struct BlockDefinition {
  uint16_t measurements;
  uint8_t channels[4];     // channel byte i: i when selected, else 0
  uint16_t interval_code;  // (interval - N) modulo 65536
};

// One step of an exchange: a byte to send (fixed, or a field of the definition), a pause, or
// the reset sequence.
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

// How a kind of interface records, hands back and runs: its exchanges and its block buffer.
struct BlockKind {
  int32_t kind;
  Steps define;
  Steps start;              // BLOCKSTART's own 100 ms follow for every kind
  Steps read_back;          // then one byte per send of 1, and a closing 0
  bool first_byte_unasked;  // the first byte comes as the answer to the read-back command
  Steps upload;
  Steps program_start;
  size_t buffer_size;      // the caller's block buffer and the data file
  size_t definition_size;  // bytes read back before the samples, in BLOCKDEF's order
  size_t interval_at;      // offset of the interval code, high byte first
  size_t data_limit;       // D' is limited to this
  int32_t info_result;     // BLOCKINFO's result after a complete read
  int32_t read_extra;      // BLOCKEIN's result is D' + this
  // The header is the definition, then N, then B; the samples follow it.
  size_t channel_count_at() const { return definition_size; }
  size_t block_count_at() const { return definition_size + 1; }
  size_t header_size() const { return definition_size + 2; }
};

// The table of HARD's kind; nullptr for a kind that records no blocks.
const BlockKind* block_kind();

// The size of a block buffer in a data file or a table for HARD's kind: the Zelle's, or else
// the Sios's.
size_t block_buffer_size();

// Runs the steps; the result of the last byte sent (-1 when none was).
int32_t run_steps(Steps steps, const BlockDefinition& definition = {});

// Told the bytes a read-back (BLOCKEIN) has received or an upload (PROLADEN) has sent so far,
// and the read-back's total once its header says it (0 for an upload, whose caller knows the
// file). None is set by the exports; the command-line tool sets one for its progress bar.
using ProgressHook = void (*)(size_t done, size_t total);
void set_progress_hook(ProgressHook hook);
void report_progress(size_t done, size_t total);

// The header decoders, for HARD's kind.
int32_t measurements_of(const uint8_t* buffer);
int32_t channel_count_of(const uint8_t* buffer);
int32_t interval_of(const uint8_t* buffer);
int32_t block_count_of(const uint8_t* buffer);
uint32_t data_amount_of(const uint8_t* buffer);

}  // namespace volmik

// Block acquisition, program upload and the library's files: the routines behind the exports
// (each kind's exchanges and layout are in its profile). All work on the single port and HARD
// (state.h) and talk only through SENDE and EMPFANG.
#pragma once

#include <cstddef>
#include <cstdint>

#include "interface/profiles.h"
#include "state.h"

namespace volmik {

// What BLOCKDEF sends, once formed from its arguments.
struct BlockDefinition {
  uint16_t measurements;
  uint8_t channels[4];     // channel byte i: i when selected, else 0
  uint16_t interval_code;  // (interval - N) modulo 65536
};

// The blocks of HARD's kind; nullptr for a kind that records no blocks.
const BlockKind* block_kind();

// The size of a block buffer in a data file or a table for HARD's kind: the Zelle's, or else
// the Sios's.
size_t block_buffer_size();

// Runs the steps; the result of the last byte sent (-1 when none was).
int32_t run_steps(Steps steps, const BlockDefinition& definition = {});

// Tells the progress hook (ext/routines.h), if one is set; false when it abandons the transfer.
bool report_progress(size_t done, size_t total);

// The header decoders, for HARD's kind.
int32_t measurements_of(const uint8_t* buffer);
int32_t channel_count_of(const uint8_t* buffer);
int32_t interval_of(const uint8_t* buffer);
int32_t block_count_of(const uint8_t* buffer);
uint32_t data_amount_of(const uint8_t* buffer);

}  // namespace volmik

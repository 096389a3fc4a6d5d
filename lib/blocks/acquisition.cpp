// Block acquisition: definition, trigger, start and read-back, and the header decoders.
#include <cstring>

#include "blocks/blocks.h"
#include "host/host.h"
#include "interface/interface.h"
#include "serial/serial.h"
#include "state.h"
#include "volmik.h"

namespace volmik {

namespace {

constexpr int32_t kStartSettleMs = 100;
constexpr size_t kInfoClear = 16;  // BLOCKINFO clears this much whatever the kind

// Builds the definition from the low four bits of mask: bit i selects channel i + 1, so mask 5
// gives channels {1, 0, 3, 0} and n = 2. Higher mask bits are ignored, and measurements keeps its
// low 16 bits.
BlockDefinition form_definition(int32_t measurements, int32_t mask, int32_t interval) {
  BlockDefinition d{};
  d.measurements = static_cast<uint16_t>(measurements);
  int32_t n = 0;
  for (int i = 0; i < 4; ++i) {
    if (mask & (1 << i)) {
      d.channels[i] = static_cast<uint8_t>(i + 1);
      ++n;
    }
  }
  // Unsigned subtraction wraps instead of overflowing: interval 10 with two channels gives 8,
  // interval 1 with three gives 65534. interval_of adds the count back.
  d.interval_code = static_cast<uint16_t>(static_cast<uint32_t>(interval) - n);
  return d;
}

// High byte first: bytes 1 and 44 give 300.
uint32_t word_at(const uint8_t* buffer, size_t offset) {
  return buffer[offset] * 256u + buffer[offset + 1];
}

}  // namespace

bool report_progress(size_t done, size_t total) {
  return g.progress_hook == nullptr || g.progress_hook(done, total);
}

namespace {

// Reads the definition into the buffer and completes the header; false at the first byte that
// did not come.
bool read_header(const BlockKind& k, uint8_t* buffer, int32_t blocks) {
  run_steps(k.read_back);
  for (size_t i = 0; i < k.definition_size; ++i) {
    // When first_byte_unasked is set, byte 0 is read without a request; every later byte is asked
    // for singly.
    if (i > 0 || !k.first_byte_unasked) SENDE(kReadBackNext);
    const int32_t b = EMPFANG();
    if (b < 0) return false;
    buffer[i] = static_cast<uint8_t>(b);
  }
  // These two counts are not received: the channel count comes from bytes 2 to 5 just read, and
  // the block count is the caller's, cut to 8 bits (258 is stored as 2).
  buffer[k.channel_count_at()] = static_cast<uint8_t>(channel_count_of(buffer));
  buffer[k.block_count_at()] = static_cast<uint8_t>(blocks);
  return true;
}

}  // namespace

int32_t measurements_of(const uint8_t* buffer) {
  return static_cast<int32_t>(word_at(buffer, 0));
}

int32_t channel_count_of(const uint8_t* buffer) {
  int32_t n = 0;
  for (size_t i = 2; i < 6; ++i) n += buffer[i] != 0;
  return n;
}

int32_t interval_of(const uint8_t* buffer) {
  const BlockKind* k = block_kind();
  if (k == nullptr) return 0;  // no block layout: nothing to decode
  // Undoes form_definition's subtraction: 65534 with three channels gives 65537 % 65536 = 1.
  return static_cast<int32_t>((word_at(buffer, k->interval_at) + channel_count_of(buffer)) % 65536);
}

int32_t block_count_of(const uint8_t* buffer) {
  const BlockKind* k = block_kind();
  return k ? buffer[k->block_count_at()] : 0;
}

// Multiplies three values decoded from the header, so the header must be complete: 100
// measurements on two channels in 3 blocks give 600.
uint32_t data_amount_of(const uint8_t* buffer) {
  return static_cast<uint32_t>(measurements_of(buffer)) *
         static_cast<uint32_t>(channel_count_of(buffer)) *
         static_cast<uint32_t>(block_count_of(buffer) % 65536);
}

}  // namespace volmik

using namespace volmik;

extern "C" {

int32_t BLOCKDEF(int32_t measurements, int32_t mask, int32_t interval) {
  const BlockDefinition d = form_definition(measurements, mask, interval);
  ZSYSTEMRESET();
  if (const BlockKind* k = block_kind()) run_steps(k->define, d);
  return 0;
}

int32_t BLOCKTRIGGER(int32_t value, int32_t mode) {
  if (g.HARD != kSios || mode < 1 || mode > 6) return 0;
  SENDE(profiles::kSios.blocks->trigger_base + mode);
  // Modes 1 to 4 carry a value after the trigger byte; 5 and 6 are sent without one.
  if (mode <= 4) SENDE(value);
  return 0;
}

int32_t BLOCKSTART() {
  if (const BlockKind* k = block_kind()) run_steps(k->start);
  PAUSE(kStartSettleMs);
  return 0;
}

int32_t BLOCKINFO(uint8_t* buffer, int32_t blocks) {
  const BlockKind* k = block_kind();
  if (k == nullptr || buffer == nullptr) return -1;
  std::memset(buffer, 0, kInfoClear);
  if (!read_header(*k, buffer, blocks)) return -1;
  SENDE(kReadBackEnd);
  return k->info_result;
}

int32_t BLOCKEIN(uint8_t* buffer, int32_t blocks) {
  const BlockKind* k = block_kind();
  if (k == nullptr || buffer == nullptr) return -1;
  std::memset(buffer, 0, k->buffer_size);
  if (!read_header(*k, buffer, blocks)) return -1;
  // Only the low 16 bits count (70000 becomes 4464), and data_limit then caps the amount.
  size_t amount = data_amount_of(buffer) & 0xFFFF;
  if (amount > k->data_limit) amount = k->data_limit;
  // Counts the bytes received on the line, so the two counts that read_header fills in itself are
  // left out.
  const size_t total = k->definition_size + amount + 1;
  size_t done = k->definition_size;
  bool going_on = report_progress(done, total);
  // One byte more than the data amount is asked for. Bytes that lie past the buffer's end are
  // still asked for, so the interface sees the exchange it expects, and dropped.
  for (size_t offset = k->header_size(); going_on && offset <= k->header_size() + amount;
       ++offset) {
    SENDE(kReadBackNext);
    const int32_t b = EMPFANG();
    if (b < 0) return -1;
    if (offset < k->buffer_size) buffer[offset] = static_cast<uint8_t>(b);
    going_on = report_progress(++done, total);
  }
  // Sent after an abandoned transfer too, so that the exchange is ended before -1 is returned; a
  // missing byte returns earlier without it.
  SENDE(kReadBackEnd);
  return going_on ? static_cast<int32_t>(amount) + k->read_extra : -1;
}

int32_t MESSUNGEN(const uint8_t* buffer) {
  return buffer ? measurements_of(buffer) : -1;
}

int32_t KANALZAHL(const uint8_t* buffer) {
  return buffer ? channel_count_of(buffer) : -1;
}

int32_t ZEITINTERVALL(const uint8_t* buffer) {
  return buffer ? interval_of(buffer) : -1;
}

int32_t BLOCKZAHL(const uint8_t* buffer) {
  return buffer ? block_count_of(buffer) : -1;
}

int32_t DATENMENGE(const uint8_t* buffer) {
  return buffer ? static_cast<int32_t>(data_amount_of(buffer)) : -1;
}

}  // extern "C"

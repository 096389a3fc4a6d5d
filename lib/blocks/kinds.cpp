// The block and program exchanges of the Sios and the Zelle, and their block buffers.
#include "blocks/blocks.h"
#include "interface/interface.h"
#include "serial/serial.h"
#include "state.h"
#include "volmik.h"

namespace volmik {

namespace {

using S = Step;

constexpr Step kSiosDefine[] = {
    {S::Send, 112},   {S::MeasurementsHigh}, {S::MeasurementsLow}, {S::Channel, 0},
    {S::Channel, 1},  {S::Channel, 2},       {S::Channel, 3},      {S::Send, 0},
    {S::Send, 0},     {S::Send, 128},        {S::Send, 128},       {S::IntervalHigh},
    {S::IntervalLow}, {S::Send, 2},          {S::Send, 1},         {S::Pause, 2},
};
constexpr Step kSiosStart[] = {{S::Send, 113}};
constexpr Step kSiosReadBack[] = {{S::Reset}, {S::Send, 114}};
constexpr Step kSiosUpload[] = {{S::Send, 96}, {S::Send, 1}, {S::Send, 0}};
constexpr Step kSiosProgramStart[] = {{S::Send, 97}, {S::Send, 129}, {S::Send, 0}};

constexpr Step kZelleDefine[] = {
    {S::Send, 1},      {S::Pause, 2},    {S::MeasurementsHigh}, {S::MeasurementsLow}, {S::Pause, 2},
    {S::Channel, 0},   {S::Channel, 1},  {S::Channel, 2},       {S::Channel, 3},      {S::Pause, 2},
    {S::IntervalHigh}, {S::IntervalLow}, {S::Pause, 10},
};
constexpr Step kZelleStart[] = {{S::Reset}, {S::Send, 10}, {S::Pause, 6}, {S::Send, 9}};
constexpr Step kZelleReadBack[] = {{S::Reset}, {S::Send, 2}, {S::Pause, 4}};
constexpr Step kZelleUpload[] = {{S::Send, 5}, {S::Pause, 4}};
constexpr Step kZelleProgramStart[] = {{S::Send, 6}, {S::Pause, 4}};

constexpr BlockKind kKinds[] = {
    {kSios, kSiosDefine, kSiosStart, kSiosReadBack, true, kSiosUpload, kSiosProgramStart, 30720, 14,
     10, 30720, 15, 18},
    {kZelle, kZelleDefine, kZelleStart, kZelleReadBack, false, kZelleUpload, kZelleProgramStart,
     6146, 8, 6, 6136, 8, 11},
};

int32_t send_field(const Step& s, const BlockDefinition& d) {
  switch (s.op) {
    case S::Send:
      return SENDE(s.value);
    case S::MeasurementsHigh:
      return SENDE(d.measurements >> 8);
    case S::MeasurementsLow:
      return SENDE(d.measurements & 0xFF);
    case S::Channel:
      return SENDE(d.channels[s.value & 3]);
    case S::IntervalHigh:
      return SENDE(d.interval_code >> 8);
    case S::IntervalLow:
      return SENDE(d.interval_code & 0xFF);
    case S::Pause:
    case S::Reset:
      break;
  }
  return -1;
}

}  // namespace

const BlockKind* block_kind() {
  for (const BlockKind& k : kKinds) {
    if (k.kind == HARD) return &k;
  }
  return nullptr;
}

size_t block_buffer_size() {
  const BlockKind* k = block_kind();
  return k && k->kind == kZelle ? k->buffer_size : kKinds[0].buffer_size;
}

int32_t run_steps(Steps steps, const BlockDefinition& definition) {
  int32_t last = -1;
  for (const Step& s : steps) {
    if (s.op == S::Pause) {
      DELAY(s.value);
    } else if (s.op == S::Reset) {
      ZSYSTEMRESET();
    } else {
      last = send_field(s, definition);
    }
  }
  return last;
}

}  // namespace volmik

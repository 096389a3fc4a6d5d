// The block and program exchanges of HARD's kind, as its profile gives them, and its block
// buffer.
#include "blocks/blocks.h"
#include "host/host.h"
#include "interface/interface.h"
#include "serial/serial.h"
#include "state.h"
#include "volmik.h"

namespace volmik {

namespace {

using S = Step;

int32_t send_field(const Step& s, const BlockDefinition& d) {
  switch (s.op) {
    case S::Send:
      return SENDE(s.value);
    case S::MeasurementsHigh:
      return SENDE(d.measurements >> 8);
    case S::MeasurementsLow:
      return SENDE(d.measurements & 0xFF);
    case S::Channel:
      // The mask keeps the index within the four channel bytes whatever value the step holds.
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

// Null both for a code without a profile and for a profile without blocks. The pointer leads into
// the profile itself, so callers must not free it.
const BlockKind* block_kind() {
  const Profile* p = profile_of(g.HARD);
  return p && p->blocks ? &*p->blocks : nullptr;
}

size_t block_buffer_size() {
  // Kinds other than the Zelle get the Sios's size, so there is a size even where block_kind gives
  // nullptr.
  return (g.HARD == kZelle ? profiles::kZelle : profiles::kSios).blocks->buffer_size;
}

int32_t run_steps(Steps steps, const BlockDefinition& definition) {
  int32_t last = -1;
  for (const Step& s : steps) {
    if (s.op == S::Pause) {
      PAUSE(s.value);
    } else if (s.op == S::Reset) {
      ZSYSTEMRESET();
    } else {
      // Pauses and resets leave last alone, so a send's result survives the steps that follow it.
      last = send_field(s, definition);
    }
  }
  return last;
}

}  // namespace volmik

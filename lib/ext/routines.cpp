// The programs' surface over the library's state and its routines.
#include "ext/routines.h"

#include <algorithm>
#include <vector>

#include "blocks/blocks.h"
#include "interface/interface.h"
#include "interface/profiles.h"
#include "platform/serial/ports.h"
#include "protocol/port_name.h"
#include "state.h"

namespace volmik::ext {

void set_progress_hook(ProgressHook hook) {
  g.progress_hook = hook;
}

const char* kind_name(int32_t kind) {
  const Profile* p = profile_of(kind);
  return p ? p->name : nullptr;
}

int32_t kind_of_name(std::string_view name) {
  // "RS-Box" is also written without its dash, as a command line takes it.
  auto plain = [](std::string_view s) {
    // Case and dashes are dropped on both sides, so "rsbox" and "RS-BOX" both match "RS-Box".
    std::string out = protocol::folded(s);
    std::erase(out, '-');
    return out;
  };
  for (const Profile* p : profiles::kAll) {
    if (!name.empty() && plain(name) == plain(p->name)) return p->kind;
  }
  return kNone;
}

const char* found_port() {
  return g.last_found;
}

// An unknown kind gives nullopt too, as does one whose profile holds no blocks.
std::optional<BlockLayout> block_layout(int32_t kind) {
  const Profile* p = profile_of(kind);
  if (p == nullptr || !p->blocks) return std::nullopt;
  return BlockLayout{p->blocks->buffer_size, p->blocks->header_size()};
}

std::string block_csv(const uint8_t* buffer) {
  const BlockKind* k = block_kind();
  if (k == nullptr || buffer == nullptr) return {};
  std::vector<int> channels;
  // A nonzero byte marks a channel as recorded; its position, not its value, gives the number in
  // the heading.
  for (int i = 0; i < 4; ++i) {
    if (buffer[2 + i] != 0) channels.push_back(i + 1);
  }
  std::string text = "time_ms";
  for (int c : channels) text += ",channel " + std::to_string(c);
  text += "\n";
  const size_t at = k->header_size();
  // Without channels the amount is 0, and a step of 1 makes the loop's test fail at once; a step
  // of 0 would let it write a row for every measurement.
  const size_t step = channels.empty() ? 1 : channels.size();
  // Cut to the room behind the header, so that a header claiming more samples than fit cannot lead
  // reads past the buffer.
  const size_t amount = std::min<size_t>(data_amount_of(buffer), k->buffer_size - at);
  const auto measurements = static_cast<size_t>(std::max(0, measurements_of(buffer)));
  const auto interval = static_cast<size_t>(std::max(0, interval_of(buffer)));
  // A row is written only when all its samples lie within amount: with two channels and amount 5,
  // rows 0 and 1 pass and row 2 stops the loop, since 3 * 2 is 6.
  for (size_t j = 0; j < measurements && (j + 1) * step <= amount; ++j) {
    text += std::to_string(j * interval);
    for (size_t c = 0; c < channels.size(); ++c) {
      text += "," + std::to_string(int(buffer[at + j * step + c]));
    }
    text += "\n";
  }
  return text;
}

bool library_refused() {
  return g.REFUSED;
}

bool set_raw_timeouts(int32_t handle, const RawTimeouts& t) {
  return platform::port_set_timeouts(handle, {0, 0, t.read_ms, t.write_ms_per_byte, t.write_ms});
}

uint32_t raw_read(int32_t handle, uint8_t* into, uint32_t n) {
  return platform::port_read(handle, into, n);
}

uint32_t raw_write(int32_t handle, const uint8_t* data, uint32_t n) {
  return platform::port_write(handle, data, n);
}

InputLines read_inputs(int32_t handle) {
  uint32_t bits = 0;
  if (!platform::port_modem_status(handle, bits)) return {};
  return {.dsr = (bits & platform::kStatusDsr) != 0,
          .cts = (bits & platform::kStatusCts) != 0,
          .dcd = (bits & platform::kStatusRlsd) != 0,
          .ri = (bits & platform::kStatusRing) != 0};
}

}  // namespace volmik::ext

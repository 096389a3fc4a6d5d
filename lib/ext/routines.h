// What the programs around the library need of it beyond the exports: its progress hook, the
// kinds of measurement interface by name and their block layouts, what discovery found, whether
// this process was refused the library, raw transfer for a terminal, and the inputs in one look.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace volmik::ext {

// Told the bytes a read-back (BLOCKEIN) has received or an upload (PROLADEN) has sent so far,
// and the read-back's total once its header says it (0 for an upload, whose caller knows the
// file). None is set by the exports; a program sets one for its progress bar. nullptr: none.
// It gives whether to go on: false abandons the transfer after this byte, ended on the line as
// a finished one is, and the export gives -1 (a program stopping at once).
using ProgressHook = bool (*)(size_t done, size_t total);
void set_progress_hook(ProgressHook hook);

// The name of a kind ("Sios"); nullptr for none or a kind no interface has.
const char* kind_name(int32_t kind);
// The kind of a name in any case ("sios", "RS-Box" or "rsbox"); 0 for a name no kind has.
int32_t kind_of_name(std::string_view name);
// The port ("COM2") where the last FINDHARD found an interface; empty when it found none.
const char* found_port();

// The block buffer of a kind that records blocks: its size and its header's.
struct BlockLayout {
  size_t buffer_size;
  size_t header_size;
  size_t sample_room() const { return buffer_size - header_size; }
};
// nullopt for the kinds that record none.
std::optional<BlockLayout> block_layout(int32_t kind);
// A block buffer that BLOCKEIN filled, as CSV for the kind the library holds (GETHARD): a line
// "time_ms,channel 1,..." with the channels recorded, then one line a measurement. Empty for
// a kind that records no blocks.
std::string block_csv(const uint8_t* buffer);

// True when another program holds the library, so that this process is refused it (every
// export does nothing).
bool library_refused();

// Raw transfer on a port the library holds (GETCOM's or IX_OPENCOM's handle), for a terminal:
// whole buffers, no pause after a byte. A read waits at most read_ms in all; a write of n bytes
// at most write_ms_per_byte * n + write_ms. False when the handle is not a port of the library's.
struct RawTimeouts {
  uint32_t read_ms;
  uint32_t write_ms_per_byte;
  uint32_t write_ms;
};
bool set_raw_timeouts(int32_t handle, const RawTimeouts& timeouts);
// The bytes read (0 when none came in time) and written.
uint32_t raw_read(int32_t handle, uint8_t* into, uint32_t n);
uint32_t raw_write(int32_t handle, const uint8_t* data, uint32_t n);

// The four inputs of a port the library holds, from one status read: seen at one moment, and a
// network port's reports taken in once rather than once a line (as DSR, CTS, DCD and RI each
// do), for a program that looks at them thousands of times a second. All off where the status
// cannot be read (a pseudo-terminal, a dead connection), as the exports read them then.
struct InputLines {
  bool dsr = false, cts = false, dcd = false, ri = false;
};
InputLines read_inputs(int32_t handle);

}  // namespace volmik::ext

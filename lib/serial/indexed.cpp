// The indexed ports: eight ports beside the single one, each the same steps on its own
// handle. Their results are their own (an invalid index gives 0 on the inputs, a port-less
// index 0 on the byte transfers); COM and HARD are never touched.
#include <errno.h>

#include "platform/failure.h"
#include "platform/serial/ports.h"
#include "serial/serial.h"
#include "state.h"
#include "volmik.h"

namespace volmik {

namespace {

bool valid(int32_t index) {
  return index >= 0 && index <= 7;
}

void close_index(int32_t index) {
  if (g.ix[index].DMCOM != 0) platform::port_close(g.ix[index].DMCOM);
  g.ix[index].DMCOM = 0;
}

int32_t indexed_input(int32_t index, uint32_t mask) {
  if (!valid(index)) return 0;
  return port_steps::input(g.ix[index].DMCOM, mask);
}

}  // namespace

}  // namespace volmik

using namespace volmik;

extern "C" {

int32_t IX_OPENCOM(int32_t index, const char* config) {
  if (!valid(index)) {
    platform::set_reason(EINVAL);
    return 0;
  }
  close_index(index);
  g.ix[index].DMCOM = port_steps::open_device(config);
  const int32_t h = g.ix[index].DMCOM;
  if (h == 0) return 0;
  // A refused configuration leaves the port open at the index; the lines are switched
  // before the time-outs, so they are set even when the time-outs are refused.
  if (!port_steps::configure(h, config)) return 0;
  port_steps::switch_open_lines(h);
  if (!port_steps::set_open_timeouts(h)) return 0;
  return h;
}

int32_t IX_CLOSECOM(int32_t index) {
  if (!valid(index)) return -1;
  close_index(index);
  return 0;
}

int32_t IX_STRLENGTH(int32_t index, int32_t length) {
  if (!valid(index)) return -1;
  const int32_t old = g.ix[index].DMLEN;
  g.ix[index].DMLEN = length;
  return old;
}

int32_t IX_STRREAD(int32_t index, char* buffer) {
  if (!valid(index) || buffer == nullptr || buffer[0] == 0) return 0;
  // A length of 0 or below reads nothing: the text comes back empty, as from STRREAD.
  if (g.ix[index].DMLEN <= 0) buffer[0] = 0;
  port_steps::read_fixed(buffer, g.ix[index].DMLEN, [index] { return IX_READBYTE(index); });
  return 0;
}

int32_t IX_TIMEOUT(int32_t index, int32_t ms) {
  if (!valid(index)) return -1;
  if (!port_steps::set_read_timeout(g.ix[index].DMCOM, ms)) return -1;
  const int32_t old = g.ix[index].DMOUT;
  g.ix[index].DMOUT = ms;
  return old;
}

int32_t IX_SENDBYTE(int32_t index, int32_t byte) {
  if (!valid(index)) return -1;
  if (g.ix[index].DMCOM == 0) return 0;
  return port_steps::send_byte(g.ix[index].DMCOM, byte);
}

int32_t IX_READBYTE(int32_t index) {
  if (!valid(index)) return -1;
  if (g.ix[index].DMCOM == 0) return 0;
  return port_steps::receive_byte(g.ix[index].DMCOM);
}

int32_t IX_SENDSTRING(int32_t index, const char* text) {
  if (!valid(index)) return -1;
  if (g.ix[index].DMCOM == 0 || text == nullptr) return 0;
  return port_steps::send_text(g.ix[index].DMCOM, text);
}

int32_t IX_READSTRING(int32_t index, char* text) {
  if (!valid(index)) return -1;
  if (g.ix[index].DMCOM == 0 || text == nullptr) return 0;
  return port_steps::receive_text(g.ix[index].DMCOM, text);
}

int32_t IX_RTS(int32_t index, int32_t on) {
  if (valid(index)) platform::port_set_rts(g.ix[index].DMCOM, on != 0);
  return 0;
}

int32_t IX_DTR(int32_t index, int32_t on) {
  if (valid(index)) platform::port_set_dtr(g.ix[index].DMCOM, on != 0);
  return 0;
}

int32_t IX_TXD(int32_t index, int32_t on) {
  if (valid(index)) platform::port_set_break(g.ix[index].DMCOM, on != 0);
  return 0;
}

int32_t IX_CTS(int32_t index) {
  return indexed_input(index, platform::kStatusCts);
}
int32_t IX_DCD(int32_t index) {
  return indexed_input(index, platform::kStatusRlsd);
}
int32_t IX_DSR(int32_t index) {
  return indexed_input(index, platform::kStatusDsr);
}
int32_t IX_RI(int32_t index) {
  return indexed_input(index, platform::kStatusRing);
}

}  // extern "C"

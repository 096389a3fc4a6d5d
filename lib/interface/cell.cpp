// The cell device's (Zelle's) byte protocol, and the register and RAM commands it shares
// with the Sios.
#include "host/host.h"
#include "interface/interface.h"
#include "interface/profiles.h"
#include "platform/serial/ports.h"
#include "serial/serial.h"
#include "state.h"
#include "volmik.h"

namespace volmik {

namespace {

// The Zelle's command bytes.
constexpr const Commands& kBytes = profiles::kZelle.commands;

// The register and RAM bytes of HARD's kind; nullptr for a kind that has none.
const Memory* memory_bytes() {
  const Profile* p = profile_of(g.HARD);
  return p && p->memory ? &*p->memory : nullptr;
}

// Sends a RAM command byte, its pause, and the address high byte first. The high byte is
// the quotient truncated toward zero; SENDE keeps the low 8 bits of both.
void send_ram_command(int32_t command, int32_t pause_ms, int32_t address) {
  SENDE(command);
  if (pause_ms > 0) PAUSE(pause_ms);
  SENDE(address / 256);
  SENDE(address);
}

int32_t answer_or_zero() {
  int32_t b = EMPFANG();
  return b < 0 ? 0 : b;
}

}  // namespace

int32_t ZDEZAUS(int32_t value) {
  SENDE(kBytes.digital_out);
  return SENDE((value & 15) * 16 + 15);
}

int32_t ZDEZEIN() {
  SENDE(kBytes.digital_in);
  return answer_or_zero() >> 4;
}

int32_t ZAEIN(int32_t index) {
  SENDE(kBytes.analog_in);
  SENDE(static_cast<int32_t>(static_cast<uint32_t>(index) + 1u));
  return answer_or_zero();
}

int32_t ZUBAT() {
  ZSYSTEMRESET();
  const int32_t v = ZAEIN(3);
  // Reading to millivolts through the Zelle's divider, in whole tenths of a volt.
  const auto tenths = static_cast<int32_t>(v * (1.0 / 255) * 25 * 1290 * (1.0 / 470));
  return tenths * 100;
}

int32_t ZTASTER() {
  SENDE(kBytes.button);
  return EMPFANG() == 0 ? 1 : 0;
}

int32_t ZSTAUS(int32_t value) {
  if (value < 0) value = 0;
  SENDE(kBytes.status_out);
  return SENDE(value);
}

int32_t ZSTEIN() {
  SENDE(kBytes.status_in);
  return EMPFANG() == 0 ? 0 : 1;
}

int32_t ZSYSTEMRESET() {
  for (int i = 0; i < 10; ++i) {
    SENDE(kBytes.reset);
    PAUSE(2);
    PAUSE(10);
  }
  platform::port_purge(g.COM, platform::Buffer::Receive);
  return platform::port_purge(g.COM, platform::Buffer::Transmit) ? 1 : 0;
}

int32_t ZREGAUS(int32_t reg, int32_t value) {
  const Memory* m = memory_bytes();
  if (m == nullptr) return -1;
  SENDE(m->register_write);
  SENDE(reg);
  return SENDE(value);
}

int32_t ZREGEIN(int32_t reg) {
  const Memory* m = memory_bytes();
  if (m == nullptr) return -1;
  SENDE(m->register_read);
  SENDE(reg);
  return EMPFANG();
}

int32_t ZRAMAUS(int32_t address, int32_t value) {
  const Memory* m = memory_bytes();
  if (m == nullptr) return -1;
  send_ram_command(m->ram_write, m->ram_pause_ms, address);
  return SENDE(value);
}

int32_t ZRAMEIN(int32_t address) {
  const Memory* m = memory_bytes();
  if (m == nullptr) return -1;
  send_ram_command(m->ram_read, m->ram_pause_ms, address);
  return EMPFANG();
}

}  // namespace volmik

// The interface command set: DOUT, DIN, AIN and AOUT dispatched by kind, the kind-0
// simulation on the millisecond clock, RC, and the thin exports of every command.
#include <cmath>

#include "host/host.h"
#include "interface/interface.h"
#include "interface/profiles.h"
#include "platform/clock.h"
#include "serial/serial.h"
#include "state.h"
#include "volmik.h"

namespace volmik {

namespace {

// Which protocol a kind speaks in the four basic commands.
enum class Branch { CompuLabRsBox, Sios, Zelle, Simulated, Unserved };

Branch branch() {
  switch (g.HARD) {
    case kCompuLab:
    case kRsBox:
      return Branch::CompuLabRsBox;
    case kSios:
      return Branch::Sios;
    case kZelle:
      return Branch::Zelle;
    case kNone:
      return Branch::Simulated;
    default:
      return Branch::Unserved;
  }
}

// The command bytes of HARD's kind; only for a kind an interface has.
const Commands& bytes() {
  return profile_of(g.HARD)->commands;
}

// Results of the commands for a kind no interface has.
constexpr int32_t kUnservedDigitalOut = 1;
constexpr int32_t kUnservedDigitalIn = 127;
constexpr int32_t kUnservedAnalogIn = -1;

// A caller may pass any 32-bit value; command bytes wrap instead of overflowing.
int32_t wrap_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// CompuLab and RS-Box: a start byte, then three reads; the first answer is stale, the second
// is channel 2 and the third channel 1.
int32_t lab_analog_in(int32_t channel) {
  if (channel != 1 && channel != 2) return 0;
  SENDE(bytes().analog_start);
  PAUSE(1);
  int32_t answers[3];
  for (int32_t& answer : answers) {
    SENDE(bytes().analog_next);
    PAUSE(1);
    answer = EMPFANG();
  }
  return channel == 1 ? answers[2] : answers[1];
}

}  // namespace

int32_t simulated_channel(int32_t channel, uint32_t clock_ms) {
  const double s = clock_ms * 0.001;
  const double slow = 6.283 * 0.025 * s;
  const double fast = 6.283 * (0.025 + 0.001) * s;
  double value;
  switch (channel) {
    case 1:
      value = 127 * std::sin(slow) + 127;
      break;
    case 2:
      value = 127 * std::cos(fast) + 127;
      break;
    case 3:
      value = 127 * std::sin(fast) + 127;
      break;
    case 4:
      value = 127 * std::cos(slow) + 127;
      break;
    default:
      return -1;
  }
  return static_cast<int32_t>(value);  // toward zero
}

int32_t DEZAUS(int32_t value) {
  switch (branch()) {
    case Branch::CompuLabRsBox:
    case Branch::Sios:
      SENDE(bytes().digital_out);
      return SENDE(value);
    case Branch::Zelle:
      return ZDEZAUS(value);
    case Branch::Simulated:
    case Branch::Unserved:
      break;
  }
  return kUnservedDigitalOut;
}

int32_t DEZEIN() {
  switch (branch()) {
    case Branch::CompuLabRsBox:
    case Branch::Sios:
      SENDE(bytes().digital_in);
      return EMPFANG();
    case Branch::Zelle:
      return ZDEZEIN();
    case Branch::Simulated:
      return simulated_channel(1, platform::clock_ms());
    case Branch::Unserved:
      break;
  }
  return kUnservedDigitalIn;
}

int32_t AEIN(int32_t channel) {
  switch (branch()) {
    case Branch::CompuLabRsBox:
      return lab_analog_in(channel);
    case Branch::Sios:
      SENDE(wrap_add(bytes().analog_in_base, channel));
      return EMPFANG();
    case Branch::Zelle:
      return ZAEIN(wrap_add(channel, -1));
    case Branch::Simulated:
      return simulated_channel(channel, platform::clock_ms());
    case Branch::Unserved:
      break;
  }
  return kUnservedAnalogIn;
}

int32_t AAUS(int32_t channel, int32_t value) {
  if (g.HARD != kSios) return 0;
  SENDE(wrap_add(bytes().analog_out_base, channel));
  return SENDE(value);
}

}  // namespace volmik

using namespace volmik;

extern "C" {

int32_t DOUT(int32_t value) {
  return DEZAUS(value);
}

int32_t DIN() {
  return DEZEIN();
}

int32_t AIN(int32_t channel) {
  return AEIN(channel);
}

int32_t AOUT(int32_t channel, int32_t value) {
  return AAUS(channel, value);
}

int32_t UBAT() {
  return ZUBAT();
}

int32_t TASTER() {
  return ZTASTER();
}

int32_t STAUS(int32_t value) {
  return ZSTAUS(value);
}

int32_t STEIN() {
  return ZSTEIN();
}

int32_t SYSTEMRESET() {
  return ZSYSTEMRESET();
}

int32_t REGAUS(int32_t reg, int32_t value) {
  return ZREGAUS(reg, value);
}

int32_t REGEIN(int32_t reg) {
  return ZREGEIN(reg);
}

int32_t RAMAUS(int32_t value, int32_t address) {
  return ZRAMAUS(address, value);  // value first for the caller, address first inside
}

int32_t RAMEIN(int32_t address) {
  return ZRAMEIN(address);
}

// A discharging RC element (time constant 1 s) on the stopwatch.
int32_t RC() {
  const uint32_t elapsed = static_cast<uint32_t>(TIMEREAD());
  const double s = elapsed * 0.001;
  return static_cast<int32_t>(255 * std::exp(-s / 1.0));
}

}  // extern "C"

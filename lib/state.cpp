#include "state.h"

#include <algorithm>

#include "test_seams.h"

namespace volmik {

namespace {
// What STRREAD and IX_STRREAD read, and the read time-out, before any call sets them.
constexpr int32_t kReadLength = 14;
constexpr int32_t kReadTimeMs = 30;
}  // namespace

int32_t COM = 0;
int32_t HARD = 0;
int32_t READLENGTH = kReadLength;
int32_t READTIME = kReadTimeMs;
int32_t DMCOM[8] = {0, 0, 0, 0, 0, 0, 0, 0};
int32_t DMOUT[8] = {kReadTimeMs, kReadTimeMs, kReadTimeMs, kReadTimeMs,
                    kReadTimeMs, kReadTimeMs, kReadTimeMs, kReadTimeMs};
int32_t DMLEN[8] = {kReadLength, kReadLength, kReadLength, kReadLength,
                    kReadLength, kReadLength, kReadLength, kReadLength};
uint32_t T0 = 0;
thread_local uint8_t KEYS[256] = {};
uint16_t PUMPTICK = 0;
bool REFUSED = false;
char PROGSAVE_NAME[256] = {};
char PROGLOAD_NAME[256] = {};

void reset_state_for_tests() {
  COM = 0;
  HARD = 0;
  READLENGTH = kReadLength;
  READTIME = kReadTimeMs;
  std::fill(std::begin(DMCOM), std::end(DMCOM), 0);
  std::fill(std::begin(DMOUT), std::end(DMOUT), kReadTimeMs);
  std::fill(std::begin(DMLEN), std::end(DMLEN), kReadLength);
  T0 = 0;
  std::fill(std::begin(KEYS), std::end(KEYS), 0);
  PUMPTICK = 0;
  REFUSED = false;
  std::fill(std::begin(PROGSAVE_NAME), std::end(PROGSAVE_NAME), 0);
  std::fill(std::begin(PROGLOAD_NAME), std::end(PROGLOAD_NAME), 0);
  platform::shift_clock_for_tests(0);
}

}  // namespace volmik

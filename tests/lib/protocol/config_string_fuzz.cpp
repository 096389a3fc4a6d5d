// libFuzzer target: any text as a port configuration string. A string that is read gives a
// line a port can have; one that is not leaves the settings as they were.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/line_settings.h"

using namespace volmik::protocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const LineSettings before{1200, Parity::Mark, 6, StopBits::Two};
  LineSettings s = before;
  if (parse_config_string(text, s)) {
    if (s.baud == 0 || s.data_bits < 5 || s.data_bits > 8 || !stop_bits_fit(s)) __builtin_trap();
  } else if (!(s == before)) {
    __builtin_trap();
  }
  return 0;
}

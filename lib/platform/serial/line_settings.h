// Line settings and the configuration-string parser.
#pragma once

#include <cstdint>
#include <string_view>

namespace volmik::platform {

enum class StopBits : uint8_t { One, OnePointFive, Two };

struct LineSettings {
  uint32_t baud = 9600;
  char parity = 'N';  // one of N, E, O, M, S
  uint8_t data_bits = 8;
  StopBits stop_bits = StopBits::One;

  bool operator==(const LineSettings&) const = default;
};

// Reads "COMn:baud,P,D,S" or "baud,P,D,S" (P one of N E O M S in either case, D 5 to 8,
// S 1, 1.5 or 2) into settings. Returns false, leaving settings untouched, when the text
// cannot be read entirely.
bool parse_config_string(std::string_view text, LineSettings& settings);

}  // namespace volmik::platform

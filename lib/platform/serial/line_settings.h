// Line settings and the configuration-string parser.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace volmik::platform {

enum class Parity : uint8_t { None, Odd, Even, Mark, Space };
enum class StopBits : uint8_t { One, OnePointFive, Two };

struct LineSettings {
  uint32_t baud = 9600;
  Parity parity = Parity::None;
  uint8_t data_bits = 8;
  StopBits stop_bits = StopBits::One;

  bool operator==(const LineSettings&) const = default;
};

// The letters of the parities in configuration strings (and the simulator's trace), in the
// order of the enum.
inline constexpr char kParityLetters[] = {'N', 'O', 'E', 'M', 'S'};

constexpr char parity_letter(Parity p) {
  return kParityLetters[static_cast<uint8_t>(p)];
}

// The parity an upper-case letter names; nullopt for any other character.
constexpr std::optional<Parity> parity_from_letter(char c) {
  for (uint8_t i = 0; i < sizeof kParityLetters; ++i) {
    if (kParityLetters[i] == c) return static_cast<Parity>(i);
  }
  return std::nullopt;
}

// "1", "1.5" or "2", as configuration strings write them.
constexpr const char* stop_bits_text(StopBits s) {
  switch (s) {
    case StopBits::OnePointFive:
      return "1.5";
    case StopBits::Two:
      return "2";
    default:
      return "1";
  }
}

// Reads "COMn:baud,P,D,S" or "baud,P,D,S" (P one of N E O M S in either case, D 5 to 8,
// S 1, 1.5 or 2) into settings. Returns false, leaving settings untouched, when the text
// cannot be read entirely.
bool parse_config_string(std::string_view text, LineSettings& settings);

}  // namespace volmik::platform

// Line settings and the configuration-string parser.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace volmik::protocol {

enum class Parity : uint8_t { None, Odd, Even, Mark, Space };
enum class StopBits : uint8_t { One, OnePointFive, Two };
// The handshake: none, XON/XOFF both ways, or RTS/CTS both ways.
enum class Flow : uint8_t { None, XonXoff, Hardware };

struct LineSettings {
  uint32_t baud = 9600;
  Parity parity = Parity::None;
  uint8_t data_bits = 8;
  StopBits stop_bits = StopBits::One;
  Flow flow = Flow::None;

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

// Whether a line can have these stop bits with these data bits: 1.5 only with 5, 2 only with
// 6 to 8.
constexpr bool stop_bits_fit(const LineSettings& s) {
  return s.stop_bits == StopBits::One ||
         (s.stop_bits == StopBits::OnePointFive) == (s.data_bits == 5);
}

// Reads a configuration string into settings, in either of the two forms of the mode command,
// after an optional "COMn:" (letters in either case throughout, blanks allowed before and
// after the fields):
//   "baud,P,D,S[,H]"  baud in decimal, or abbreviated: 11, 30, 60 for 110, 300, 600; 12, 24,
//                     48, 96 for 1200 to 9600; 19 for 19200. P one of N E O M S, D 5 to 8,
//                     S 1, 1.5 or 2, H x (XON/XOFF) or p (hardware handshake).
//   "baud=B parity=P data=D stop=S to= xon= odsr= octs= dtr= rts= idsr="  any of them, in any
//                     order; what is not named keeps its value from settings (baud=110
//                     without stop= gives 2 stop bits).
// Either way the handshake is none unless the string asks for one. Returns false, leaving
// settings untouched, when the text cannot be read entirely or the stop bits do not fit the
// data bits.
bool parse_config_string(std::string_view text, LineSettings& settings);

}  // namespace volmik::protocol

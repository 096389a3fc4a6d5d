/*
 * Parses a configuration string by eating a view from the front: each helper removes what it
 * recognises and leaves the view alone on failure. Fields gather in a copy that replaces the
 * caller's settings only once the whole text is read.
 */
#include "platform/serial/line_settings.h"

#include <cctype>

namespace volmik::platform {

namespace {

constexpr uint32_t kMaxBaud = 4000000;

bool take_number(std::string_view& s, uint32_t& value) {
  size_t i = 0;
  uint64_t v = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
    v = v * 10 + static_cast<uint64_t>(s[i] - '0');
    // Checked at each digit, so v never passes 40000009 and a long run of digits cannot wrap.
    if (v > kMaxBaud) return false;
    ++i;
  }
  if (i == 0) return false;
  value = static_cast<uint32_t>(v);
  s.remove_prefix(i);
  return true;
}

bool take(std::string_view& s, std::string_view token) {
  // substr stops at the end of s, so a text shorter than the token just compares unequal.
  if (s.substr(0, token.size()) != token) return false;
  s.remove_prefix(token.size());
  return true;
}

}  // namespace

bool parse_config_string(std::string_view s, LineSettings& settings) {
  // Optional port prefix: COM and digits (possibly none), then a colon.
  if (s.size() >= 3 && (s.substr(0, 3) == "COM" || s.substr(0, 3) == "com")) {
    size_t i = 3;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    // Without the colon the prefix stays, and take_number then fails on its letter.
    if (i < s.size() && s[i] == ':') s.remove_prefix(i + 1);
  }
  LineSettings out = settings;
  uint32_t baud = 0, data = 0;
  if (!take_number(s, baud) || baud == 0 || !take(s, ",")) return false;
  if (s.empty()) return false;
  auto parity =
      parity_from_letter(static_cast<char>(std::toupper(static_cast<unsigned char>(s[0]))));
  if (!parity) return false;
  s.remove_prefix(1);
  if (!take(s, ",") || !take_number(s, data) || data < 5 || data > 8 || !take(s, ",")) return false;
  // 1.5 before 1, which is its prefix.
  bool stop_read = false;
  for (StopBits b : {StopBits::OnePointFive, StopBits::One, StopBits::Two}) {
    if (take(s, stop_bits_text(b))) {
      out.stop_bits = b;
      stop_read = true;
      break;
    }
  }
  if (!stop_read) return false;
  // Leftovers refuse the string: "9600,N,8,2x" fails here on the x.
  if (!s.empty()) return false;
  out.baud = baud;
  out.parity = *parity;
  out.data_bits = static_cast<uint8_t>(data);
  settings = out;
  return true;
}

}  // namespace volmik::platform

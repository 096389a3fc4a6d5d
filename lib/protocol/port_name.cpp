/*
 * Compares, reads and classifies port names purely as text, without keeping state. Every
 * comparison goes through one ASCII fold, so equality, ordering and the COM prefix test agree on
 * letter case. That prefix test underlies the readers of COM names and of configuration strings.
 * Classification tries the COM form first, then a leading slash, then a scheme.
 */
#include "protocol/port_name.h"

#include <algorithm>
#include <cstring>

namespace volmik::protocol {

namespace {

char fold(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool starts_with_com(std::string_view s) {
  return s.size() >= 3 && same_name(s.substr(0, 3), "COM");
}

// A target is at most this long and has no blanks or control bytes: it goes into a port map
// line, a log and a page as it is.
constexpr size_t kMaxTarget = 256;
bool plain(std::string_view t) {
  return t.size() <= kMaxTarget && std::none_of(t.begin(), t.end(), [](char c) {
           const auto u = static_cast<unsigned char>(c);
           return u <= ' ' || u == 127;
         });
}

}  // namespace

std::string device_name(const char* config) {
  // strnlen stops at the terminator or after four bytes, so nothing past the fourth is read.
  return std::string(config, strnlen(config, kDeviceNameLength));
}

std::string folded(std::string_view name) {
  std::string out(name);
  std::transform(out.begin(), out.end(), out.begin(), fold);
  return out;
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return fold(x) == fold(y); });
}

bool NameLess::operator()(std::string_view a, std::string_view b) const {
  // The fold must match same_name, or a map in this order could hold COM1 and com1 as two entries.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return fold(x) < fold(y); });
}

int com_number(std::string_view name) {
  if (name.size() != kDeviceNameLength || !starts_with_com(name)) return 0;
  const int n = name[3] - '0';
  // The range test also rejects non-digits: the colon of "COM:" gives 10, a space -16.
  return n >= kFirstCom && n <= kLastCom ? n : 0;
}

std::string com_name(int n) {
  return "COM" + std::to_string(n);
}

size_t config_prefix_length(std::string_view config) {
  if (!starts_with_com(config)) return 0;
  size_t i = 3;
  while (i < config.size() && is_digit(config[i])) ++i;
  // "COM12:9600" stops at i = 5 and gives 6, colon included; without the colon it gives 0.
  return i < config.size() && config[i] == ':' ? i + 1 : 0;
}

bool reachable_by_open(std::string_view name) {
  return name.size() == kDeviceNameLength && starts_with_com(name) &&
         (is_digit(name[3]) || name[3] == ':');
}

PortArgument classify_port_argument(std::string_view arg) {
  if (com_number(arg) != 0) return PortArgument::com;
  if (arg.size() < 2 || !plain(arg)) return PortArgument::invalid;
  if (arg[0] == '/') return PortArgument::target;
  const auto sep = arg.find("://");
  if (sep == std::string_view::npos || sep == 0 || sep + 3 == arg.size()) {
    return PortArgument::invalid;
  }
  const std::string_view scheme = arg.substr(0, sep);
  const bool word = std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || is_digit(c) || c == '+' || c == '-' || c == '.';
  });
  return word ? PortArgument::target : PortArgument::invalid;
}

std::string_view target_scheme(std::string_view target) {
  const auto sep = target.find("://");
  return sep == std::string_view::npos ? std::string_view() : target.substr(0, sep);
}

}  // namespace volmik::protocol

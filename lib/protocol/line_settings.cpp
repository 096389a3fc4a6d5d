#include "protocol/line_settings.h"

#include <cctype>
#include <initializer_list>

#include "protocol/port_name.h"

namespace volmik::protocol {

namespace {

constexpr uint32_t kMaxBaud = 4000000;

// The old form's two-digit abbreviations of the baud rate.
constexpr struct {
  uint32_t written, baud;
} kBaudAbbreviations[] = {{11, 110},  {30, 300},  {60, 600},  {12, 1200},
                          {24, 2400}, {48, 4800}, {96, 9600}, {19, 19200}};

// ASCII only, whatever the caller's locale.
char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

void skip_blanks(std::string_view& s) {
  while (!s.empty() && s[0] == ' ') s.remove_prefix(1);
}

// A decimal number from 1 to kMaxBaud.
bool take_number(std::string_view& s, uint32_t& value) {
  size_t i = 0;
  uint64_t v = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
    v = v * 10 + static_cast<uint64_t>(s[i] - '0');
    if (v > kMaxBaud) return false;
    ++i;
  }
  if (i == 0 || v == 0) return false;
  value = static_cast<uint32_t>(v);
  s.remove_prefix(i);
  return true;
}

bool take_parity(std::string_view& s, Parity& parity) {
  if (s.empty()) return false;
  auto p = parity_from_letter(upper(s[0]));
  if (!p) return false;
  parity = *p;
  s.remove_prefix(1);
  return true;
}

bool take_data_bits(std::string_view& s, uint8_t& data_bits) {
  if (s.empty() || s[0] < '5' || s[0] > '8') return false;
  data_bits = static_cast<uint8_t>(s[0] - '0');
  s.remove_prefix(1);
  return true;
}

bool take_stop_bits(std::string_view& s, StopBits& stop_bits) {
  // 1.5 before 1, which is its prefix.
  for (StopBits b : {StopBits::OnePointFive, StopBits::One, StopBits::Two}) {
    std::string_view text = stop_bits_text(b);
    if (s.substr(0, text.size()) == text) {
      stop_bits = b;
      s.remove_prefix(text.size());
      return true;
    }
  }
  return false;
}

// A comma with any blanks around it.
bool take_comma(std::string_view& s) {
  skip_blanks(s);
  if (s.empty() || s[0] != ',') return false;
  s.remove_prefix(1);
  skip_blanks(s);
  return true;
}

// "baud,P,D,S[,H]", blanks already taken off the front.
bool parse_positional(std::string_view s, LineSettings& out) {
  if (!take_number(s, out.baud)) return false;
  for (const auto& a : kBaudAbbreviations) {
    if (out.baud == a.written) out.baud = a.baud;
  }
  if (!take_comma(s) || !take_parity(s, out.parity) || !take_comma(s) ||
      !take_data_bits(s, out.data_bits) || !take_comma(s) || !take_stop_bits(s, out.stop_bits)) {
    return false;
  }
  out.flow = Flow::None;
  skip_blanks(s);
  if (s.empty()) return true;
  if (!take_comma(s) || s.empty()) return false;
  switch (upper(s[0])) {
    case 'X':
      out.flow = Flow::XonXoff;
      break;
    case 'P':
      out.flow = Flow::Hardware;
      break;
    default:
      return false;
  }
  s.remove_prefix(1);
  skip_blanks(s);
  return s.empty();
}

// What the keyword form has read so far.
struct Keywords {
  LineSettings s;
  bool baud_110 = false;
  bool stop_given = false;
  bool xon = false;
  bool octs = false;
};

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> words) {
  for (auto w : words) {
    if (same_letters(value, w)) return true;
  }
  return false;
}

// on or off; false for anything else.
bool take_switch(std::string_view value, bool& on) {
  if (!is_one_of(value, {"on", "off"})) return false;
  on = same_letters(value, "on");
  return true;
}

template <class Take, class T>
bool whole(std::string_view value, Take take, T& field) {
  return take(value, field) && value.empty();
}

// Each key with what its value does. The handshake comes from xon= (XON/XOFF) and octs= (the
// output waits for CTS, which on Linux brings RTS handshake with it). The rest is read and
// checked but changes nothing on Linux: to= sets time-outs the open replaces anyway; the open
// switches DTR and RTS itself right after (dtr=, rts=); Linux has no DSR handshake or DSR
// sensitivity (odsr=, idsr=), no DTR handshake (dtr=hs) and no RTS toggling (rts=tg), and an
// RTS handshake without CTS (rts=hs) would have to stop output as well.
constexpr struct {
  std::string_view key;
  bool (*take)(std::string_view value, Keywords& k);
} kKeywords[] = {
    {"baud",
     [](std::string_view v, Keywords& k) {
       if (!whole(v, take_number, k.s.baud)) return false;
       k.baud_110 = k.s.baud == 110;
       return true;
     }},
    {"parity", [](std::string_view v, Keywords& k) { return whole(v, take_parity, k.s.parity); }},
    {"data",
     [](std::string_view v, Keywords& k) { return whole(v, take_data_bits, k.s.data_bits); }},
    {"stop",
     [](std::string_view v, Keywords& k) {
       k.stop_given = true;
       return whole(v, take_stop_bits, k.s.stop_bits);
     }},
    {"to",
     [](std::string_view v, Keywords&) {
       return is_one_of(v, {"on", "off"});
     }},
    {"xon", [](std::string_view v, Keywords& k) { return take_switch(v, k.xon); }},
    {"odsr",
     [](std::string_view v, Keywords&) {
       return is_one_of(v, {"on", "off"});
     }},
    {"octs", [](std::string_view v, Keywords& k) { return take_switch(v, k.octs); }},
    {"dtr",
     [](std::string_view v, Keywords&) {
       return is_one_of(v, {"on", "off", "hs"});
     }},
    {"rts",
     [](std::string_view v, Keywords&) {
       return is_one_of(v, {"on", "off", "hs", "tg"});
     }},
    {"idsr",
     [](std::string_view v, Keywords&) {
       return is_one_of(v, {"on", "off"});
     }},
};

// "key=value" items apart by blanks, blanks already taken off the front.
bool parse_keywords(std::string_view s, LineSettings& out) {
  Keywords k{out};
  if (s.empty()) return false;
  while (!s.empty()) {
    size_t end = s.find(' ');
    std::string_view item = s.substr(0, end);
    s.remove_prefix(item.size());
    skip_blanks(s);
    size_t eq = item.find('=');
    if (eq == std::string_view::npos) return false;
    bool known = false;
    for (const auto& kw : kKeywords) {
      if (same_letters(item.substr(0, eq), kw.key)) {
        if (!kw.take(item.substr(eq + 1), k)) return false;
        known = true;
        break;
      }
    }
    if (!known) return false;
  }
  // One handshake a line: XON/XOFF and RTS/CTS together cannot be carried to a network port.
  if (k.xon && k.octs) return false;
  k.s.flow = k.xon ? Flow::XonXoff : k.octs ? Flow::Hardware : Flow::None;
  if (k.baud_110 && !k.stop_given) k.s.stop_bits = StopBits::Two;
  out = k.s;
  return true;
}

}  // namespace

bool parse_config_string(std::string_view s, LineSettings& settings) {
  // Optional port prefix: COM and digits (possibly none), then a colon.
  s.remove_prefix(config_prefix_length(s));
  skip_blanks(s);
  LineSettings out = settings;
  bool read = !s.empty() && std::isdigit(static_cast<unsigned char>(s[0]))
                  ? parse_positional(s, out)
                  : parse_keywords(s, out);
  if (!read || !stop_bits_fit(out)) return false;
  settings = out;
  return true;
}

}  // namespace volmik::protocol

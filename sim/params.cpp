/*
 * Turns the text of a device setup into a name and a map of values, and checks such a map as it is
 * read. Splitting reports failure through its result and an error text, while the Params methods
 * throw std::invalid_argument with a message meant for whoever wrote the setup.
 */
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "device_model.h"
#include "setup.h"

namespace volmik::sim {

double Params::number(const std::string& key, double fallback) const {
  auto it = values_.find(key);
  if (it == values_.end()) return fallback;
  const std::string& text = it->second;
  char* end = nullptr;
  errno = 0;
  double v = text.empty() ? 0 : std::strtod(text.c_str(), &end);
  // strtod skips leading blanks and stops at the first character it cannot use, so " 5" is caught
  // by its first character and "5x" by *end. The empty text must be tested first, because end is
  // still null then.
  if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(v) ||
      std::isspace(static_cast<unsigned char>(text[0])))
    throw std::invalid_argument(key + " must be a number, not \"" + text + "\"");
  return v;
}

void Params::allow_only(const std::vector<std::string>& keys) const {
  for (const auto& [key, value] : values_) {
    bool known = false;
    for (const auto& k : keys) known = known || k == key;
    if (!known) {
      std::string list;
      for (const auto& k : keys) list += (list.empty() ? "" : ", ") + k;
      throw std::invalid_argument(
          "unknown parameter \"" + key + "\"" +
          (list.empty() ? " (this device takes none)" : " (known: " + list + ")"));
    }
  }
}

bool parse_setup(const std::string& setup, std::string& name,
                 std::map<std::string, std::string>& values, std::string& error) {
  values.clear();
  size_t pos = setup.find(',');
  name = setup.substr(0, pos);
  if (name.empty()) {
    error = "device setup \"" + setup + "\" names no device";
    return false;
  }
  // pos stands on the comma before the item. For "a,b=1" it is 1, next is npos and the item runs
  // to the end; a trailing comma gives an empty item, which is refused.
  while (pos != std::string::npos) {
    size_t next = setup.find(',', pos + 1);
    std::string item = setup.substr(pos + 1, next == std::string::npos ? next : next - pos - 1);
    size_t eq = item.find('=');
    if (eq == std::string::npos || eq == 0) {
      error = "device setup \"" + setup + "\": \"" + item + "\" is not key=value";
      return false;
    }
    std::string key = item.substr(0, eq);
    if (!values.emplace(key, item.substr(eq + 1)).second) {
      error = "device setup \"" + setup + "\": " + key + " given twice";
      return false;
    }
    pos = next;
  }
  return true;
}

}  // namespace volmik::sim

#include "cli/shared/text.h"

#include <algorithm>
#include <cstdio>

#include "cli/shared/csv.h"

namespace cli {

std::string lowerCase(std::string t) {
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return t;
}

std::string upperCase(std::string t) {
  for (char& c : t)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return t;
}

std::string optionToken(const std::string& name) {
  std::string t = lowerCase(trim(name));
  std::replace(t.begin(), t.end(), ' ', '-');
  return t;
}

std::string printable(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7f) {
      out += c;
      continue;
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", unsigned(u));
    out += hex;
  }
  return out;
}

}  // namespace cli

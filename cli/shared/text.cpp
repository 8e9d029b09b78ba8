/*
 * Folds ASCII case and makes arbitrary bytes fit to show: printable steps through its input by the
 * lengths utf8Length reports.
 */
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
  // Trimming comes before the replacement, so outer spaces do not turn into dashes.
  std::string t = lowerCase(trim(name));
  std::replace(t.begin(), t.end(), ' ', '-');
  return t;
}

// `at` must be below t.size(): at the size itself the string's closing NUL would count as a
// character of length 1.
std::size_t utf8Length(const std::string& t, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(t[i]); };
  const unsigned lead = byte(at);
  if (lead < 0x80) return 1;
  // The second byte's range, which rules out overlong forms, surrogates and
  // code points past U+10FFFF.
  std::size_t n = 0;
  unsigned low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The size test comes first, so the bytes read after it exist; E0 80 80 fails here, as 0x80 is
  // below 0xA0.
  if (at + n > t.size() || byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < n; ++i)
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  return n;
}

std::string printable(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto u = static_cast<unsigned char>(text[i]);
    const std::size_t n = utf8Length(text, i);
    if (n > 1 || (n == 1 && u >= 0x20 && u != 0x7f)) {
      out.append(text, i, n);
      i += n;
      continue;
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", unsigned(u));
    out += hex;
    // One byte only, so a good character after a bad byte is still found: C3 41 gives \xc3A.
    ++i;
  }
  return out;
}

}  // namespace cli

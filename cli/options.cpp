/*
 * Turns the text of option values into typed ones. Each parser matches its text against fixed
 * words or a range, and ends in fail with a usage message that quotes the text as typed. Numbers
 * go through from_chars and count only when it consumes the whole text.
 */
#include "cli/options.h"

#include <charconv>

#include "cli/errors.h"
#include "cli/pixels.h"

namespace cli {

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 text pass through as they
// are.
std::string lowerCase(std::string t) {
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return t;
}

standin::Depth parseDepth(const std::string& t) {
  if (t == "8") return standin::Depth::U8;
  if (t == "16") return standin::Depth::U16;
  if (t == "32") return standin::Depth::F32;
  fail(Exit::Usage, "--depth '" + t + "': use 8, 16 or 32 (bits per channel)");
}

int parseCount(const std::string& option, const std::string& t, int lo, int hi) {
  int v = 0;
  const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // from_chars stops at the first character it cannot use, so "12x" leaves p short of the end and
  // is refused. It takes no leading space or plus sign, and a number too large for int sets ec.
  if (t.empty() || ec != std::errc{} || p != t.data() + t.size() || v < lo || v > hi) {
    fail(Exit::Usage, option + " '" + t + "': use a whole number from " + std::to_string(lo) +
                          " to " + std::to_string(hi));
  }
  return v;
}

View parseView(const std::string& text) {
  const std::string t = lowerCase(text);
  if (t == "result") return View::Result;
  if (t == "difference") return View::Difference;
  if (t == "side-by-side") return View::SideBySide;
  fail(Exit::Usage, "--view '" + text + "': use result, difference or side-by-side");
}

PF_RationalScale parseAspect(const std::string& t) {
  const auto bad = [&]() {
    fail(Exit::Usage, "--pixel-aspect '" + t +
                          "': give NUM/DEN with whole numbers from 1 to 1000000, such as 2/1");
  };
  const std::size_t slash = t.find('/');
  // Parses the characters of t from b up to, not including, e.
  const auto part = [&](std::size_t b, std::size_t e) {
    long v = 0;
    const auto [p, ec] = std::from_chars(t.data() + b, t.data() + e, v);
    if (b == e || ec != std::errc{} || p != t.data() + e || v < 1 || v > 1000000) bad();
    return v;
  };
  if (slash == std::string::npos) return PF_RationalScale{A_long(part(0, t.size())), 1};
  // For "2/1" the slash is at 1, so the ranges [0,1) and [2,3) give 2 and 1. "2/" leaves an empty
  // second range and is refused.
  return PF_RationalScale{A_long(part(0, slash)), A_u_long(part(slash + 1, t.size()))};
}

}  // namespace cli

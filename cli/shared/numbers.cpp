/*
 * Parsers that put strict rules on top of readNumber() and turn bad text into messages that quote
 * it. readFrame() returns its message for the caller to use, while parseCount() and parseAspect()
 * throw a usage Failure.
 */
#include "cli/shared/numbers.h"

#include <numeric>

#include "cli/shared/errors.h"
#include "cli/shared/text.h"

namespace cli {

// On an error `frame` keeps its old value. Digits are checked apart from the range, so a number
// too long for a long is reported as outside the limits, not as no number. "+-5" fails the digit
// check, since only one sign is skipped.
std::string readFrame(const std::string& s, long& frame) {
  long v = 0;
  const std::size_t sign = !s.empty() && (s[0] == '-' || s[0] == '+') ? 1 : 0;
  const bool digits =
      s.size() > sign && s.find_first_not_of("0123456789", sign) == std::string::npos;
  if (!digits) return "the frame '" + printable(s) + "' is not a whole number";
  if (!readNumber(s, v) || v < -kFrameLimit || v > kFrameLimit) {
    return "the frame " + printable(s) + " is outside the frames this program takes, " +
           std::to_string(-kFrameLimit) + " to " + std::to_string(kFrameLimit);
  }
  frame = v;
  return {};
}

int parseCount(const std::string& option, const std::string& t, int lo, int hi) {
  int v = 0;
  if (!readNumber(t, v) || v < lo || v > hi) {
    fail(Exit::Usage, option + " '" + t + "': use a whole number from " + std::to_string(lo) +
                          " to " + std::to_string(hi));
  }
  return v;
}

// NUM/DEN is kept as given, so 4/2 stays 4/2, while a decimal is reduced. For 1.5, whole is 1,
// fraction 5 and den 10, so num is 15; the common divisor 5 leaves 3/2.
PF_RationalScale parseAspect(const std::string& t) {
  const auto bad = [&]() {
    fail(Exit::Usage, "--pixel-aspect '" + t +
                          "': give NUM/DEN with whole numbers from 1 to 1000000, such as 2/1, or "
                          "a decimal from 0.000001 to 1000000 with up to 6 places, such as 1.5");
  };
  // Digits only: no sign, no space.
  const auto digits = [&](std::size_t b, std::size_t e) {
    long v = 0;
    const std::string part = t.substr(b, e - b);
    // An empty part, as in "/2" or "2/", passes the digit search and is refused by readNumber().
    if (part.find_first_not_of("0123456789") != std::string::npos || !readNumber(part, v)) bad();
    return v;
  };
  const auto part = [&](std::size_t b, std::size_t e) {
    const long v = digits(b, e);
    if (v < 1 || v > 1000000) bad();
    return v;
  };
  const std::size_t slash = t.find('/');
  if (slash != std::string::npos) {
    return PF_RationalScale{A_long(part(0, slash)), A_u_long(part(slash + 1, t.size()))};
  }
  const std::size_t dot = t.find('.');
  if (dot == std::string::npos) return PF_RationalScale{A_long(part(0, t.size())), 1};
  // Exactly as typed: 1.5 is 3/2, 0.9 is 9/10.
  const std::size_t places = t.size() - dot - 1;
  // Digits are needed on both sides of the point: ".5" and "1." are refused.
  if (places == 0 || places > 6 || dot == 0) bad();
  const long whole = digits(0, dot);
  const long fraction = digits(dot + 1, t.size());
  // With at most 6 places this keeps whole * den within 10^12, which a 64-bit long holds.
  if (whole > 1000000) bad();
  long den = 1;
  for (std::size_t i = 0; i < places; ++i) den *= 10;
  const long num = whole * den + fraction;
  if (num < 1) bad();
  const long g = std::gcd(num, den);
  // The reduced numerator has to fit a 32-bit A_long: 999999.999999 does not reduce and is refused
  // here.
  if (num / g > 1000000000L) bad();
  return PF_RationalScale{A_long(num / g), A_u_long(den / g)};
}

}  // namespace cli

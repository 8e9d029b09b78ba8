// Numbers as the command line's options take them. Every function throws a
// usage Failure whose message names the option and what it takes.
#pragma once

#include <charconv>
#include <string>

#include "host/effect_api.h"

namespace cli {

// The whole of `s` as a number of type T, a leading '+' allowed; false for
// anything else, out of T's range included.
template <typename T>
bool readNumber(const std::string& s, T& v) {
  const char* b = s.data();
  const char* e = b + s.size();
  if (b != e && *b == '+') ++b;
  const auto [ptr, ec] = std::from_chars(b, e, v);
  return ec == std::errc{} && ptr == e && b != e;
}

// A whole number from `lo` to `hi`, for `option`.
int parseCount(const std::string& option, const std::string& text, int lo, int hi);
// NUM/DEN or NUM, whole numbers from 1 to 1000000, or a decimal as typed
// (1.5 is 3/2).
PF_RationalScale parseAspect(const std::string& text);

}  // namespace cli

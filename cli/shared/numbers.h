// Numbers as the command line's options and files give them: the one
// parser of them all.
#pragma once

#include <charconv>
#include <string>

#include "host/effect_api.h"

namespace cli {

// The whole of `s` as a number of type T, a leading '+' allowed; false for
// anything else, out of T's range included. Floating point takes what
// from_chars does, "inf" and "nan" too: callers that want finite check.
template <typename T>
bool readNumber(const std::string& s, T& v) {
  const char* b = s.data();
  const char* e = b + s.size();
  if (b != e && *b == '+') ++b;
  T read{};
  const auto [ptr, ec] = std::from_chars(b, e, read);
  if (ec != std::errc{} || ptr != e || b == e) return false;
  v = read;
  return true;
}

// Frames lie within ±kFrameLimit, nine digits: a frame is the host's 32-bit
// time (time step 1), and a frame plus Frame Offset must still be one.
inline constexpr long kFrameLimit = 999999999;

// Why `s` is not a frame number ("the frame 'x' is not a whole number", or
// outside ±kFrameLimit), or empty when it is one, then put in `frame`.
std::string readFrame(const std::string& s, long& frame);

// A whole number from `lo` to `hi`, for `option`. Throws a usage Failure
// naming the option and the range.
int parseCount(const std::string& option, const std::string& text, int lo, int hi);
// NUM/DEN or NUM, whole numbers from 1 to 1000000, or a decimal as typed
// (1.5 is 3/2). Throws a usage Failure saying what it takes.
PF_RationalScale parseAspect(const std::string& text);

}  // namespace cli

/*
 * Splits a path into literal text around at most one frame token, and rebuilds the file name of a
 * frame from those pieces. A path with no token ends up whole in the prefix and yields the same
 * name for every frame. Frame ranges are read separately, as one unsigned number or two joined by
 * a dash.
 */
#include "cli/frames.h"

#include <charconv>
#include <cstdio>

#include "cli/errors.h"

namespace cli {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

[[noreturn]] void badPattern(const std::string& what, const std::string& path,
                             const std::string& why) {
  fail(Exit::Usage, "bad frame pattern in " + what + " '" + path + "': " + why);
}

}  // namespace

FramePattern FramePattern::parse(const std::string& path, const std::string& what) {
  FramePattern p;
  p.text_ = path;
  std::string literal;
  bool found = false;
  // The literal text so far becomes the prefix and collecting starts afresh for the suffix:
  // 'plate.%04d.exr' splits into 'plate.', padding 4 and '.exr'.
  const auto token = [&](int padding) {
    if (found) badPattern(what, path, "more than one frame number");
    found = true;
    p.prefix_ = literal;
    literal.clear();
    p.padding_ = padding;
  };
  for (std::size_t i = 0; i < path.size();) {
    const char c = path[i];
    if (c == '#') {
      std::size_t n = 0;
      while (i + n < path.size() && path[i + n] == '#') ++n;
      if (n > 9) badPattern(what, path, "more than 9 '#'");
      token(static_cast<int>(n));
      i += n;
    } else if (c == '%') {
      if (i + 1 < path.size() && path[i + 1] == '%') {
        literal += '%';
        i += 2;
        continue;
      }
      std::size_t j = i + 1;
      int padding = 1;
      if (j < path.size() && path[j] == '0') {
        ++j;
        if (j >= path.size() || !digit(path[j]) || path[j] == '0') {
          badPattern(what, path, "expected %d, %0Nd (N from 1 to 9) or %% for a literal '%'");
        }
        padding = path[j] - '0';
        ++j;
      }
      // A width without its zero, as in %4d, is refused here.
      if (j >= path.size() || path[j] != 'd') {
        badPattern(what, path, "expected %d, %0Nd (N from 1 to 9) or %% for a literal '%'");
      }
      token(padding);
      i = j + 1;
    } else {
      literal += c;
      ++i;
    }
  }
  if (found) {
    p.suffix_ = literal;
    p.sequence_ = true;
  } else {
    p.prefix_ = literal;
  }
  return p;
}

std::string FramePattern::at(long frame) const {
  if (!sequence_) return prefix_;
  char number[32];
  // The padding is a minimum: with 4, frame 7 gives 0007 and frame 12345 keeps its five digits.
  std::snprintf(number, sizeof number, "%0*ld", padding_, frame);
  return prefix_ + number + suffix_;
}

FrameRange parseFrameRange(const std::string& text) {
  const auto bad = [&]() {
    fail(Exit::Usage,
         "bad frame range '" + text + "': expected FIRST-LAST or FRAME, such as 1001-1100");
  };
  const auto number = [&](const char* begin, const char* end) {
    long v = 0;
    // Nine digits at most keep the value within a 32-bit long. The digit test comes first because
    // from_chars would take a minus sign.
    if (begin == end || !digit(*begin) || end - begin > 9) bad();
    const auto [ptr, ec] = std::from_chars(begin, end, v);
    if (ec != std::errc{} || ptr != end) bad();
    return v;
  };
  const char* begin = text.data();
  const char* end = begin + text.size();
  // Splits at the first dash, so '-5' fails on an empty first number and '1-2-3' on the dash left
  // in the second.
  const std::size_t dash = text.find('-');
  FrameRange r;
  if (dash == std::string::npos) {
    r.first = r.last = number(begin, end);
  } else {
    r.first = number(begin, begin + dash);
    r.last = number(begin + dash + 1, end);
  }
  if (r.last < r.first) {
    fail(Exit::Usage, "bad frame range '" + text + "': the last frame comes before the first");
  }
  return r;
}

}  // namespace cli

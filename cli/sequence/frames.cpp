/*
 * Translates between frame numbers and file names, and turns the user's frame list into sorted
 * numbers. A pattern is split once, by parse, into prefix, digit count and suffix; at() joins them
 * for a frame and frameOf() undoes that, which framesOnDisk uses to pick a sequence's files out of
 * a folder. A FrameList keeps its frames ascending and distinct, and the binary search in
 * contains() depends on that order. Malformed patterns and lists end in a usage failure.
 */
#include "cli/sequence/frames.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "cli/shared/errors.h"
#include "cli/shared/numbers.h"

namespace cli {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// Built piecewise: GCC 12 warns falsely on "'" + string.
std::string quoted(const std::string& s) {
  std::string q(1, '\'');
  q += s;
  q += '\'';
  return q;
}

constexpr int kMaxPadding = 9;
// Every number of so many digits is a frame within ±kFrameLimit.
constexpr std::size_t kFrameDigits = 9;
static_assert(kFrameLimit == 999999999, "a frame list's digits are the frame limit's");
constexpr long kMaxFrames = 1000000;

[[noreturn]] void badPattern(const std::string& what, const std::string& path,
                             const std::string& why) {
  fail(Exit::Usage,
       "bad frame pattern in " + what + " '" + path + "': " + why + "; " + kFramePatternForms);
}

}  // namespace

const char* const kFramePatternForms =
    "a frame number is written %04d (N digits, N from 1 to 9), %d (no padding), #### (one digit "
    "per #, a lone # is 4 digits as oiiotool reads it) or @@@@ (one digit per @), and %% is a "
    "literal %";

FramePattern FramePattern::parse(const std::string& path, const std::string& what) {
  FramePattern p;
  p.text_ = path;
  std::string literal;
  bool found = false;
  // Closes the text collected so far as the prefix and empties the buffer, so that what follows
  // the token can become the suffix.
  const auto token = [&](int padding) {
    if (found) badPattern(what, path, "more than one frame number");
    found = true;
    p.prefix_ = literal;
    literal.clear();
    p.padding_ = padding;
  };
  for (std::size_t i = 0; i < path.size();) {
    const char c = path[i];
    if (c == '#' || c == '@') {
      std::size_t n = 0;
      while (i + n < path.size() && path[i + n] == c) ++n;
      if (n > std::size_t(kMaxPadding))
        badPattern(what, path, std::string("more than 9 '") + c + "'");
      token(c == '#' && n == 1 ? 4 : int(n));
      i += n;
    } else if (c == '%') {
      if (i + 1 < path.size() && path[i + 1] == '%') {
        literal += '%';
        i += 2;
        continue;
      }
      std::size_t j = i + 1;
      // A width of 1 makes at() add no zeros, which is what %d means.
      int padding = 1;
      if (j < path.size() && path[j] == '0') {
        ++j;
        // Exactly one digit from 1 to 9 is read, so %010d fails below: after the 1 comes a 0 where
        // the d has to be.
        if (j >= path.size() || !digit(path[j]) || path[j] == '0')
          badPattern(what, path, "'%0' needs a number of digits");
        padding = path[j] - '0';
        ++j;
      }
      if (j >= path.size() || path[j] != 'd')
        badPattern(what, path, "'%' not followed by d or 0Nd");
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
    // Kept as the unescaped literal, so at() returns "a%.exr" for a path given as "a%%.exr".
    p.prefix_ = literal;
  }
  return p;
}

std::string FramePattern::at(long frame) const {
  if (!sequence_) return prefix_;
  char number[32];
  std::snprintf(number, sizeof number, "%0*ld", padding_, frame);
  return prefix_ + number + suffix_;
}

std::optional<long> FramePattern::frameOf(const std::string& path) const {
  // The length test leaves at least one character for the number and keeps prefix and suffix from
  // overlapping in a short path.
  if (!sequence_ || path.size() <= prefix_.size() + suffix_.size() ||
      path.compare(0, prefix_.size(), prefix_) != 0 ||
      path.compare(path.size() - suffix_.size(), suffix_.size(), suffix_) != 0) {
    return std::nullopt;
  }
  const char* b = path.data() + prefix_.size();
  const char* e = path.data() + path.size() - suffix_.size();
  long v = 0;
  // Only the spelling at() gives: "7" is not frame 7 of a 4-digit sequence.
  if (!readNumber(std::string(b, e), v) || v < -kFrameLimit || v > kFrameLimit || at(v) != path)
    return std::nullopt;
  return v;
}

FrameList FrameList::span(long first, long last) {
  // Both ends count, so 0 to 999999 is the longest span from 0 that passes: exactly 1000000
  // frames.
  if (last - first >= kMaxFrames) {
    fail(Exit::Usage, "frames " + std::to_string(first) + " to " + std::to_string(last) +
                          ": more than " + std::to_string(kMaxFrames) + " frames");
  }
  FrameList list;
  // A new list starts out holding frame 0, which must go first.
  list.frames_.clear();
  for (long f = first; f <= last; ++f) list.frames_.push_back(f);
  return list;
}

std::set<long> framesOnDisk(const FramePattern& in) {
  namespace fs = std::filesystem;
  std::set<long> found;
  if (!in.isSequence()) return found;
  // A frame number in the folder's name gives frames 0 and 1 different parents, and then there is
  // no single folder to list.
  const fs::path folder = fs::path(in.at(0)).parent_path();
  if (folder != fs::path(in.at(1)).parent_path()) return found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder.empty() ? "." : folder, ec)) {
    // The path is rebuilt from the pattern's own folder, since listing "." yields
    // "./plate.0007.exr", which does not start with the prefix "plate.".
    if (const std::optional<long> f = in.frameOf((folder / e.path().filename()).string()))
      found.insert(*f);
  }
  return found;
}

FrameList FrameList::without(const std::vector<long>& drop) const {
  FrameList kept;
  kept.frames_.clear();
  for (long f : frames_)
    if (!std::binary_search(drop.begin(), drop.end(), f)) kept.frames_.push_back(f);
  return kept;
}

bool FrameList::contains(long frame) const {
  return std::binary_search(frames_.begin(), frames_.end(), frame);
}

FrameList FrameList::parse(const std::string& text) {
  const auto bad = [&](const std::string& why) {
    fail(Exit::Usage, "bad frame list " + quoted(text) + ": " + why +
                          "; give FRAME, FIRST-LAST, FIRST-LASTxSTEP (every STEPth frame) or "
                          "FIRST-LASTySTEP (the frames x skips), joined by commas, such as "
                          "1001-1100, 1001-1100x4 or 1001,1005,1010-1020; frames may be negative, "
                          "as in -10--1");
  };
  std::vector<long> all;
  std::size_t at = 0;
  const auto skipSpace = [&]() {
    while (at < text.size() && text[at] == ' ') ++at;
  };
  const auto number = [&](bool allowSign) {
    const std::size_t b = at;
    if (allowSign && at < text.size() && text[at] == '-') ++at;
    const std::size_t d = at;
    while (at < text.size() && digit(text[at])) ++at;
    if (at == d) bad("expected a number at " + quoted(text.substr(b)));
    // Checked before the conversion: nine digits fit even a 32-bit long.
    if (at - d > kFrameDigits)
      bad(quoted(text.substr(b, at - b)) + " has more than " + std::to_string(kFrameDigits) +
          " digits");
    long v = 0;
    readNumber(text.substr(d, at - d), v);
    return text[b] == '-' ? -v : v;
  };
  do {
    skipSpace();
    const long first = number(true);
    long last = first, step = 1;
    bool skipped = false;
    // After a number a '-' is the range separator, so -10--1 reads as -10, the separator, then -1.
    if (at < text.size() && text[at] == '-') {
      ++at;
      last = number(true);
      if (last < first) bad("the last frame comes before the first");
      if (at < text.size() && (text[at] == 'x' || text[at] == 'y')) {
        skipped = text[at] == 'y';
        ++at;
        step = number(false);
        if (step < 1) bad("a step of " + std::to_string(step));
      }
    }
    skipSpace();
    if (at < text.size() && text[at] != ',') bad("unexpected " + quoted(text.substr(at)));
    // The frames this part adds at most: every one for y, each STEPth for x.
    const long count = (last - first) / (skipped ? 1 : step) + 1;
    // Tested before this part is added, and against the list with its duplicates still in:
    // 1001-1100x4 counts 99 / 4 + 1 = 25, the y form 100 although it keeps 75.
    if (count > kMaxFrames - long(all.size()))
      bad("more than " + std::to_string(kMaxFrames) + " frames");
    // For x the loop jumps by the step and each frame passes the test; for y it goes one by one
    // and keeps those off the step. 1-5x2 gives 1, 3, 5 and 1-5y2 gives 2, 4.
    for (long f = first; f <= last; f += skipped ? 1 : step) {
      if (((f - first) % step == 0) != skipped) all.push_back(f);
    }
  } while (at < text.size() && text[at++] == ',');
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  // Reached when y has nothing to keep, as in 5-5y2 or with a step of 1.
  if (all.empty()) bad("no frames");
  FrameList list;
  list.frames_ = std::move(all);
  return list;
}

std::string frameList(const std::set<long>& frames) {
  constexpr std::size_t kNamed = 8;  // frames named one by one before the list is cut
  if (frames.empty()) return "no frame";
  const long first = *frames.begin(), last = *frames.rbegin();
  if (frames.size() == 1) return "frame " + std::to_string(first);
  const std::string count = std::to_string(frames.size()) + " frames (";
  // The set has no duplicates, so a span as long as its size means no gaps.
  if (std::size_t(last - first) + 1 == frames.size()) {
    return count + std::to_string(first) + " to " + std::to_string(last) + ")";
  }
  std::string named;
  std::size_t i = 0;
  for (const long f : frames) {
    if (i == kNamed) break;
    // The "and" is kept for a list that is complete; a cut one ends in dots.
    if (i > 0) named += (frames.size() <= kNamed && i + 1 == frames.size()) ? " and " : ", ";
    named += std::to_string(f);
    ++i;
  }
  if (frames.size() <= kNamed) return "frames " + named;
  return count + std::to_string(first) + " to " + std::to_string(last) + ": " + named + ", ...)";
}

}  // namespace cli

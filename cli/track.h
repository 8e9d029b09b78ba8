// Per-frame positions of Point A and Point B, as a tracker exports them:
// CSV lines of frame,ax,ay,bx,by in full-resolution layer pixels.
#pragma once

#include <map>
#include <string>

namespace cli {

struct WirePoints {
  double ax = 0;
  double ay = 0;
  double bx = 0;
  double by = 0;
};

class Track {
 public:
  // Blank lines and lines starting with '#' are skipped, and so is a first
  // line that does not start with a number (a header). Throws an input
  // Failure naming the line of any other malformed line.
  static Track load(const std::string& path);

  // Between tracked frames the points move in a straight line; before the
  // first and after the last they stay where they were tracked.
  WirePoints at(long frame) const;

 private:
  std::map<long, WirePoints> keys_;
};

// The limit of a point coordinate the host can hold (16.16 fixed point).
inline constexpr double kPointLimit = 32767.0;

}  // namespace cli

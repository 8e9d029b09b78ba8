// Per-frame positions of Point A and Point B, as a tracker exports them:
// CSV lines of frame,ax,ay,bx,by in full-resolution layer pixels, a bent
// wire as one line a segment.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/shared/points.h"

namespace cli {

class Track {
 public:
  // Lines of frame,ax,ay,bx,by[,wire]: the optional sixth column numbers the
  // wire, from 1 (a line without it is wire 1), for a file that tracks
  // several. Lines of one frame and wire, in the order written, are the
  // segments of a bent wire, each one's Point B the next one's Point A; a
  // wire has as many segments on every frame. Frames lie within
  // ±kFrameLimit. Read as readCsv reads: a byte-order mark, blank lines, '#'
  // lines and a header of words are skipped. Throws an input Failure for a
  // file that cannot be read, and a usage Failure naming the line of any
  // malformed line, or the frames of a wire whose segments differ in number.
  static Track load(const std::string& path);
  // The same from the file's text; `path` names it in messages.
  static Track parse(const std::string& text, const std::string& path);

  // The wire's outer ends: Point A of its first segment, Point B of its last.
  WirePoints at(long frame, int wire = 1) const;
  // The wire's points, its ends and joints in order along it. Between
  // tracked frames each point moves in a straight line; before the first and
  // after the last they stay where they were tracked.
  std::vector<LayerPoint> pointsAt(long frame, int wire = 1) const;
  // Every wire's points, wire 1 first.
  std::vector<std::vector<LayerPoint>> wiresAt(long frame) const;
  // The wires tracked, numbered from 1 without gaps.
  int wires() const { return int(keys_.size()); }
  // Whether any wire has more than one segment.
  bool bent() const;

 private:
  std::map<int, std::map<long, std::vector<LayerPoint>>> keys_;
};

}  // namespace cli

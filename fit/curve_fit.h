// A wire that bends smoothly (a cable sagging between two poles) from a few
// rough clicks along it: its centre line as a smooth curve, cut into as many
// straight segments as its bend needs, each one a copy of the effect.
#pragma once

#include <vector>

#include "fit/wire_fit.h"

namespace fit {

// How far a segment's chord may stray from the fitted curve, pixels.
constexpr double kChordTolerance = 0.1;

struct CurveFit {
  bool found = false;
  // The centre line from end A (nearest the first click) to end B, corners
  // on the curve, no chord further than the tolerance from it.
  std::vector<Point> polyline;
  // Width, softness, polarity, channel, contrast and confidence as a
  // straight wire's; `a` and `b` are the curve's ends.
  WireFit wire;
  double residual = 0;  // px: RMS of the centre line's stations off the curve
};

// Looks for a smoothly bending wire through `clicks` (3 or more, each within
// settings.searchAcross of it, the wire a graph over the line from the first
// to the last, or, where they are not in order along it, over the line
// through the two farthest apart: no loop back) and for its ends beyond
// the outer clicks. `found` is false when no such curve explains what is
// there: a wire with a sharp corner is fitted as straight segments instead.
// `segments`, when not 0, is the number of segments to cut the curve into
// whatever the tolerance (a tracked wire keeps its count on every frame).
CurveFit fitCurve(const Picture& picture, const std::vector<Point>& clicks,
                  const FitSettings& settings = {}, double chordTolerance = kChordTolerance,
                  int segments = 0);

}  // namespace fit

/*
 * Follows a wire across frames, either as one curve or as separate straight segments, and keeps
 * its points in points_. The constructor seeds the followers and the first points; each call of
 * next then moves them on by one picture, so pictures must come in frame order. What is lost on a
 * frame falls back on the points kept from before.
 */
#include "cli/wires/chain_follower.h"

#include <algorithm>
#include <cmath>

namespace cli {

// Needs at least one segment. The first one decides for the whole wire whether it is followed as a
// curve.
ChainFollower::ChainFollower(const std::vector<SegmentFit>& start) {
  if (start.front().onCurve) {
    fit::CurveFit c;
    c.found = true;
    c.polyline = {start.front().fit.a};
    // Each segment adds its far end, so n segments make n + 1 points.
    for (const SegmentFit& s : start) c.polyline.push_back(s.fit.b);
    c.wire = start.front().fit;
    placeCurve(c.polyline, c.wire);
    curve_.emplace(c);
    return;
  }
  std::vector<fit::WireFit> fits;
  std::vector<bool> found;
  points_.push_back({start.front().rough.a.x, start.front().rough.a.y});
  for (const SegmentFit& s : start) {
    fit::WireFit seed = s.fit;
    if (!seed.found) {
      seed.a = {s.rough.a.x, s.rough.a.y};
      seed.b = {s.rough.b.x, s.rough.b.y};
    }
    follow_.emplace_back(seed);
    fits.push_back(seed);
    found.push_back(seed.found);
    points_.push_back({s.rough.b.x, s.rough.b.y});
  }
  // The rough points must be in points_ by now: place reads them as the last known joints.
  place(fits, found);
}

bool ChainFollower::next(const fit::Picture& picture) {
  if (curve_) {
    bool found = false;
    const fit::CurveFit c = curve_->next(picture, found);
    if (found) placeCurve(c.polyline, c.wire);
    return found;
  }
  std::vector<fit::WireFit> fits;
  std::vector<bool> found;
  // Every follower takes the picture, even after one has lost its segment, so all stay on the same
  // frame.
  for (fit::Follower& f : follow_) {
    bool ok = false;
    fits.push_back(f.next(picture, ok));
    found.push_back(ok);
  }
  place(fits, found);
  return std::find(found.begin(), found.end(), false) == found.end();
}

void ChainFollower::place(const std::vector<fit::WireFit>& fits, const std::vector<bool>& found) {
  const std::size_t n = fits.size();
  if (found.front()) points_.front() = fit::controlsFor(fits.front()).pointA;
  if (found.back()) points_.back() = fit::controlsFor(fits.back()).pointB;
  // Joint j lies between segments j - 1 and j. With both found it is the midpoint of the joint's
  // places on each; with neither found it does not move.
  for (std::size_t j = 1; j < n; ++j) {
    const fit::Point last = points_[j];
    if (found[j - 1] && found[j]) {
      const Joint at = jointOf(fits[j - 1], fits[j], last);
      points_[j] = {(at.onFirst.x + at.onSecond.x) / 2, (at.onFirst.y + at.onSecond.y) / 2};
    } else if (found[j - 1] || found[j]) {
      points_[j] = footOn(found[j - 1] ? fits[j - 1] : fits[j], last);
    }
  }
}

}  // namespace cli

namespace cli {

// Needs at least two points. Only the outer ends are moved, each along its own end piece of the
// curve; the points between are kept as they are.
void ChainFollower::placeCurve(const std::vector<fit::Point>& polyline, const fit::WireFit& wire) {
  points_ = polyline;
  fit::WireFit first = wire, last = wire;
  first.a = polyline[0];
  first.b = polyline[1];
  last.a = polyline[polyline.size() - 2];
  last.b = polyline.back();
  points_.front() = fit::controlsFor(first).pointA;
  points_.back() = fit::controlsFor(last).pointB;
}

}  // namespace cli

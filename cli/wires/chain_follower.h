// A wire of one straight segment or more followed from frame to frame of a
// moving shot, as `ferrowisp track` writes it.
#pragma once

#include <optional>
#include <vector>

#include "cli/wires/wire_fitting.h"
#include "fit/follow.h"

namespace cli {

// Each segment is followed on its own; a joint is put where the two
// followed centre lines cross, not where either segment's contrast fades
// (the wire bends away there), so only the wire's two outer ends are found
// as ends. A wire found as a curve is followed as a curve
// (fit::CurveFollower), fitted again on every frame where its motion
// predicts it, and cut into as many segments as on the start frame (a
// track file's wire keeps its count).
class ChainFollower {
 public:
  // `start`: the wire as fitWireChain found it on the start frame, layer
  // pixels; a segment not found there keeps its rough points.
  explicit ChainFollower(const std::vector<SegmentFit>& start);

  // Follows the wire into the next frame. False when a segment is lost
  // there: its outer end keeps its last place, and a joint beside it the
  // last joint moved onto the segment that was found.
  bool next(const fit::Picture& picture);

  // The ends, each 3 px past the wire's end on its centre line, and the
  // joints between them, in order along the wire.
  const std::vector<fit::Point>& points() const { return points_; }

 private:
  void place(const std::vector<fit::WireFit>& fits, const std::vector<bool>& found);
  void placeCurve(const std::vector<fit::Point>& polyline, const fit::WireFit& wire);

  std::vector<fit::Follower> follow_;
  std::vector<fit::Point> points_;
  std::optional<fit::CurveFollower> curve_;  // a wire of straight segments has none
};

}  // namespace cli

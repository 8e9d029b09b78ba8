// Following a fitted wire from frame to frame of a moving shot.
#pragma once

#include "fit/wire_fit.h"

namespace fit {

// Each frame's wire is looked for where its ends would be if they kept
// moving as they did between the last two frames, with rough points a
// little inside them, so its ends are found anew: the camera may pan and
// the ends move on their own. Through frames where it is lost the ends
// coast on at their last speed.
class Follower {
 public:
  explicit Follower(const WireFit& start) : good_(start), a_(start.a), b_(start.b) {}

  // The wire in the next frame; `found` false, and the last good fit
  // returned, when it is not there.
  WireFit next(const Picture& picture, bool& found);

 private:
  WireFit good_;       // the last fit found
  Point a_, b_;        // where the ends are taken to be in the last frame
  Point va_{}, vb_{};  // and their motion a frame
};

}  // namespace fit

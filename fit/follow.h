// Following a fitted wire from frame to frame of a moving shot.
#pragma once

#include <deque>

#include "fit/wire_fit.h"

namespace fit {

// Each frame's wire is looked for where its ends are predicted, from rough
// points a little inside them, so its ends are found anew: the camera may
// pan and the ends move on their own. The prediction is a smooth path
// through the last few fits that agreed with it, so one bad fit does not
// steer the next frames: a fit whose ends land far from the prediction is
// doubted, looked for again from points further inside the ends, and the
// fit nearest the prediction is returned. Doubted fits become the path
// only when the next frame's fit keeps to the path they make (the motion
// changed rather than the fit went wrong). Through frames where it is lost
// the ends coast on along the path.
class Follower {
 public:
  explicit Follower(const WireFit& start);

  // The wire in the next frame; `found` false, and the last good fit
  // returned, when it is not there.
  WireFit next(const Picture& picture, bool& found);

 private:
  struct Seen {
    long frame = 0;
    Point a, b;
  };
  // Where the ends are expected on `frame`, from `path`.
  static void predict(const std::deque<Seen>& path, long frame, Point& a, Point& b);
  // How far a fit's ends may land from the prediction and still agree, pixels.
  double tolerance() const;
  void accept(const WireFit& f, double miss);

  WireFit good_;               // the last fit returned as found
  std::deque<Seen> path_;      // the fits that agreed, oldest first
  std::deque<Seen> doubts_;    // the fits doubted on the frames just before
  std::deque<double> misses_;  // recent agreeing fits' distance from their prediction
  long frame_ = 0;             // frames since the start
};

}  // namespace fit

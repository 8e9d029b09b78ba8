// Following a fitted wire from frame to frame of a moving shot.
#pragma once

#include <deque>
#include <vector>

#include "fit/curve_fit.h"
#include "fit/wire_fit.h"

namespace fit {

// The motion of a few points on a wire (a straight one's ends, or points at
// fixed shares of a curve's length) through the frames it was found in, and
// how far a fit may land from where it predicts them and still agree.
class Motion {
 public:
  explicit Motion(std::vector<Point> start);

  // Moves on a frame; where the points are expected there.
  std::vector<Point> next();
  // How far a fit's points may land from the prediction and still agree, pixels.
  double tolerance() const;
  // The points fitted on this frame, `miss` pixels from the prediction at
  // worst: they become the path when they agree with it, or when the fit
  // doubted on the frame before and they make a path of their own.
  void take(const std::vector<Point>& fitted, double miss);

  // The farthest of `fitted` from its point in `expected`, pixels.
  static double missOf(const std::vector<Point>& fitted, const std::vector<Point>& expected);

 private:
  struct Seen {
    long frame = 0;
    std::vector<Point> at;
  };
  static std::vector<Point> predict(const std::deque<Seen>& path, long frame);
  void accept(const std::vector<Point>& fitted, double miss);

  std::deque<Seen> path_;      // the fits that agreed, oldest first
  std::deque<Seen> doubts_;    // the fits doubted on the frames just before
  std::deque<double> misses_;  // recent agreeing fits' distance from their prediction
  long frame_ = 0;             // frames since the start
};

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
  WireFit good_;  // the last fit returned as found
  Motion motion_;
};

// A smoothly bending wire followed as Follower follows a straight one: the
// motion is that of seven points at fixed shares of the curve's length
// (its ends, 3 %, a quarter, half way), and each frame's curve is fitted
// from five clicks on the predicted one, the outer ones 10 px inside its
// ends, its ends found anew; doubted fits steer the motion only as a
// straight wire's do. Where nothing is found (the motion changed more than
// the curve's search reaches across) it is looked for where it last was,
// wider. Through frames where it is lost the points coast on along the
// path.
class CurveFollower {
 public:
  // `start`: a found curve; every frame's is cut into as many segments.
  explicit CurveFollower(const CurveFit& start);

  // The curve in the next frame; `found` false, and the last good fit
  // returned, when it is not there.
  CurveFit next(const Picture& picture, bool& found);

 private:
  CurveFit good_;
  Motion motion_;
};

}  // namespace fit

#include "fit/joint.h"

#include <algorithm>
#include <cmath>

namespace fit {

double turnBetween(double ux, double uy, double vx, double vy) {
  return std::abs(std::atan2(ux * vy - uy * vx, ux * vx + uy * vy));
}

double jointReach(double half, double turn, double taper) {
  constexpr double kSharpest = 2.6;  // radians: sharper turns reach as far as this one
  return half * std::tan(std::min(turn, kSharpest) / 2) + taper + 0.5;
}

}  // namespace fit

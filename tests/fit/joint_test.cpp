// Where a bent wire turns, two copies of the effect meet: together their
// bands must cover the wire's stroke through the turn with their flat parts,
// since each band's end taper mixes back to what lies under it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "fit/joint.h"

namespace {

constexpr double kTaper = 1.414;  // px: the module's end taper at full resolution

struct Band {
  double ax, ay, ux, uy, length, half;
  // Inside the band and clear of its end tapers.
  bool flatAt(double x, double y) const {
    const double dx = x - ax, dy = y - ay;
    const double along = ux * dx + uy * dy, across = uy * dx - ux * dy;
    return std::abs(across) < half && along > kTaper && along < length - kTaper;
  }
};

double distanceToSegment(double x, double y, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(x - (ax + t * dx), y - (ay + t * dy));
}

TEST(Joint, TheTwoBandsCoverTheTurnAndReachNoFurtherThanItNeeds) {
  constexpr double kPi = 3.14159265358979;
  constexpr double kHalf = 3.0;  // the band's half-width
  constexpr double kWire = 2.3;  // the wire's half-width with its rim, inside the band
  for (const double degrees : {0.0, 20.0, 60.0, 90.0, 120.0, 150.0}) {
    SCOPED_TRACE(degrees);
    const double turn = degrees * kPi / 180;
    // The wire runs from (-60, 0) to the joint at the origin, then turns.
    const double vx = std::cos(turn), vy = std::sin(turn);
    EXPECT_NEAR(fit::turnBetween(1, 0, 2 * vx, 2 * vy), turn, 1e-12);
    const double reach = fit::jointReach(kHalf, turn);
    const Band first{-60, 0, 1, 0, 60 + reach, kHalf};
    const Band second{-vx * reach, -vy * reach, vx, vy, 60 + reach, kHalf};
    int uncovered = 0;
    for (double y = -12; y <= 12; y += 0.1) {
      for (double x = -12; x <= 12; x += 0.1) {
        const bool onWire = distanceToSegment(x, y, -60, 0, 0, 0) <= kWire ||
                            distanceToSegment(x, y, 0, 0, 60 * vx, 60 * vy) <= kWire;
        if (onWire && !first.flatAt(x, y) && !second.flatAt(x, y)) ++uncovered;
      }
    }
    EXPECT_EQ(uncovered, 0);
    // Past the joint a band's samples fall on the other segment's wire: it
    // reaches past only as far as the turn's outer corner and its taper.
    EXPECT_LE(reach, kHalf * std::tan(std::min(turn, 2.6) / 2) + kTaper + 0.6);
  }
}

}  // namespace

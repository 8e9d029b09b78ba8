// A sagging cable followed from frame to frame as `ferrowisp track` follows
// it, in-process: moving further across in a frame than the curve's fit
// searches (5 px), speeding up, stopping dead, and missing from a frame.
#include "cli/wires/chain_follower.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cli/wires/wire_fitting.h"
#include "tests/fit/draw_wire.h"

namespace {

constexpr int kW = 220, kH = 170;

// The cable on a frame `down` px lower than at the start and half that to
// the right, its ends drifting apart a little.
std::vector<fit::Point> cableAt(double down, int frame) {
  return fit_test::sagging({18.0 + 0.5 * down - 0.6 * frame, 24.0 + down},
                           {172.0 + 0.5 * down + 0.4 * frame, 34.0 + down}, 14.0);
}

struct Case {
  const char* name;
  std::vector<double> steps;  // px down from each frame to the next
  int missing;                // the frame the cable is not in, or -1
};

// Draws the case's frames, fits the cable on the first from rough clicks
// and follows it through the rest.
void follows(const Case& c) {
  std::vector<std::vector<fit::Point>> truth;
  std::vector<fit_test::Rgb> frames;
  double down = 0;
  for (int f = 0; f <= int(c.steps.size()); ++f) {
    if (f > 0) down += c.steps[std::size_t(f - 1)];
    truth.push_back(cableAt(down, f));
    fit_test::Rgb rgb = fit_test::texture(kW, kH);
    if (f != c.missing) fit_test::drawPath(rgb, truth.back(), 2.5, {0.08f, 0.08f, 0.08f});
    frames.push_back(std::move(rgb));
  }
  // Five rough clicks on the start frame, off the cable to either side.
  const std::vector<fit::Point>& t0 = truth.front();
  std::vector<cli::LayerPoint> clicks;
  for (const double share : {0.02, 0.25, 0.5, 0.75, 0.98}) {
    const fit::Point p = t0[std::size_t(share * double(t0.size() - 1))];
    clicks.push_back({p.x, p.y + (clicks.size() % 2 ? 1.5 : -1.2)});
  }
  const std::vector<cli::SegmentFit> start = cli::fitWireChain(frames[0].picture(), clicks);
  ASSERT_TRUE(start.front().onCurve);
  cli::ChainFollower follow(start);
  for (int f = 1; f < int(frames.size()); ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    const std::vector<fit::Point> before = follow.points();
    const bool found = follow.next(frames[std::size_t(f)].picture());
    const std::vector<fit::Point>& p = follow.points();
    ASSERT_EQ(p.size(), start.size() + 1) << "a tracked wire keeps its count";
    if (f == c.missing) {
      EXPECT_FALSE(found);
      for (std::size_t k = 0; k < p.size(); ++k) {
        EXPECT_EQ(p[k].x, before[k].x) << "a lost frame keeps the last place";
        EXPECT_EQ(p[k].y, before[k].y) << "a lost frame keeps the last place";
      }
      continue;
    }
    ASSERT_TRUE(found);
    const std::vector<fit::Point>& cable = truth[std::size_t(f)];
    for (std::size_t k = 1; k + 1 < p.size(); ++k)
      EXPECT_LT(fit_test::offPath(cable, p[k]), 0.2) << "joint " << k;
    // The outer points 3 px past the cable's ends.
    EXPECT_NEAR(std::hypot(p.front().x - cable.front().x, p.front().y - cable.front().y), 3.0, 1.5);
    EXPECT_NEAR(std::hypot(p.back().x - cable.back().x, p.back().y - cable.back().y), 3.0, 1.5);
  }
}

TEST(ChainFollower, FollowsASaggingCableThatMovesFurtherAcrossAFrameThanTheFitSearches) {
  const Case cases[] = {
      {"speeding up from 8 to 12 px a frame", {8, 9, 10, 11, 12}, -1},
      {"missing from a frame, then found where its motion led", {8, 9, 10, 11, 12}, 3},
      {"stopping dead after 12 px a frame", {10, 11, 12, 0, 0}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    follows(c);
  }
}

}  // namespace

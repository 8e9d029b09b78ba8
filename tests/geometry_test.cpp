/*
 * Checks the arithmetic that sizes a render: how far a thickness grows an area on each axis, how
 * growth moves a rectangle's edges, how a layer is cut to a request, and which factors follow from
 * downsampling and pixel aspect. The tests share the three constant scales and compare exactly,
 * without a tolerance.
 */
#include <gtest/gtest.h>

#include "render/geometry.h"
#include "tests/test_support.h"
#include "wire/render_wire.h"

namespace {

constexpr PF_RationalScale kOne{1, 1};
constexpr PF_RationalScale kHalf{1, 2};
constexpr PF_RationalScale kWide{2, 1};

struct GrowthCase {
  const char* name;
  double thickness;
  PF_RationalScale downX, downY, aspect;
  bool horizontalOnly;
  // Expected growth per axis. At half resolution a thickness of 3 gives 3 × 1/2 = 1.5, which
  // rounds up to 2; an aspect of 2/1 divides x alone, so 2 becomes 1 there.
  A_long x, y;
};

TEST(ThicknessGrowth, PerAxisRoundedHalfUp) {
  const GrowthCase cases[] = {
      {"full resolution", 2.0, kOne, kOne, kOne, false, 2, 2},
      {"horizontal only", 2.0, kOne, kOne, kOne, true, 2, 0},
      {"zero thickness", 0.0, kOne, kOne, kOne, false, 0, 0},
      {"half resolution", 3.0, kHalf, kHalf, kOne, false, 2, 2},
      {"aspect 2 halves x", 2.0, kOne, kOne, kWide, false, 1, 2},
      {"just below a half", 0.49, kOne, kOne, kOne, false, 0, 0},
  };
  for (const GrowthCase& c : cases) {
    const geometry::Growth g =
        geometry::thicknessGrowth(c.thickness, c.downX, c.downY, c.aspect, c.horizontalOnly);
    EXPECT_EQ(g.x, c.x) << c.name;
    EXPECT_EQ(g.y, c.y) << c.name;
  }
}

TEST(ThicknessGrowth, HostileScalesStayDefined) {
  // Zero numerators and denominators give infinities and NaN, never UB.
  const PF_RationalScale zero{0, 1}, zeroDen{1, 0};
  // With a zero aspect the x growth is 2 / 0; a growth that is not finite has to come out as 0.
  EXPECT_EQ(geometry::thicknessGrowth(2.0, kOne, kOne, zero, false).x, 0);
  EXPECT_EQ(geometry::thicknessGrowth(2.0, zeroDen, zeroDen, kOne, false).y, 0);
  EXPECT_EQ(geometry::thicknessGrowth(2.0, zero, zero, zero, false).x, 0);
}

TEST(Grow, MovesEachEdgeOutwardAndWraps) {
  EXPECT_EQ(geometry::grow({10, 20, 30, 40}, {2, 3}), (PF_LRect{8, 17, 32, 43}));
  // The edges wrap in 32 bits and do not saturate: INT32_MIN - 1 becomes INT32_MAX, and the right
  // edge wraps the other way.
  const PF_LRect wrapped = geometry::grow({INT32_MIN, 0, INT32_MAX, 0}, {1, 0});
  EXPECT_EQ(wrapped.left, INT32_MAX);
  EXPECT_EQ(wrapped.right, INT32_MIN);
}

TEST(ClampInto, EachEdgeSeparately) {
  const PF_LRect request{10, 10, 50, 50};
  struct Case {
    const char* name;
    // A layer wholly outside gives an empty rectangle on the border of the bounds: its right edge
    // 0 is raised to 10, equal to the left one.
    PF_LRect layer, bounds, expected;
  } cases[] = {
      {"layer larger than request", {0, 0, 100, 100}, request, request},
      {"layer inside request", {20, 20, 30, 30}, request, {20, 20, 30, 30}},
      {"layer wholly left", {-40, 10, 0, 50}, request, {10, 10, 10, 50}},
      {"empty request is the result", {0, 0, 100, 100}, {5, 5, 5, 9}, {5, 5, 5, 9}},
      {"inverted request is the result", {0, 0, 100, 100}, {9, 9, 5, 5}, {9, 9, 5, 5}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(geometry::clampInto(c.layer, c.bounds), c.expected) << c.name;
}

TEST(ResolutionScale, WorkedExamples) {
  PF_InData in{};
  in.downsample_x = in.downsample_y = kHalf;
  in.pixel_aspect_ratio = kWide;
  // x carries the aspect too: downX = 1/2 × 1/2 = 0.25, scaleX = 1 / 0.25 = 4, toFixedX = 65536 ×
  // 0.25 = 16384. meanScale is (4 + 2) / 2 = 3.
  const ResolutionScale half(&in);
  EXPECT_EQ(half.invPixelAspect, 0.5);
  EXPECT_EQ(half.downX, 0.25);
  EXPECT_EQ(half.downY, 0.5);
  EXPECT_EQ(half.scaleX, 4.0);
  EXPECT_EQ(half.scaleY, 2.0);
  EXPECT_EQ(half.toFixedX, 16384.0);
  EXPECT_EQ(half.toFixedY, 32768.0);
  EXPECT_EQ(half.meanScale, 3.0);
  EXPECT_EQ(half.meanScaleF, 3.0f);

  in.downsample_x = in.downsample_y = in.pixel_aspect_ratio = kOne;
  const ResolutionScale full(&in);
  EXPECT_EQ(full.scaleX, 1.0);
  EXPECT_EQ(full.scaleY, 1.0);
  EXPECT_EQ(full.toFixedX, 65536.0);
  EXPECT_EQ(full.toFixedY, 65536.0);
}

}  // namespace

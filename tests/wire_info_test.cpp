// The frame's set-up from its controls, without a host: geometry, the style's
// slope, the plain-copy cases and the origins of both render commands.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "host/effect_api.h"
#include "params/param_ids.h"
#include "tests/wire_geometry_cases.h"
#include "wire/kernel.h"
#include "wire/render_wire.h"

namespace {

// Calls buildWireInfo with hand-filled controls and a square root of the test's choosing, then
// compares the record's fields exactly. A ResolutionScale made from scaleIn's ratios turns layer
// points into working units. The counter is shared by the whole file, so a test that checks it
// must reset it before each build.
int sqrtCalls = 0;
A_FpLong PF_CALL countedSqrt(A_FpLong v) {
  ++sqrtCalls;
  return std::sqrt(v);
}
// NaN fails the builder's range check on the length, so no wire is built. It leaves the counter
// alone, hence the 0 expected for its case.
A_FpLong PF_CALL failedSqrt(A_FpLong) { return std::numeric_limits<double>::quiet_NaN(); }

// Only the ratios ResolutionScale reads are set. Down {1, 2} with square pixels gives a factor of
// 0.5, so a scale of 2.
PF_InData scaleIn(PF_RationalScale down, PF_RationalScale aspect) {
  PF_InData in{};
  in.downsample_x = in.downsample_y = down;
  in.pixel_aspect_ratio = aspect;
  return in;
}

// A vertical wire from (10, 0) to (10, 20), 3 pixels thick.
WireControls controls(RemovalStyle style) {
  // Point A's y stays 0 from the initializer, which is why ay is 0 at every scale.
  WireControls c{};
  c.pointAX = 10;
  c.pointBX = 10;
  c.pointBY = 20;
  c.thickness = 3;
  c.style = idValue(style);
  c.slope = 0.5;
  c.mirrorBlend = 0.25;
  c.frameOffset = 5;
  return c;
}

constexpr WireWorlds kLegacy{false, 0, 0, 0, 0};

TEST(WireInfoBuilder, PlainCopyCasesAskForTheLengthOnlyPastTheThickness) {
  // The expected counts show how far the builder got. Thickness 0 returns before the square root;
  // a length of 0.0005 is computed, then rejected as under the minimum; frame offset 0 is only
  // looked at after the length has passed.
  struct Case {
    const char* name;
    double thickness, bx, by;
    RemovalStyle style;
    A_long frameOffset;
    A_FpLong(PF_CALL* sqrt)(A_FpLong);
    int sqrtCalls;
  } cases[] = {
      {"thickness 0", 0.0, 10, 20, RemovalStyle::Displace, 5, countedSqrt, 0},
      {"points 0.0005 apart", 3.0, 10.0005, 0, RemovalStyle::Displace, 5, countedSqrt, 1},
      {"failed sqrt", 3.0, 10, 20, RemovalStyle::Displace, 5, failedSqrt, 0},
      {"frame offset 0", 3.0, 10, 20, RemovalStyle::FrameOffset, 0, countedSqrt, 1},
  };
  const PF_InData in = scaleIn({1, 1}, {1, 1});
  const ResolutionScale scale(&in);
  for (const Case& c : cases) {
    WireControls k = controls(c.style);
    k.thickness = c.thickness;
    k.pointBX = c.bx;
    k.pointBY = c.by;
    k.frameOffset = c.frameOffset;
    sqrtCalls = 0;
    WireInfo info{};
    EXPECT_FALSE(buildWireInfo(k, scale, kLegacy, c.sqrt, info)) << c.name;
    EXPECT_EQ(sqrtCalls, c.sqrtCalls) << c.name;
  }
}

TEST(WireInfoBuilder, GeometryIsInWorkingUnitsAtEveryScale) {
  for (const wire_test::GeometryCase& c : wire_test::kGeometryCases) {
    const PF_InData in = scaleIn(c.down, c.aspect);
    const ResolutionScale scale(&in);
    WireInfo info{};
    ASSERT_TRUE(buildWireInfo(controls(RemovalStyle::Fade), scale, kLegacy, countedSqrt, info))
        << c.name;
    EXPECT_EQ(info.ax, c.ax) << c.name;
    EXPECT_EQ(info.ay, 0.0) << c.name;
    EXPECT_EQ(info.length, c.length) << c.name;
    // The builder negates a zero difference here, giving -0.0, which still compares equal to 0.0.
    EXPECT_EQ(info.dirX, 0.0) << c.name;
    EXPECT_EQ(info.dirY, 1.0) << c.name;
    EXPECT_EQ(info.scaleX, c.scaleX) << c.name;
    EXPECT_EQ(info.scaleY, c.scaleY) << c.name;
    // One output pixel is 65536 in 16.16, so at scale 2 a working unit is 32768.
    EXPECT_EQ(info.toFixedX, 65536.0 / c.scaleX) << c.name;
    EXPECT_EQ(info.toFixedY, 65536.0 / c.scaleY) << c.name;
    EXPECT_EQ(info.endScale, c.endScale) << c.name;
    EXPECT_EQ(info.thickness, 3.0) << c.name;
    EXPECT_EQ(info.invThickness, 1.0 / 3.0) << c.name;
    EXPECT_EQ(info.mirrorBlend, 0.25) << c.name;
  }
}

TEST(WireInfoBuilder, SlopeAndThicknessPerStyleKeptAwayFromZero) {
  // The style is a plain A_long so that 7, which matches no enumerator, can be listed. Fade's
  // 1.001 - 1.0 repeats the builder's own subtraction, because the literal 0.001 differs in its
  // last bits. Thickness -2 is not 0, so it passes the early return and is raised to the minimum.
  struct Case {
    A_long style;
    double slope, thickness, expectedSlope, expectedThickness;
  } cases[] = {
      {idValue(RemovalStyle::Fade), 1.0, 3, 1.001 - 1.0, 3},
      {idValue(RemovalStyle::FrameOffset), 0.0, 3, 1.001, 3},
      {idValue(RemovalStyle::Displace), 0.0, 1e-9, 0.00001, 0.00001},
      {idValue(RemovalStyle::DisplaceHorizontal), 0.5, -2, 0.5, 0.00001},
      {7, 0.0, 3, 0.00001, 3},  // no style: the raw Slope, raised
  };
  const PF_InData in = scaleIn({1, 1}, {1, 1});
  const ResolutionScale scale(&in);
  for (const Case& c : cases) {
    WireControls k = controls(RemovalStyle::Fade);
    k.style = c.style;
    k.slope = c.slope;
    k.thickness = c.thickness;
    WireInfo info{};
    ASSERT_TRUE(buildWireInfo(k, scale, kLegacy, countedSqrt, info)) << c.style;
    EXPECT_EQ(info.style, c.style);
    EXPECT_EQ(info.slope, c.expectedSlope) << c.style;
    EXPECT_EQ(info.invSlope, 1.0 / c.expectedSlope) << c.style;
    EXPECT_EQ(info.thickness, c.expectedThickness) << c.style;
  }
}

// Smart worlds map buffer positions into the input by adding the output's
// origin and subtracting the input's; the legacy command's worlds share one
// frame, except that Displace Horizontal's row offset holds under both.
TEST(WireInfoBuilder, OriginsOfBothCommands) {
  // Displace subtracts only the input's origin, as the kernel's position already includes the
  // output's. Displace Horizontal takes its row from the bare y, so its offset needs both: 16 - 9
  // = 7 rows. In the last case 0 minus the lowest A_long wraps to itself, and the shift by 16
  // pushes its one set bit out, leaving 0.
  struct Case {
    const char* name;
    RemovalStyle style;
    WireWorlds worlds;
    A_long originX, originY, sampleOffsetX, sampleOffsetY;
  } cases[] = {
      {"smart displace",
       RemovalStyle::Displace,
       {true, 20, 16, 12, 9},
       20,
       16,
       -12 << 16,
       -9 << 16},
      {"smart displace horizontal",
       RemovalStyle::DisplaceHorizontal,
       {true, 20, 16, 12, 9},
       20,
       16,
       -12 << 16,
       7 << 16},
      {"legacy displace horizontal",
       RemovalStyle::DisplaceHorizontal,
       {false, 0, 3, 0, 1},
       0,
       0,
       0,
       2 << 16},
      {"legacy fade", RemovalStyle::Fade, {false, 5, 5, 1, 1}, 0, 0, 0, 0},
      {"smart origins that wrap",
       RemovalStyle::Displace,
       {true, 0, 0, std::numeric_limits<A_long>::min(), 1},
       0,
       0,
       0,
       -1 << 16},
  };
  const PF_InData in = scaleIn({1, 1}, {1, 1});
  const ResolutionScale scale(&in);
  for (const Case& c : cases) {
    WireInfo info{};
    ASSERT_TRUE(buildWireInfo(controls(c.style), scale, c.worlds, countedSqrt, info)) << c.name;
    EXPECT_EQ(info.originX, c.originX) << c.name;
    EXPECT_EQ(info.originY, c.originY) << c.name;
    EXPECT_EQ(info.sampleOffsetX, c.sampleOffsetX) << c.name;
    EXPECT_EQ(info.sampleOffsetY, c.sampleOffsetY) << c.name;
  }
}

}  // namespace

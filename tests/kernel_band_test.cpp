// Which pixels the wire kernel touches: the band test, the position of an
// iterated pixel in working units, and the style dispatch.
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "tests/kernel_support.h"

namespace kernel_test {
namespace {

constexpr Segment kHorizontal{0.0, 10.0, 1.0, 0.0, 40.0};    // across 10 - y, along x
constexpr Segment kVerticalUp{10.0, 40.0, 0.0, -1.0, 40.0};  // across 10 - x, along 40 - y

// Every style configured so that it would change a pixel in the band.
template <typename Pixel>
struct AnyStyleScene {
  // Fills in what any of the four styles may read, so one scene serves them all and an unchanged
  // pixel can be put down to the band test or the dispatch, not to a missing input.
  explicit AnyStyleScene(RemovalStyle style, const Segment& segment) : info(horizontalWire(style)) {
    place(info, segment);
    info.invSlope = 1.0;
    info.slope = 1.0;
    info.mirrorBlend = 0.5;
    info.toFixedX = 65536.0;
    info.toFixedY = 65536.0;
    info.sampleOffsetX = 0;
    info.sampleOffsetY = 0;
    // The tests start from a full or a non-zero pixel, so a zero offset frame makes a pixel taken
    // from it stand out.
    for (std::int32_t y = 0; y < offset.world.height; ++y)
      for (std::int32_t x = 0; x < offset.world.width; ++x) offset.at(x, y) = uniform<Pixel>(0);
    info.offsetWorld = &offset.world;
    // 2 and 3 differ from the full value at each depth (255, 32768 and 1), and so does a blend of
    // them, even when a taper mixes part of the input back in.
    log.replies = {uniform<Pixel>(2), uniform<Pixel>(3)};
    useRecordingSampler(info, log);
  }
  // Must stay in the same object as info, which holds a pointer to this world: a copied scene
  // would still point into the original. 64 × 64 covers the in-band positions of kBandCases.
  TestWorld<Pixel> offset{64, 64};
  SampleLog<Pixel> log;
  WireInfo info;
};

constexpr RemovalStyle kStyles[] = {RemovalStyle::Fade, RemovalStyle::FrameOffset,
                                    RemovalStyle::Displace, RemovalStyle::DisplaceHorizontal};

struct BandCase {
  const char* name;
  Segment segment;
  A_long x, y;
  bool inside;
};

// The wire's half width is 4, so on kHorizontal y = 6 gives across = 10 - 6 = 4, exactly on the
// border and outside, while y = 7 gives 3 and is inside. The reversed vertical rows repeat this
// with a negative direction, where a sign slip would show: (7, 1) has across 3 and along 40 - 1 =
// 39.
const BandCase kBandCases[] = {
    {"across exactly +thickness", kHorizontal, 20, 6, false},
    {"across exactly -thickness", kHorizontal, 20, 14, false},
    {"along exactly 0", kHorizontal, 0, 10, false},
    {"along exactly length", kHorizontal, 40, 10, false},
    {"before A", kHorizontal, -1, 10, false},
    {"beyond B", kHorizontal, 41, 10, false},
    {"just inside +thickness", kHorizontal, 20, 7, true},
    {"just inside -thickness", kHorizontal, 20, 13, true},
    {"just past A", kHorizontal, 1, 10, true},
    {"just short of B", kHorizontal, 39, 10, true},
    {"reversed vertical, across exactly +thickness", kVerticalUp, 6, 20, false},
    {"reversed vertical, across exactly -thickness", kVerticalUp, 14, 20, false},
    {"reversed vertical, along exactly 0", kVerticalUp, 10, 40, false},
    {"reversed vertical, along exactly length", kVerticalUp, 10, 0, false},
    {"reversed vertical, just inside", kVerticalUp, 7, 1, true},
};

template <typename Pixel>
class KernelBand : public ::testing::Test {};
TYPED_TEST_SUITE(KernelBand, Depths);

TYPED_TEST(KernelBand, OpenOnAllFourSidesForEveryStyle) {
  using Pixel = TypeParam;
  for (const RemovalStyle style : kStyles) {
    for (const BandCase& c : kBandCases) {
      SCOPED_TRACE(::testing::Message() << c.name << ", style " << static_cast<int>(style));
      AnyStyleScene<Pixel> scene(style, c.segment);
      const Pixel before = uniform<Pixel>(Depth<Pixel>::full);
      Pixel in = before;
      Pixel out = before;
      const PF_Err err = callKernel<Pixel>(scene.info, c.x, c.y, &in, &out);
      EXPECT_EQ(err, PF_Err_NONE);
      // Inside the band the pixel has to change; on the border or beyond it, it has to keep its
      // exact bits.
      EXPECT_EQ(!bitIdentical(out, before), c.inside);
      // The comparison relies on Displace and DisplaceHorizontal being the highest enumerators;
      // Fade and FrameOffset must not call the sampler even inside the band.
      EXPECT_EQ(!scene.log.requests.empty(), c.inside && style >= RemovalStyle::Displace);
    }
  }
}

TYPED_TEST(KernelBand, OtherStyleValuesLeaveThePixelAlone) {
  using Pixel = TypeParam;
  for (const std::int32_t style : {0, 5, -1, std::numeric_limits<std::int32_t>::min(),
                                   std::numeric_limits<std::int32_t>::max()}) {
    SCOPED_TRACE(style);
    AnyStyleScene<Pixel> scene(RemovalStyle::Displace, kHorizontal);
    // Overwrites the raw integer after a complete Displace setup. (20, 10) lies on the centre
    // line, so nothing but the style dispatch can keep the pixel unchanged.
    scene.info.style = style;
    const Pixel before = pixel<Pixel>(1, 2, 3, 4);
    Pixel in = before;
    Pixel out = before;
    EXPECT_EQ(callKernel<Pixel>(scene.info, 20, 10, &in, &out), PF_Err_NONE);
    EXPECT_TRUE(bitIdentical(out, before));
    EXPECT_TRUE(scene.log.requests.empty());
  }
}

// The buffer position becomes working units as (position + origin) × scale,
// the sum taken in 32 bits. Fade with a ramp of 1 zeroes the alpha exactly
// on the centre line away from the tapers, so alpha 0 marks "landed at
// working (20, 10)".
struct PositionCase {
  const char* name;
  std::int32_t originX, originY;
  double scaleX, scaleY;
  double ax;
  A_long x, y;
  bool onCentre;
};

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr double kMin = -2147483648.0;

// For "origin added before the scale", (7 + 3) × 2 = 20 and (6 - 1) × 2 = 10; scaling first would
// give 17 and 11. In the wrap rows, kMax - 10 + 30 wraps to -2147483648 + 19, which is 19 along a
// wire starting at kMin. The last row puts the wire where the unwrapped sum would land, and must
// miss.
const PositionCase kPositionCases[] = {
    {"identity", 0, 0, 1.0, 1.0, 0.0, 20, 10, true},
    {"origin added", -100, 4, 1.0, 1.0, 0.0, 120, 6, true},
    {"origin added before the scale", 3, -1, 2.0, 2.0, 0.0, 7, 6, true},
    {"scale below one", 4, 0, 0.5, 0.5, 0.0, 36, 20, true},
    {"x and y scaled apart", 0, 0, 2.0, 0.5, 0.0, 10, 20, true},
    {"without the origin it misses", -100, 4, 1.0, 1.0, 0.0, 20, 10, false},
    {"32-bit sum wraps", 30, 0, 1.0, 1.0, kMin, kMax - 10, 10, true},
    {"a wire at the unwrapped sum is missed", 30, 0, 1.0, 1.0, 2147483648.0, kMax - 10, 10, false},
};

TYPED_TEST(KernelBand, PositionInWorkingUnits) {
  using Pixel = TypeParam;
  for (const PositionCase& c : kPositionCases) {
    SCOPED_TRACE(c.name);
    WireInfo info = horizontalWire(RemovalStyle::Fade);
    info.invSlope = 1.0;
    info.originX = c.originX;
    info.originY = c.originY;
    info.scaleX = c.scaleX;
    info.scaleY = c.scaleY;
    info.ax = c.ax;
    // Starts at full alpha, so a pixel the kernel skips is told apart from one faded to 0.
    Pixel out = uniform<Pixel>(Depth<Pixel>::full);
    // The input pointer is null, so Fade has to work from the output pixel alone.
    EXPECT_EQ(callKernel<Pixel>(info, c.x, c.y, nullptr, &out), PF_Err_NONE);
    EXPECT_EQ(out.alpha, c.onCentre ? 0 : Depth<Pixel>::full);
  }
}

}  // namespace
}  // namespace kernel_test

// Shared by the styles that mix: which end taper a pixel belongs to, weights
// rounded to single precision before each mix, and an input pixel that is
// the output pixel itself.
#include <cmath>

#include <gtest/gtest.h>

#include "tests/kernel_support.h"

namespace kernel_test {
namespace {

// One scene per style in which a pixel of the horizontal wire becomes the
// input (0) mixed towards full by the style's taper weight, or for Fade the
// alpha scaled by 1 - weight.
template <typename Pixel>
struct TaperScene {
  explicit TaperScene(RemovalStyle style) : info(horizontalWire(style)) {
    info.invSlope = 1000.0;  // a ramp far steeper than any taper
    info.slope = 1.0;
    info.mirrorBlend = 0.0;
    info.toFixedX = 65536.0;
    info.toFixedY = 65536.0;
    info.sampleOffsetX = 0;
    info.sampleOffsetY = 0;
    for (int r = 0; r < full.world.height; ++r)
      for (int c = 0; c < full.world.width; ++c) full.at(c, r) = uniform<Pixel>(Depth<Pixel>::full);
    info.offsetWorld = &full.world;
    log.replies = {uniform<Pixel>(Depth<Pixel>::full), uniform<Pixel>(0)};
    useRecordingSampler(info, log);
  }

  Pixel run(A_long x, A_long y, bool inIsOut = false) {
    const bool fade = info.style == static_cast<std::int32_t>(RemovalStyle::Fade);
    Pixel in = uniform<Pixel>(fade ? Depth<Pixel>::full : 0);
    Pixel out = in;
    EXPECT_EQ(callKernel<Pixel>(info, x, y, inIsOut ? &out : &in, &out), PF_Err_NONE);
    return out;
  }

  TestWorld<Pixel> full{48, 24};
  SampleLog<Pixel> log;
  WireInfo info;
};

template <typename Pixel>
class KernelTaper : public ::testing::Test {};
TYPED_TEST_SUITE(KernelTaper, Depths);

// A segment of 3 with tapers of 1 / 0.375: endLen 1.125, so every pixel
// meets both taper tests; A (weight endPos) must win over B (endLen - endPos).
struct ShortCase {
  RemovalStyle style;
  A_long x;
  PerDepth value;
};

const ShortCase kShortCases[] = {
    {RemovalStyle::Fade, 1, {159, 20480, 0.625}},
    {RemovalStyle::Fade, 2, {63, 8192, 0.25}},
    {RemovalStyle::FrameOffset, 1, {95, 12288, 0.375}},
    {RemovalStyle::FrameOffset, 2, {191, 24576, 0.75}},
    {RemovalStyle::Displace, 1, {95, 12288, 0.375}},
    {RemovalStyle::Displace, 2, {191, 24576, 0.75}},
    {RemovalStyle::DisplaceHorizontal, 1, {95, 12288, 0.375}},
};

TYPED_TEST(KernelTaper, ShortSegmentTakesTheATaper) {
  using Pixel = TypeParam;
  for (const ShortCase& c : kShortCases) {
    SCOPED_TRACE(::testing::Message() << "style " << static_cast<int>(c.style) << ", x " << c.x);
    TaperScene<Pixel> scene(c.style);
    scene.info.length = 3.0;
    scene.info.endScale = 0.375;
    const Pixel out = scene.run(c.x, 10);
    const double expected = c.value[depthIndex<Pixel>];
    if (c.style == RemovalStyle::Fade) {
      EXPECT_EQ(channels(out)[0], expected);
    } else {
      EXPECT_EQ(channels(out), channels(uniform<Pixel>(expected)));
    }
  }
}

// The kernel must read the input pixel before it writes the output: a host
// may hand the output pixel itself as `in`. Either way the result is the same.
struct AliasCase {
  const char* name;
  RemovalStyle style;
  A_long x, y;
  PerDepth value;
};

const AliasCase kAliasCases[] = {
    {"Displace, A taper", RemovalStyle::Displace, 1, 10, {127, 16384, 0.5}},
    {"Displace, B taper", RemovalStyle::Displace, 39, 10, {127, 16384, 0.5}},
    {"Displace, no taper", RemovalStyle::Displace, 20, 10, {255, 32768, 1}},
    {"Displace Horizontal, A taper", RemovalStyle::DisplaceHorizontal, 1, 12, {127, 16384, 0.5}},
    {"Frame Offset, A taper", RemovalStyle::FrameOffset, 1, 10, {127, 16384, 0.5}},
};

TYPED_TEST(KernelTaper, InputMayBeTheOutputPixel) {
  using Pixel = TypeParam;
  for (const AliasCase& c : kAliasCases) {
    for (const bool inIsOut : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.name << (inIsOut ? ", in == out" : ", in apart"));
      TaperScene<Pixel> scene(c.style);
      EXPECT_EQ(channels(scene.run(c.x, c.y, inIsOut)),
                channels(uniform<Pixel>(c.value[depthIndex<Pixel>])));
    }
  }
}

// A weight just below 0.5 rounds to 0.5f; mixing 0 towards 2 then lands on
// exactly 1, where the double weight would truncate to 0.
TEST(KernelWeights, RoundedToSinglePrecisionBeforeEachMix) {
  const double justBelowHalf = 0.5 - std::ldexp(1.0, -30);
  struct Case {
    const char* name;
    RemovalStyle style;
    A_long x;
    void (*set)(WireInfo&, double);
  };
  const Case cases[] = {
      {"Frame Offset ramp", RemovalStyle::FrameOffset, 20,
       [](WireInfo& i, double w) { i.invSlope = w; }},
      {"Frame Offset taper", RemovalStyle::FrameOffset, 1,
       [](WireInfo& i, double w) { i.endScale = w; }},
      {"mirror blend", RemovalStyle::Displace, 20,
       [](WireInfo& i, double w) { i.mirrorBlend = w; }},
      {"Displace taper", RemovalStyle::Displace, 1, [](WireInfo& i, double w) { i.endScale = w; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TaperScene<PF_Pixel8> scene(c.style);
    for (int r = 0; r < scene.full.world.height; ++r)
      for (int col = 0; col < scene.full.world.width; ++col)
        scene.full.at(col, r) = uniform<PF_Pixel8>(2);
    // Mirror blend mixes the own-side sample (0) towards the mirrored one (2).
    const bool mirror = c.style == RemovalStyle::Displace && c.x == 20;
    scene.log.replies = {uniform<PF_Pixel8>(mirror ? 0 : 2), uniform<PF_Pixel8>(2)};
    c.set(scene.info, justBelowHalf);
    EXPECT_EQ(channels(scene.run(c.x, 10)), channels(uniform<PF_Pixel8>(1)));
  }
}

}  // namespace
}  // namespace kernel_test

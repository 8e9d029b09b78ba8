// Fade: the alpha of the band scaled down towards the centre line, floored
// inside the end tapers; colours and the input pixel are never touched.
#include <cmath>

#include <gtest/gtest.h>

#include "tests/kernel_support.h"

namespace kernel_test {
namespace {

template <typename Pixel>
class KernelFade : public ::testing::Test {
 protected:
  // Returns the pixel the kernel leaves; `in` is null so reading it would fault.
  Pixel fade(A_long x, A_long y, double invSlope, double endScale, double alpha) {
    WireInfo info = horizontalWire(RemovalStyle::Fade);
    info.invSlope = invSlope;
    info.endScale = endScale;
    Pixel out = pixel<Pixel>(alpha, 1, 2, 3);
    EXPECT_EQ(callKernel<Pixel>(info, x, y, nullptr, &out), PF_Err_NONE);
    EXPECT_EQ(channels(out)[1], 1);
    EXPECT_EQ(channels(out)[2], 2);
    EXPECT_EQ(channels(out)[3], 3);
    return out;
  }
};
TYPED_TEST_SUITE(KernelFade, Depths);

struct RampCase {
  const char* name;
  A_long x, y;
  double invSlope;
  double endScale;
  PerDepth alpha;  // from a full alpha
};

const RampCase kRampCases[] = {
    {"centre line at ramp 1 is transparent", 20, 10, 1.0, 0.5, {0, 0, 0}},
    {"below zero gives zero, not a wrap", 20, 10, 3.0, 0.5, {0, 0, 0}},
    {"half way, below the centre", 20, 12, 1.0, 0.5, {127, 16384, 0.5}},
    {"half way, above the centre", 20, 8, 1.0, 0.5, {127, 16384, 0.5}},
    {"truncated toward zero", 20, 13, 1.0, 0.5, {191, 24576, 0.75}},
    {"A taper floors a steep ramp", 1, 10, 1000.0, 0.25, {191, 24576, 0.75}},
    {"A taper floor, off centre", 1, 12, 1.0, 0.25, {191, 24576, 0.75}},
    {"A taper floor, near the edge", 1, 7, 1000.0, 0.25, {191, 24576, 0.75}},
    {"ramp above the floor wins", 1, 13, 0.5, 0.25, {223, 28672, 0.875}},
    {"B taper floors too", 39, 10, 1000.0, 0.5, {127, 16384, 0.5}},
    {"A taper ends at endPos 1", 2, 10, 1.0, 0.5, {0, 0, 0}},
    {"B taper starts after endLen - 1", 38, 10, 1.0, 0.5, {0, 0, 0}},
};

TYPED_TEST(KernelFade, RampAndTapers) {
  using Pixel = TypeParam;
  for (const RampCase& c : kRampCases) {
    SCOPED_TRACE(c.name);
    const Pixel out = this->fade(c.x, c.y, c.invSlope, c.endScale, Depth<Pixel>::full);
    EXPECT_EQ(channels(out)[0], c.alpha[depthIndex<Pixel>]);
  }
}

struct ScaleCase {
  const char* name;
  A_long y;
  double invSlope;
  PerDepth before, after;
};

const ScaleCase kScaleCases[] = {
    // 1 - (0.5 + 2^-30) is just below 0.5: formed in double it stays below.
    {"product formed in double", 10, 0.5 + std::ldexp(1.0, -30), {2, 2, 2}, {0, 0, 1}},
    {"any alpha, halved", 12, 1.0, {200, 30000, 2}, {100, 15000, 1}},
    {"float alpha not clamped", 12, 1.0, {3, 3, -1}, {1, 1, -0.5}},
};

TYPED_TEST(KernelFade, ScalesAnyAlpha) {
  using Pixel = TypeParam;
  constexpr std::size_t d = depthIndex<Pixel>;
  for (const ScaleCase& c : kScaleCases) {
    SCOPED_TRACE(c.name);
    const Pixel out = this->fade(20, c.y, c.invSlope, 0.5, c.before[d]);
    EXPECT_EQ(channels(out)[0], c.after[d]);
  }
}

}  // namespace
}  // namespace kernel_test

// Frame Offset: the band mixed towards the same pixel of the offset-time
// world, addressed in whole buffer pixels and bounds checked.
#include <cstdint>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "tests/kernel_support.h"

namespace kernel_test {
namespace {

// Small integers, exact at every depth (float in 64ths).
template <typename Pixel>
double level(int n) {
  return depthIndex<Pixel> == 2 ? n / 64.0 : n;
}

template <typename Pixel>
Pixel offsetPixel(int column, int row) {
  const int n = 1 + column + 4 * row;
  return pixel<Pixel>(level<Pixel>(n), level<Pixel>(n + 16), level<Pixel>(n + 32),
                      level<Pixel>(n + 48));
}

// The iteration's origin is (5, -3): buffer pixel (15, 13) is working (20, 10)
// on the centre line; the offset world is addressed from the buffer position.
constexpr A_long kCentreX = 15;
constexpr A_long kCentreY = 13;

template <typename Pixel>
class KernelFrameOffset : public ::testing::Test {
 protected:
  KernelFrameOffset() : info(horizontalWire(RemovalStyle::FrameOffset)) {
    info.originX = 5;
    info.originY = -3;
    info.offsetWorld = &offset.world;
  }

  // A 4 x 3 world with 8 bytes of padding after every row.
  void fillDistinct() {
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) offset.at(c, r) = offsetPixel<Pixel>(c, r);
  }

  TestWorld<Pixel> offset{4, 3, 8};
  WireInfo info;
  const Pixel input =
      pixel<Pixel>(level<Pixel>(60), level<Pixel>(61), level<Pixel>(62), level<Pixel>(63));
};
TYPED_TEST_SUITE(KernelFrameOffset, Depths);

struct AddressCase {
  const char* name;
  std::int32_t offsetX, offsetY;
  std::optional<std::pair<int, int>> pixel;  // column, row; none: out of the world
};

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

const AddressCase kAddressCases[] = {
    {"first column, first row", -15, -13, std::pair{0, 0}},
    {"inner pixel", -13, -12, std::pair{2, 1}},
    {"last column", -12, -13, std::pair{3, 0}},
    {"last row, past two paddings", -15, -11, std::pair{0, 2}},
    {"last column of the last row", -12, -11, std::pair{3, 2}},
    {"column -1", -16, -12, std::nullopt},
    {"column = width", -11, -12, std::nullopt},
    {"row -1", -13, -14, std::nullopt},
    {"row = height", -13, -10, std::nullopt},
    {"sum wraps to a negative column", kMax, -12, std::nullopt},
};

TYPED_TEST(KernelFrameOffset, SaturatedMixGivesTheAddressedPixel) {
  using Pixel = TypeParam;
  this->fillDistinct();
  this->info.invSlope = 2.0;  // mix 2 on the centre line, capped at 1
  for (const AddressCase& c : kAddressCases) {
    SCOPED_TRACE(c.name);
    this->info.sampleOffsetX = c.offsetX;
    this->info.sampleOffsetY = c.offsetY;
    Pixel in = this->input;
    Pixel out = this->input;
    EXPECT_EQ(callKernel<Pixel>(this->info, kCentreX, kCentreY, &in, &out), PF_Err_NONE);
    const Pixel expected =
        c.pixel ? offsetPixel<Pixel>(c.pixel->first, c.pixel->second) : this->input;
    EXPECT_EQ(channels(out), channels(expected));
  }
}

TYPED_TEST(KernelFrameOffset, WorldWithoutPixelsLeavesTheCopy) {
  using Pixel = TypeParam;
  this->info.invSlope = 2.0;
  this->info.sampleOffsetX = -13;
  this->info.sampleOffsetY = -12;
  this->offset.world.data = nullptr;
  Pixel in = this->input;
  Pixel out = this->input;
  EXPECT_EQ(callKernel<Pixel>(this->info, kCentreX, kCentreY, &in, &out), PF_Err_NONE);
  EXPECT_EQ(channels(out), channels(this->input));
}

struct WeightCase {
  const char* name;
  double workingX, workingY;
  double invSlope;
  PerDepth value;  // mixing 0 towards full
};

const WeightCase kWeightCases[] = {
    {"capped at 1", 20, 10, 2.0, {255, 32768, 1}},
    {"ramp on the centre line", 20, 10, 0.5, {127, 16384, 0.5}},
    {"tent half way out", 20, 12, 1.0, {127, 16384, 0.5}},
    {"A taper caps a steep ramp", 1, 10, 1000.0, {127, 16384, 0.5}},
    {"B taper caps a steep ramp", 39, 10, 1000.0, {127, 16384, 0.5}},
    {"a ramp below the taper stays", 1, 13, 1.0, {63, 8192, 0.25}},
};

TYPED_TEST(KernelFrameOffset, MixWeight) {
  using Pixel = TypeParam;
  TestWorld<Pixel> full(48, 24);
  for (int r = 0; r < 24; ++r)
    for (int c = 0; c < 48; ++c) full.at(c, r) = uniform<Pixel>(Depth<Pixel>::full);
  this->info.offsetWorld = &full.world;
  this->info.sampleOffsetX = 8;  // keeps the A taper's pixels inside the world
  this->info.sampleOffsetY = 0;
  for (const WeightCase& c : kWeightCases) {
    SCOPED_TRACE(c.name);
    this->info.invSlope = c.invSlope;
    Pixel in = uniform<Pixel>(0);
    Pixel out = in;
    const auto x = static_cast<A_long>(c.workingX) - this->info.originX;
    const auto y = static_cast<A_long>(c.workingY) - this->info.originY;
    EXPECT_EQ(callKernel<Pixel>(this->info, x, y, &in, &out), PF_Err_NONE);
    EXPECT_EQ(channels(out), channels(uniform<Pixel>(c.value[depthIndex<Pixel>])));
  }
}

}  // namespace
}  // namespace kernel_test

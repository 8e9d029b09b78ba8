// lerpPixel: every channel a + (b - a) * t, each single-precision step
// rounded, integer depths truncated toward zero, nothing clamped.
#include <array>
#include <cstddef>

#include <gtest/gtest.h>

#include "tests/kernel_support.h"

namespace kernel_test {
namespace {

struct MixCase {
  const char* name;
  double a, b;
  float t;
  double result;
};

template <typename Pixel, std::size_t N>
void expectMixes(const MixCase (&cases)[N]) {
  for (const MixCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Pixel out = lerpPixel(uniform<Pixel>(c.a), uniform<Pixel>(c.b), c.t);
    EXPECT_EQ(channels(out), channels(uniform<Pixel>(c.result)));
  }
}

const MixCase kMix8[] = {
    {"half of 255 truncated", 0, 255, 0.5f, 127},
    {"downwards truncates toward zero too", 255, 0, 0.5f, 127},
    {"quarter", 10, 20, 0.25f, 12},
    {"weight 0 gives a", 7, 200, 0.0f, 7},
    {"weight 1 gives b", 7, 200, 1.0f, 200},
    // -100 × 0.3f rounds to -30.000002f and 170.0f after the sum; in double
    // the sum would be 169.9999988 and truncate to 169.
    {"product and sum rounded to single precision", 200, 100, 0.3f, 170},
};

const MixCase kMix16[] = {
    {"half of 32768", 0, 32768, 0.5f, 16384},         {"downwards", 32768, 0, 0.5f, 16384},
    {"16383.5 + 1 truncated", 1, 32768, 0.5f, 16384}, {"fraction truncated", 0, 32768, 0.3f, 9830},
    {"weight 1 gives b", 32768, 1, 1.0f, 1},
};

const MixCase kMixFloat[] = {
    {"half", 0, 1, 0.5f, 0.5},
    {"below 0 and above 1 unclamped", -0.5, 2, 0.5f, 0.75},
    {"both above 1", 1.5, 3, 0.5f, 2.25},
    {"both negative", -1, -3, 0.25f, -1.5},
    // A fused multiply-add would give 0x1.0615dap-2.
    {"difference, product and sum each rounded", 0x1.7d75fep-3, 0x1.8d387ap-2, 0x1.61daacp-2f,
     0x1.0615d8p-2},
};

TEST(KernelMix, EightBit) { expectMixes<PF_Pixel8>(kMix8); }
TEST(KernelMix, SixteenBit) { expectMixes<PF_Pixel16>(kMix16); }
TEST(KernelMix, Float) { expectMixes<PF_PixelFloat>(kMixFloat); }

TEST(KernelMix, ChannelsMixIndependently) {
  const PF_Pixel8 out = lerpPixel(PF_Pixel8{0, 255, 10, 200}, PF_Pixel8{255, 0, 20, 100}, 0.5f);
  EXPECT_EQ(channels(out), (std::array<double, 4>{127, 127, 15, 150}));
  const PF_PixelFloat f = lerpPixel(PF_PixelFloat{0, 1, -1, 4}, PF_PixelFloat{1, 0, 1, 8}, 0.25f);
  EXPECT_EQ(channels(f), (std::array<double, 4>{0.25, 0.75, -0.5, 5}));
}

}  // namespace
}  // namespace kernel_test

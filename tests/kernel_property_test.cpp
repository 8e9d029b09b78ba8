// Random wires over random small images, every pixel iterated at all three
// depths: pixels off the band pass through bit for bit, and the three depths
// render the same scene alike.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "tests/kernel_support.h"

namespace kernel_test {
namespace {

constexpr int kWidth = 13;
constexpr int kHeight = 11;
constexpr int kScenes = 400;
// How far, in the integer depth's quantisation steps, its render may lie from
// the float one: half a step from quantising the input, half from the
// sampler's rounding, one truncation per mix.
constexpr double kToleranceSteps = 3.0;

// Channel levels 0..255, shared by the three depths' images of one scene.
using Levels = std::vector<std::array<int, 4>>;

struct Scene {
  WireInfo info;  // everything but the worlds and the sampler
  Levels input;
  Levels offset;
  // The wire as placed, for telling which pixels are clearly off the band.
  double bx, by;
};

Scene randomScene(std::mt19937& rng) {
  auto uniformIn = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng);
  };
  auto integerIn = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  constexpr double kScales[] = {0.5, 1.0, 2.0};

  Scene s{};
  WireInfo& w = s.info;
  w.style = integerIn(1, 4);
  w.scaleX = kScales[integerIn(0, 2)];
  w.scaleY = kScales[integerIn(0, 2)];
  w.originX = integerIn(-3, 3);
  w.originY = integerIn(-3, 3);
  // Points up to two pixels beyond the image on every side.
  const auto workingX = [&] { return uniformIn(w.originX - 2, kWidth + w.originX + 2) * w.scaleX; };
  const auto workingY = [&] {
    return uniformIn(w.originY - 2, kHeight + w.originY + 2) * w.scaleY;
  };
  do {
    w.ax = workingX();
    w.ay = workingY();
    s.bx = workingX();
    s.by = workingY();
    w.length = std::hypot(s.bx - w.ax, s.by - w.ay);
  } while (w.length < 0.001);
  w.dirX = (s.bx - w.ax) / w.length;
  w.dirY = (s.by - w.ay) / w.length;
  w.thickness = uniformIn(0.2, 6.0);
  w.invThickness = 1.0 / w.thickness;
  const double slope = uniformIn(0.0, 1.0);
  w.slope = std::max(w.style <= 2 ? 1.001 - slope : slope, 0.00001);
  w.invSlope = 1.0 / w.slope;
  w.mirrorBlend = uniformIn(0.0, 1.0);
  w.toFixedX = 65536.0 / w.scaleX;
  w.toFixedY = 65536.0 / w.scaleY;
  w.endScale = 1.0 / (((w.scaleY + w.scaleX) * 1.414) * 0.5);
  if (w.style == 2) {
    w.sampleOffsetX = integerIn(-2, 2);
    w.sampleOffsetY = integerIn(-2, 2);
  }
  for (Levels* image : {&s.input, &s.offset}) {
    image->resize(kWidth * kHeight);
    for (auto& p : *image)
      for (int& c : p) c = integerIn(0, 255);
  }
  return s;
}

// Off the band by a margin, worked out from the points rather than the
// record's unit vector.
bool clearlyOffBand(const Scene& s, int x, int y) {
  const WireInfo& w = s.info;
  const double px = (x + w.originX) * w.scaleX - w.ax;
  const double py = (y + w.originY) * w.scaleY - w.ay;
  const double ex = s.bx - w.ax;
  const double ey = s.by - w.ay;
  const double across = (ex * py - ey * px) / w.length;
  const double along = (ex * px + ey * py) / w.length;
  constexpr double margin = 1e-9;
  return std::abs(across) > w.thickness + margin || along < -margin || along > w.length + margin;
}

template <typename Pixel>
double maxChannel() {
  return depthIndex<Pixel> == 0 ? 255.0 : depthIndex<Pixel> == 1 ? 32768.0 : 1.0;
}

template <typename Pixel>
Pixel fromLevels(const std::array<int, 4>& l) {
  const auto channel = [](int level) -> double {
    if constexpr (depthIndex<Pixel> == 0) return level;
    if constexpr (depthIndex<Pixel> == 1) return (level * 32768 + 127) / 255;
    return static_cast<float>(level / 255.0);
  };
  return pixel<Pixel>(channel(l[0]), channel(l[1]), channel(l[2]), channel(l[3]));
}

template <typename Pixel>
void fill(TestWorld<Pixel>& world, const Levels& levels) {
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) world.at(x, y) = fromLevels<Pixel>(levels[y * kWidth + x]);
}

// Bilinear over the sampling block's source world, pixel centres on whole
// positions, edges repeated; integer depths round to nearest.
template <typename Pixel>
PF_Err PF_CALL bilinearSample(PF_ProgPtr, PF_Fixed x, PF_Fixed y, const PF_SampPB* params,
                              Pixel* dst) {
  const PF_EffectWorld& src = *params->src;
  const double u = x / 65536.0;
  const double v = y / 65536.0;
  const double u0 = std::floor(u);
  const double v0 = std::floor(v);
  const double fu = u - u0;
  const double fv = v - v0;
  const auto at = [&](double cx, double cy) -> const Pixel& {
    const auto ix = static_cast<int>(std::clamp(cx, 0.0, src.width - 1.0));
    const auto iy = static_cast<int>(std::clamp(cy, 0.0, src.height - 1.0));
    return reinterpret_cast<const Pixel*>(static_cast<const unsigned char*>(src.data) +
                                          iy * src.rowbytes)[ix];
  };
  const auto c00 = channels(at(u0, v0)), c10 = channels(at(u0 + 1, v0));
  const auto c01 = channels(at(u0, v0 + 1)), c11 = channels(at(u0 + 1, v0 + 1));
  std::array<double, 4> r{};
  for (int i = 0; i < 4; ++i) {
    r[i] = (c00[i] * (1 - fu) + c10[i] * fu) * (1 - fv) + (c01[i] * (1 - fu) + c11[i] * fu) * fv;
    if constexpr (depthIndex<Pixel> != 2) r[i] = std::round(r[i]);
  }
  *dst = pixel<Pixel>(r[0], r[1], r[2], r[3]);
  return PF_Err_NONE;
}

using Render = std::vector<std::array<double, 4>>;  // channels over the depth's maximum

// Renders the scene the way the host's iteration does, with the input
// copied into the output first, and checks what holds at one depth.
template <typename Pixel>
Render renderAndCheck(const Scene& scene, int& bandPixels) {
  TestWorld<Pixel> input(kWidth, kHeight, 8);
  TestWorld<Pixel> offset(kWidth, kHeight);
  TestWorld<Pixel> output(kWidth, kHeight);
  TestWorld<Pixel> inPlace(kWidth, kHeight);  // iterated with `in` == `out`
  fill(input, scene.input);
  fill(offset, scene.offset);
  fill(output, scene.input);
  fill(inPlace, scene.input);

  WireInfo info = scene.info;
  info.offsetWorld = &offset.world;
  info.sampPB.src = &input.world;
  info.subpixelSample = DepthSampler(PF_SubpixelSampleFunc<Pixel>{&bilinearSample<Pixel>});

  Render render;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      SCOPED_TRACE(::testing::Message() << "pixel " << x << ", " << y);
      const Pixel& in = input.at(x, y);
      Pixel& out = output.at(x, y);
      EXPECT_EQ(callKernel<Pixel>(info, x, y, &input.at(x, y), &out), PF_Err_NONE);
      callKernel<Pixel>(info, x, y, &inPlace.at(x, y), &inPlace.at(x, y));
      EXPECT_TRUE(bitIdentical(out, inPlace.at(x, y)));

      const auto before = channels(in);
      const auto after = channels(out);
      if (clearlyOffBand(scene, x, y)) {
        EXPECT_TRUE(bitIdentical(out, in));
      } else {
        ++bandPixels;
      }
      if (info.style == 1) {
        EXPECT_LE(after[0], before[0]);
        for (int i = 1; i < 4; ++i) EXPECT_EQ(after[i], before[i]);
      }
      if (info.style == 2) {
        const int xs = x + info.sampleOffsetX;
        const int ys = y + info.sampleOffsetY;
        const bool inWorld = xs >= 0 && ys >= 0 && xs < kWidth && ys < kHeight;
        const auto q = inWorld ? channels(offset.at(xs, ys)) : before;
        // Float rounding of b - a may step just past either end.
        const double slack = depthIndex<Pixel> == 2 ? 1e-6 : 0.0;
        for (int i = 0; i < 4; ++i) {
          EXPECT_GE(after[i], std::min(before[i], q[i]) - slack);
          EXPECT_LE(after[i], std::max(before[i], q[i]) + slack);
        }
      }
      std::array<double, 4> unit{};
      for (int i = 0; i < 4; ++i) unit[i] = after[i] / maxChannel<Pixel>();
      render.push_back(unit);
    }
  }
  return render;
}

void expectClose(const Render& deep, const Render& floats, double step) {
  for (std::size_t p = 0; p < deep.size(); ++p)
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(deep[p][i], floats[p][i], kToleranceSteps * step)
          << "pixel " << p % kWidth << ", " << p / kWidth << ", channel " << i;
}

TEST(KernelProperty, RandomWiresAtEveryDepth) {
  std::mt19937 rng(0x5eed);
  int bandPixels = 0;
  for (int n = 0; n < kScenes; ++n) {
    const Scene scene = randomScene(rng);
    SCOPED_TRACE(::testing::Message() << "scene " << n << ", style " << scene.info.style);
    int band8 = 0, band16 = 0, bandFloat = 0;
    const Render eight = renderAndCheck<PF_Pixel8>(scene, band8);
    const Render sixteen = renderAndCheck<PF_Pixel16>(scene, band16);
    const Render floats = renderAndCheck<PF_PixelFloat>(scene, bandFloat);
    expectClose(eight, floats, 1.0 / 255.0);
    expectClose(sixteen, floats, 1.0 / 32768.0);
    bandPixels += bandFloat;
    if (HasFailure()) break;
  }
  // The scenes must actually cross the images, or nothing above was tested.
  EXPECT_GT(bandPixels, kScenes * 10);
}

}  // namespace
}  // namespace kernel_test

// End-to-end renders of a real scene: a textured plate with a dark wire drawn
// across it, rendered through the effect by the stand-in host's frame driver.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "tests/render_support.h"

namespace {

using standin::Depth;
using standin::Op;

constexpr A_long kW = 96;
constexpr A_long kH = 72;
constexpr double kAx = 14.0, kAy = 60.0, kBx = 82.0, kBy = 9.0;  // the wire, layer pixels
constexpr double kThickness = 4.0;

// Tolerances, in float channel units (0..1).
// Half vs. full resolution, inside the band. Row-bound samples of Displace
// Horizontal touch the blurred wire at half resolution (about 0.04); a band
// in the wrong place costs about 0.4.
constexpr double kHalfResolutionMeanError = 0.06;
constexpr double kRepairRatio = 0.35;  // repaired error / unrepaired error, inside the band

double distanceToWire(double x, double y, double* along = nullptr) {
  const double len = std::hypot(kBx - kAx, kBy - kAy);
  const double ux = (kBx - kAx) / len, uy = (kBy - kAy) / len;
  if (along) *along = ux * (x - kAx) + uy * (y - kAy);
  return uy * (x - kAx) - ux * (y - kAy);
}

PF_PixelFloat clean(A_long x, A_long y) { return render_test::texture(x, y); }

// The wire: 1.5 pixels wide, dark, opaque. Drawn on even frames only, so
// the frame 5 frames away is clean.
PF_PixelFloat plate(A_long time, A_long x, A_long y) {
  PF_PixelFloat p = clean(x, y);
  double along = 0;
  const double d = std::abs(distanceToWire(x, y, &along));
  const double len = std::hypot(kBx - kAx, kBy - kAy);
  if ((time / 100) % 2 == 0 && d < 1.5 && along > 2 && along < len - 2) {
    p.red = 0.05f;
    p.green = 0.04f;
    p.blue = 0.03f;
  }
  return p;
}

// Well outside the band: the effect must not have touched the pixel.
bool clearlyOutsideBand(A_long x, A_long y) {
  double along = 0;
  const double across = distanceToWire(x, y, &along);
  const double len = std::hypot(kBx - kAx, kBy - kAy);
  return std::abs(across) > kThickness + 0.01 || along < -0.01 || along > len + 0.01;
}

bool wellInsideBand(A_long x, A_long y) {
  double along = 0;
  const double across = distanceToWire(x, y, &along);
  const double len = std::hypot(kBx - kAx, kBy - kAy);
  return std::abs(across) < 1.5 && along > 4 && along < len - 4;
}

double channelError(const PF_PixelFloat& a, const PF_PixelFloat& b) {
  return (std::abs(a.red - b.red) + std::abs(a.green - b.green) + std::abs(a.blue - b.blue)) / 3;
}

struct StyleCase {
  RemovalStyle style;
  const char* name;
};
constexpr StyleCase kStyles[] = {{RemovalStyle::Fade, "fade"},
                                 {RemovalStyle::FrameOffset, "frame offset"},
                                 {RemovalStyle::Displace, "displace"},
                                 {RemovalStyle::DisplaceHorizontal, "displace horizontal"}};

class SceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.setLayer(std::make_shared<standin::PaintedSource>(kW, kH, plate));
    ASSERT_EQ(host.applyEffect(), PF_Err_NONE);
    host.setPoint(idValue(ParamId::PointA), kAx, kAy);
    host.setPoint(idValue(ParamId::PointB), kBx, kBy);
    host.setFixed(idValue(ParamId::Thickness), kThickness);
    host.setSlider(idValue(ParamId::FrameOffset), 5);
    // Samples from the band's edges, clear of the wire.
    host.setFixed(idValue(ParamId::Slope), 1.0);
  }

  standin::World render(RemovalStyle style, Depth depth, bool smart,
                        PF_RationalScale down = {1, 1}) {
    host.setPopup(idValue(ParamId::RemovalStyle), idValue(style));
    standin::FrameOptions o;
    o.depth = depth;
    o.smart = smart;
    o.downsampleX = o.downsampleY = down;
    o.timeStep = o.localTimeStep = 100;
    standin::World out;
    const standin::FrameResult r = host.renderFrame(o, out);
    EXPECT_EQ(r.error, PF_Err_NONE);
    EXPECT_TRUE(host.balanced()) << host.imbalance();
    return out;
  }

  standin::World input(Depth depth) {
    standin::World w(depth, kW, kH);
    w.paint([](A_long x, A_long y) { return plate(0, x, y); });
    return w;
  }

  standin::Host host{&MainEntry};
};

TEST_F(SceneTest, OutsideTheBandEveryPixelIsTheInput) {
  for (const StyleCase& s : kStyles) {
    for (Depth depth : render_test::kDepths) {
      const standin::World in = input(depth);
      for (bool smart : {true, false}) {
        const standin::World out = render(s.style, depth, smart);
        int changedInside = 0, wrongOutside = 0;
        for (A_long y = 0; y < kH; ++y) {
          for (A_long x = 0; x < kW; ++x) {
            const PF_PixelFloat a = out.get(x, y), b = in.get(x, y);
            const bool same = std::memcmp(&a, &b, sizeof a) == 0;
            if (clearlyOutsideBand(x, y))
              wrongOutside += !same;
            else
              changedInside += !same;
          }
        }
        EXPECT_EQ(wrongOutside, 0) << s.name << " " << standin::depthName(depth);
        EXPECT_GT(changedInside, 50)
            << s.name << " " << standin::depthName(depth) << ": the band must be rebuilt";
      }
    }
  }
}

TEST_F(SceneTest, SmartAndLegacyAgreeWhenTheRequestCoversTheLayer) {
  for (const StyleCase& s : kStyles) {
    for (Depth depth : render_test::kDepths) {
      EXPECT_EQ(standin::differences(render(s.style, depth, true), render(s.style, depth, false)),
                "")
          << s.name << " " << standin::depthName(depth);
    }
  }
}

// The host point-samples the layer at half resolution, so the half-resolution
// pixel (x, y) stands where the full-resolution pixel (2x, 2y) does.
TEST_F(SceneTest, HalfResolutionMatchesFullResolution) {
  for (const StyleCase& s : kStyles) {
    for (Depth depth : render_test::kDepths) {
      for (bool smart : {true, false}) {
        const standin::World full = render(s.style, depth, smart);
        const standin::World half = render(s.style, depth, smart, {1, 2});
        ASSERT_EQ(half.width(), kW / 2);
        double error = 0;
        int n = 0;
        for (A_long y = 0; y < half.height(); ++y) {
          for (A_long x = 0; x < half.width(); ++x) {
            if (!wellInsideBand(2 * x, 2 * y)) continue;
            const PF_PixelFloat a = half.get(x, y), b = full.get(2 * x, 2 * y);
            error += channelError(a, b) + std::abs(a.alpha - b.alpha);
            ++n;
          }
        }
        ASSERT_GT(n, 10);
        EXPECT_LT(error / n, kHalfResolutionMeanError)
            << s.name << " " << standin::depthName(depth) << (smart ? " smart" : " legacy");
      }
    }
  }
}

// Displace Horizontal is left out: on a diagonal wire its row-bound samples
// stay near the wire by design.
TEST_F(SceneTest, RebuildingStylesRemoveTheWire) {
  for (RemovalStyle style : {RemovalStyle::Displace, RemovalStyle::FrameOffset}) {
    for (Depth depth : render_test::kDepths) {
      const standin::World in = input(depth);
      const standin::World out = render(style, depth, true);
      double before = 0, after = 0;
      for (A_long y = 0; y < kH; ++y) {
        for (A_long x = 0; x < kW; ++x) {
          if (!wellInsideBand(x, y)) continue;
          before += channelError(in.get(x, y), clean(x, y));
          after += channelError(out.get(x, y), clean(x, y));
        }
      }
      EXPECT_GT(before, 0);
      EXPECT_LT(after, kRepairRatio * before) << idValue(style) << " " << standin::depthName(depth);
    }
  }
}

}  // namespace

namespace {

// A request inside the layer, with the input and offset frame served as the
// whole layer: every world has an origin of its own, and each mapping between
// buffers must land on the same layer pixels as the legacy full-frame render.
TEST_F(SceneTest, SmartRequestsWithForeignOriginsMatchTheFullFrame) {
  host.serveWholeLayer(true);
  const PF_LRect request{21, 13, 70, 52};
  for (const StyleCase& s : kStyles) {
    for (Depth depth : render_test::kDepths) {
      const standin::World full = render(s.style, depth, false);
      standin::FrameOptions o;
      o.depth = depth;
      o.request = request;
      o.timeStep = o.localTimeStep = 100;
      standin::World part;
      ASSERT_EQ(host.renderFrame(o, part).error, PF_Err_NONE);
      ASSERT_EQ(part.pf().origin_x, request.left);
      ASSERT_EQ(part.pf().origin_y, request.top);
      int differing = 0;
      for (A_long y = 0; y < part.height(); ++y) {
        for (A_long x = 0; x < part.width(); ++x) {
          const PF_PixelFloat a = part.get(x, y), b = full.get(x + request.left, y + request.top);
          differing += std::memcmp(&a, &b, sizeof a) != 0;
        }
      }
      EXPECT_EQ(differing, 0) << s.name << " " << standin::depthName(depth);
      EXPECT_TRUE(host.balanced()) << host.imbalance();
    }
  }
}

}  // namespace

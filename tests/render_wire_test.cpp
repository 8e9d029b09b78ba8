/*
 * Renders whole frames through the test host, smart and legacy, and checks both the calls the
 * effect makes and the WireInfo record it hands to the iterate suite. Tests set parameters on the
 * host, render, then read the log or the captured record. watchIterate has to be installed before
 * the render whose record is wanted. Log and faults live on the host between renders, so loops
 * that count calls or inject failures clear them on each pass.
 */
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "tests/render_support.h"
#include "tests/wire_geometry_cases.h"

namespace {

using render_test::kDepths;
using render_test::layerAt;
using standin::Op;

class RenderWireTest : public render_test::RenderTest {};

// One row per condition that ends the render after the copy; the remaining values are ones that
// would let it go on.
struct EarlyReturn {
  const char* name;
  RemovalStyle style;
  double thickness;
  double bx, by;  // Point B; Point A stays at (20, 20)
  A_long frameOffset;
};

// Each early return leaves exactly the copy of the input and acquires
// neither a sampling nor an iterate suite.
TEST_F(RenderWireTest, EarlyReturnsLeaveAPlainCopy) {
  // In the second row the points are 20.0005 - 20 = 0.0005 apart, just under the limit.
  const EarlyReturn cases[] = {
      {"thickness 0", RemovalStyle::Displace, 0.0, 40, 30, 5},
      {"points closer than 0.001", RemovalStyle::Displace, 3.0, 20.0005, 20, 5},
      {"frame offset 0", RemovalStyle::FrameOffset, 3.0, 40, 30, 0},
  };
  for (const EarlyReturn& c : cases) {
    setStyle(c.style);
    host.setFixed(idValue(ParamId::Thickness), c.thickness);
    host.setPoint(idValue(ParamId::PointA), 20, 20);
    host.setPoint(idValue(ParamId::PointB), c.bx, c.by);
    host.setSlider(idValue(ParamId::FrameOffset), c.frameOffset);
    for (bool smart : {true, false}) {
      for (standin::Depth depth : kDepths) {
        // The second code makes the copy fail, which shows that an early return still reports the
        // copy's error.
        for (PF_Err copyCode : {PF_Err{PF_Err_NONE}, PF_Err{33}}) {
          host.clearLog();
          // Needed on every pass, or the copy failure set by the previous pass would spoil this
          // one.
          host.clearFaults();
          if (copyCode) host.failAlways(Op::Copy, copyCode);
          standin::FrameOptions o;
          o.depth = depth;
          o.smart = smart;
          o.outputInit = standin::Init::Zero;
          standin::World out;
          const standin::FrameResult r = host.renderFrame(o, out);
          const std::string where =
              std::string(c.name) + (smart ? " smart " : " legacy ") + standin::depthName(depth);
          EXPECT_EQ(r.error, copyCode) << where;
          // After a failed copy the output's content is not specified, so only the error is
          // compared.
          if (!copyCode) {
            EXPECT_EQ(standin::differences(out, layerAt(depth)), "") << where;
          }
          EXPECT_TRUE(host.log(Op::Iterate).empty()) << where;
          // The world suite is needed to learn the pixel format, which happens even when no wire
          // is drawn.
          for (const standin::Call& a : host.log(Op::AcquireSuite))
            EXPECT_EQ(a.suite, "PF World Suite") << where;
          EXPECT_TRUE(host.log(Op::CheckinParam).size() == host.log(Op::CheckoutParam).size());
          EXPECT_TRUE(host.balanced()) << where << host.imbalance();
        }
      }
    }
  }
}

TEST_F(RenderWireTest, FrameOffsetChecksOutTheOtherFrameByTimeOrById) {
  setStyle(RemovalStyle::FrameOffset);
  host.setSlider(idValue(ParamId::FrameOffset), 5);
  standin::FrameOptions o;
  o.time = 1000;
  o.timeStep = 100;
  o.localTimeStep = 100;
  o.timeScale = 2400;
  standin::World out;

  // The legacy path fetches the other frame by time, as a checkout of parameter 0: 1000 + 5 * 100
  // = 1500.
  o.smart = false;
  ASSERT_EQ(host.renderFrame(o, out).error, PF_Err_NONE);
  std::vector<standin::Call> layer;
  for (const standin::Call& c : host.log(Op::CheckoutParam))
    if (c.index == 0) layer.push_back(c);
  ASSERT_EQ(layer.size(), 1u);
  EXPECT_EQ(layer[0].time, 1500);
  EXPECT_EQ(layer[0].timeStep, 100);
  EXPECT_EQ(layer[0].timeScale, 2400u);

  host.clearLog();
  // The smart path uses the ids declared in pre-render instead: 0 for the input and 666 for the
  // offset frame.
  o.smart = true;
  ASSERT_EQ(host.renderFrame(o, out).error, PF_Err_NONE);
  const auto pixels = host.log(Op::CheckoutLayerPixels);
  ASSERT_EQ(pixels.size(), 2u);
  EXPECT_EQ(pixels[0].checkoutId, 0);
  EXPECT_EQ(pixels[1].checkoutId, 666);
  const auto checkins = host.log(Op::CheckinLayerPixels);
  ASSERT_EQ(checkins.size(), 1u) << "only the offset frame is handed back by the effect";
  EXPECT_EQ(checkins[0].checkoutId, 666);
  // Under smart rendering the layer must not be fetched as a parameter as well.
  for (const standin::Call& c : host.log(Op::CheckoutParam)) EXPECT_NE(c.index, 0);
  EXPECT_TRUE(host.balanced()) << host.imbalance();
}

struct SlopeCase {
  RemovalStyle style;
  double slope;
  // The slope the kernel should receive, after the style's transformation.
  double expected;
};

TEST_F(RenderWireTest, SlopeIsTransformedPerStyleAndKeptAwayFromZero) {
  watchIterate();
  // Fade and FrameOffset turn the slope into 1.001 - slope, so 1.0 leaves about 0.001 instead of
  // 0; the displacing styles pass it on, with 0 replaced by 0.00001. The expected values are
  // written as subtractions because the comparison is exact and 1.001 - 1.0 is not the double
  // nearest to 0.001.
  const SlopeCase cases[] = {
      {RemovalStyle::Fade, 1.0, 1.001 - 1.0},       {RemovalStyle::Fade, 0.25, 1.001 - 0.25},
      {RemovalStyle::FrameOffset, 0.0, 1.001},      {RemovalStyle::Displace, 0.0, 0.00001},
      {RemovalStyle::DisplaceHorizontal, 0.5, 0.5},
  };
  for (const SlopeCase& c : cases) {
    setStyle(c.style);
    host.setFixed(idValue(ParamId::Slope), c.slope);
    standin::World out;
    ASSERT_EQ(host.renderFrame(standin::FrameOptions{}, out).error, PF_Err_NONE);
    const WireInfo info = lastWireInfo();
    EXPECT_EQ(info.slope, c.expected) << idValue(c.style) << " " << c.slope;
    // Stays finite because the slope never reaches the kernel as 0.
    EXPECT_EQ(info.invSlope, 1.0 / c.expected);
    EXPECT_EQ(info.style, idValue(c.style));
  }
}

// Points (10, 0) and (10, 20) as the effect reads them, in buffer pixels.
TEST_F(RenderWireTest, GeometryIsInFullResolutionSquarePixels) {
  watchIterate();
  setStyle(RemovalStyle::Fade);
  for (const wire_test::GeometryCase& c : wire_test::kGeometryCases) {
    // The host hands stored points out multiplied by the downsample factor.
    host.setPoint(idValue(ParamId::PointA), 10.0 * c.down.den / c.down.num, 0);
    host.setPoint(idValue(ParamId::PointB), 10.0 * c.down.den / c.down.num,
                  20.0 * c.down.den / c.down.num);
    standin::FrameOptions o;
    o.downsampleX = o.downsampleY = c.down;
    o.pixelAspect = c.aspect;
    // Legacy rendering has no smart origins, which is why the origin and sample offset are
    // expected to be 0 below.
    o.smart = false;
    standin::World out;
    ASSERT_EQ(host.renderFrame(o, out).error, PF_Err_NONE) << c.name;
    const WireInfo info = lastWireInfo();
    EXPECT_EQ(info.ax, c.ax) << c.name;
    EXPECT_EQ(info.ay, 0.0) << c.name;
    EXPECT_EQ(info.length, c.length) << c.name;
    EXPECT_EQ(info.dirX, 0.0) << c.name;
    // Point B lies straight below Point A, so the unit direction is (0, 1) whatever the scale.
    EXPECT_EQ(info.dirY, 1.0) << c.name;
    EXPECT_EQ(info.scaleX, c.scaleX) << c.name;
    EXPECT_EQ(info.scaleY, c.scaleY) << c.name;
    // 65536 is 1.0 in 16.16 fixed point; dividing by the scale leads from square pixels back to
    // buffer pixels.
    EXPECT_EQ(info.toFixedX, 65536.0 / c.scaleX) << c.name;
    EXPECT_EQ(info.endScale, c.endScale) << c.name;
    EXPECT_EQ(info.originX, 0);
    EXPECT_EQ(info.sampleOffsetX, 0);
  }
}

// Under smart rendering buffer positions map into the input by adding the
// output's origin and subtracting the input's.
TEST_F(RenderWireTest, SmartOriginsMoveTheCopyAndTheSamples) {
  watchIterate();
  // Moves the input's left edge to 20 - 8 = 12, so input and output origins differ and a mix-up
  // would show.
  host.setFixed(idValue(ParamId::Thickness), 8.0);
  for (RemovalStyle style : {RemovalStyle::Displace, RemovalStyle::DisplaceHorizontal}) {
    setStyle(style);
    host.clearLog();
    standin::FrameOptions o;
    o.request = PF_LRect{20, 16, 40, 30};
    standin::World out;
    const standin::FrameResult r = host.renderFrame(o, out);
    ASSERT_EQ(r.error, PF_Err_NONE);
    const auto inputs = host.log(Op::CheckoutLayerPixels);
    ASSERT_EQ(inputs.size(), 1u);
    const PF_Rect input = inputs[0].rect;  // the input world in layer pixels
    EXPECT_EQ(input.left, 12) << "grown by the thickness";
    const WireInfo info = lastWireInfo();
    EXPECT_EQ(info.originX, 20);
    EXPECT_EQ(info.originY, 16);
    EXPECT_EQ(info.sampleOffsetX, -input.left * 65536);
    // Displace grows upwards too, so its input starts at row 16 - 8 = 8 and the offset is -8. The
    // horizontal style keeps row 16, and its offset includes the output's origin: 16 - 16 = 0.
    const A_long rowOffset = style == RemovalStyle::Displace ? -input.top : 16 - input.top;
    EXPECT_EQ(info.sampleOffsetY, rowOffset * 65536);

    const auto copies = host.log(Op::Copy);
    ASSERT_EQ(copies.size(), 1u);
    // The source rectangle is relative to the input buffer, 20 - 12 = 8, while the destination
    // starts at 0 and spans the request's width, 40 - 20 = 20.
    EXPECT_EQ(copies[0].rect.left, 20 - input.left) << "source moved into the input's buffer";
    EXPECT_EQ(copies[0].rect.top, 16 - input.top);
    EXPECT_EQ(copies[0].rect2.left, 0);
    EXPECT_EQ(copies[0].rect2.right, 20);
  }
}

TEST_F(RenderWireTest, IterateRunsOverTheExtentWithItsRowsAsProgress) {
  standin::FrameOptions o;
  o.smart = false;
  o.extent = PF_Rect{4, 10, 60, 40};
  for (standin::Depth depth : kDepths) {
    host.clearLog();
    o.depth = depth;
    standin::World out;
    ASSERT_EQ(host.renderFrame(o, out).error, PF_Err_NONE);
    const auto iterations = host.log(Op::Iterate);
    ASSERT_EQ(iterations.size(), 1u);
    EXPECT_EQ(iterations[0].progressBase, 0);
    // Progress counts rows from 0, so an extent from 10 to 40 ends at 30, not at 40.
    EXPECT_EQ(iterations[0].progressFinal, 30);
    EXPECT_EQ(iterations[0].rect.top, 10);
    EXPECT_EQ(iterations[0].rect.bottom, 40);
    // Indexed by the depth's enum value, so both tables must keep the order 8-bit, 16-bit, float.
    // Suite names are matched exactly, including their uneven capitals.
    const char* names[] = {"PF Iterate8 Suite", "PF iterate16 Suite", "PF iterateFloat Suite"};
    const char* samplers[] = {"PF Sampling8 Suite", "PF Sampling16 Suite",
                              "PF SamplingFloat Suite"};
    EXPECT_EQ(iterations[0].suite, names[int(depth)]);
    EXPECT_EQ(acquisitions(names[int(depth)]), 1u);
    EXPECT_EQ(acquisitions(samplers[int(depth)]), 1u);
    EXPECT_TRUE(host.balanced()) << host.imbalance();
  }
}

TEST_F(RenderWireTest, UnsupportedFormatIs516WithTheOutputUntouched) {
  host.reportPixelFormat(PF_PixelFormat_INVALID);
  for (bool smart : {true, false}) {
    standin::FrameOptions o;
    o.smart = smart;
    o.outputInit = standin::Init::Poison;
    standin::World out;
    // Same depth, size and poison as the output, so equality means that not one pixel was written.
    standin::World poisoned(o.depth, render_test::kWidth, render_test::kHeight, 0,
                            standin::Init::Poison);
    EXPECT_EQ(host.renderFrame(o, out).error, PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(standin::differences(out, poisoned), "");
    EXPECT_TRUE(host.log(Op::Copy).empty());
  }
  EXPECT_TRUE(host.balanced()) << host.imbalance();
}

TEST_F(RenderWireTest, FrameOffsetCheckoutFailureOrEmptyWorldLeavesTheCopy) {
  setStyle(RemovalStyle::FrameOffset);
  struct Case {
    const char* name;
    bool smart;
    Op op;
    // Which call of that kind is hit. In the legacy case the layer is the eighth parameter
    // checkout, so a parameter read added or removed before it shifts this number; in the smart
    // cases the first checkout is the input and the second the offset frame.
    std::uint64_t nth;
    bool noWorld;
    PF_Err expected;
  } cases[] = {
      {"legacy checkout fails", false, Op::CheckoutParam, 8, false, 41},
      {"smart checkout fails", true, Op::CheckoutLayerPixels, 2, false, 41},
      {"smart checkout without world", true, Op::CheckoutLayerPixels, 2, true, PF_Err_NONE},
  };
  for (const Case& c : cases) {
    host.clearFaults();
    host.clearLog();
    // A checkout that succeeds without a world is not an error, so this case expects PF_Err_NONE.
    if (c.noWorld) {
      host.noWorldAt(c.op, c.nth);
    } else {
      host.failAt(c.op, c.nth, 41);
    }
    standin::FrameOptions o;
    o.smart = c.smart;
    standin::World out;
    EXPECT_EQ(host.renderFrame(o, out).error, c.expected) << c.name;
    // The copy is made before the other frame is fetched, so even a failed command leaves the
    // input's pixels in the output.
    EXPECT_EQ(standin::differences(out, layerAt(standin::Depth::U8)), "") << c.name;
    EXPECT_TRUE(host.log(Op::Iterate).empty()) << c.name;
    EXPECT_TRUE(host.balanced()) << c.name << host.imbalance();
  }
}

}  // namespace

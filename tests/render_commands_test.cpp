/*
 * Runs single render commands against the test host and judges them by the host's call log and the
 * pixels left in the output. SmartRenderTest first runs a pre-render, hands its checkouts to the
 * render command and clears the log, so the assertions see the render's calls alone. PreRenderTest
 * runs just the pre-render and returns its error, its output rectangles and the layer checkouts it
 * declared. One test also runs the legacy command, which takes its input from the layer parameter.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "tests/render_support.h"

namespace {

using render_test::layerAt;
using standin::Op;

// The whole 64 x 48 layer that SetUp applies the effect to, and the maximum result expected for
// every request.
constexpr PF_LRect kLayer{0, 0, render_test::kWidth, render_test::kHeight};

class SmartRenderTest : public render_test::RenderTest {
 protected:
  // A smart render command whose pre-render has declared the input.
  PF_Err smartRender(standin::World& output, const PF_LRect& request) {
    // Stays alive until the render command has returned, since that command adopts its checkouts.
    standin::Command pre(host);
    pre.in().extent_hint = request;
    EXPECT_EQ(pre.run(PF_Cmd_SMART_PRE_RENDER, nullptr, pre.preRenderExtra(request)), PF_Err_NONE);
    standin::Command render(host);
    render.adoptCheckouts(pre);
    render.setOutput(&output);
    // Drops the pre-render's calls, so a count of 1 below means one call by the render itself.
    host.clearLog();
    return render.run(PF_Cmd_SMART_RENDER, nullptr, render.smartRenderExtra(request));
  }
};

TEST_F(SmartRenderTest, EmptyRequestClearsTheOutputWithoutAskingTheFormat) {
  standin::World output(standin::Depth::U16, 16, 8, 0, standin::Init::Poison);
  // Two ways to be empty: zero width (left and right both 5) and inverted height (top 4, bottom
  // 2).
  for (PF_LRect empty : {PF_LRect{5, 0, 5, 8}, PF_LRect{0, 4, 16, 2}}) {
    EXPECT_EQ(smartRender(output, empty), PF_Err_NONE);
    // The output starts poisoned, so a render that skipped the clearing would differ from a fresh
    // world.
    EXPECT_EQ(standin::differences(output, standin::World(standin::Depth::U16, 16, 8)), "");
    const auto fills = host.log(Op::Fill);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_FALSE(fills[0].hasColor);
    EXPECT_TRUE(fills[0].nullRect);
    EXPECT_TRUE(host.log(Op::GetPixelFormat).empty());
    EXPECT_TRUE(host.log(Op::Copy).empty());
  }
  // The clearing can fail too, and its code must then become the command's result.
  host.failAlways(Op::Fill, 55);
  EXPECT_EQ(smartRender(output, PF_LRect{5, 0, 5, 8}), 55);
}

TEST_F(SmartRenderTest, MissingOrEmptyWorldsRenderNothing) {
  struct Case {
    const char* name;
    Op op;
    // Width 0 leaves no pixels to compare, so that case rests on the log checks below.
    A_long outputWidth;
  } cases[] = {
      {"no input world", Op::CheckoutLayerPixels, 16},
      {"no output world", Op::CheckoutOutput, 16},
      {"output of width 0", Op::Command, 0},
  };
  for (const Case& c : cases) {
    host.clearFaults();
    // Op::Command marks the case that injects no fault and relies on the output's width alone.
    if (c.op != Op::Command) host.noWorldAt(c.op, 1);
    standin::World output(standin::Depth::U8, c.outputWidth, 8, 0, standin::Init::Poison);
    // Taken before the render, so the comparison proves that the poisoned pixels were left alone.
    standin::World before = output.clone();
    EXPECT_EQ(smartRender(output, PF_LRect{0, 0, 16, 8}), PF_Err_NONE) << c.name;
    EXPECT_EQ(standin::differences(output, before), "") << c.name;
    EXPECT_TRUE(host.log(Op::Fill).empty()) << c.name;
    EXPECT_TRUE(host.log(Op::Iterate).empty()) << c.name;
  }
}

TEST_F(SmartRenderTest, AFailedCheckoutEndsTheCommandWithItsCode) {
  // The two injected codes differ, so the result tells which checkout's failure came through.
  host.failAt(Op::CheckoutLayerPixels, 1, 61);
  standin::World output(standin::Depth::U8, 16, 8);
  EXPECT_EQ(smartRender(output, PF_LRect{0, 0, 16, 8}), 61);
  // The input is checked out first; when that fails, the output must not be asked for.
  EXPECT_TRUE(host.log(Op::CheckoutOutput).empty());

  host.clearFaults();
  host.failAt(Op::CheckoutOutput, 1, 62);
  EXPECT_EQ(smartRender(output, PF_LRect{0, 0, 16, 8}), 62);
  EXPECT_TRUE(host.log(Op::Copy).empty());
  EXPECT_TRUE(host.balanced()) << host.imbalance();
}

TEST_F(SmartRenderTest, LegacyRendersFromTheLayerParameterAtTheOutputsDepth) {
  for (standin::Depth depth : render_test::kDepths) {
    standin::RenderSettings settings;
    // Command and output world share this depth, while SetUp painted the host's layer in float.
    settings.depth = depth;
    standin::Command command(host, settings);
    command.attachLayer();
    standin::World output(depth, render_test::kWidth, render_test::kHeight, 0,
                          standin::Init::Poison);
    host.clearLog();
    ASSERT_EQ(command.run(PF_Cmd_RENDER, &output.pf()), PF_Err_NONE);
    const auto copies = host.log(Op::Copy);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].data, command.param(0).u.ld.data) << "the layer parameter's world";
    EXPECT_EQ(copies[0].data2, output.pf().data);
    EXPECT_EQ(host.log(Op::Iterate)[0].depth, depth);
  }
}

class PreRenderTest : public render_test::RenderTest {
 protected:
  // Held by value, because the command that owns the pre-render output is gone when preRender
  // returns.
  struct Seen {
    PF_Err error;
    PF_PreRenderOutput output;
    std::vector<standin::Call> checkouts;
  };

  // The default field is 1 rather than PF_Field_FRAME, so a pre-render that switches to whole
  // frames can be told from one that passes the field on.
  Seen preRender(const PF_LRect& request, const standin::RenderSettings& settings = {},
                 PF_Field field = 1) {
    standin::Command command(host, settings);
    PF_PreRenderExtra* extra = command.preRenderExtra(request);
    extra->input->output_request.field = field;
    extra->input->output_request.channel_mask = 0x0F;
    // Marked, so that an unwritten output can be told from a written one.
    command.preRenderOutput().result_rect = kMark;
    command.preRenderOutput().max_result_rect = kMark;
    // Lets callers read the host's log afterwards as the record of this pre-render alone.
    host.clearLog();
    const PF_Err err = command.run(PF_Cmd_SMART_PRE_RENDER, nullptr, extra);
    EXPECT_TRUE(host.balanced()) << host.imbalance();
    return {err, command.preRenderOutput(), host.log(Op::CheckoutLayer)};
  }

  // An empty rectangle that no case expects as a result.
  static constexpr PF_LRect kMark{7, 7, 7, 7};
};

struct GrowthCase {
  const char* name;
  RemovalStyle style;
  double thickness;
  PF_RationalScale down;
  PF_RationalScale aspect;
  // Expected growth on each side, in buffer pixels.
  A_long gx, gy;
  // Whether the input is requested as a whole frame instead of the host's field.
  bool fieldToFrame;
};

TEST_F(PreRenderTest, DisplacingStylesGrowTheInputByTheThickness) {
  // Thickness is in full-resolution square pixels, so it is scaled to the buffer first: 3.0 at
  // half resolution is 1.5 and grows the request by 2, and 2.0 with pixels twice as wide grows it
  // by 1 across and 2 down. Thickness 0 adds nothing but still asks for whole frames.
  const GrowthCase cases[] = {
      {"fade unchanged", RemovalStyle::Fade, 2.0, {1, 1}, {1, 1}, 0, 0, false},
      {"displace", RemovalStyle::Displace, 2.0, {1, 1}, {1, 1}, 2, 2, true},
      {"horizontal", RemovalStyle::DisplaceHorizontal, 2.0, {1, 1}, {1, 1}, 2, 0, true},
      {"thickness 0", RemovalStyle::Displace, 0.0, {1, 1}, {1, 1}, 0, 0, true},
      {"half resolution", RemovalStyle::Displace, 3.0, {1, 2}, {1, 1}, 2, 2, true},
      {"wide pixels", RemovalStyle::Displace, 2.0, {1, 1}, {2, 1}, 1, 2, true},
  };
  const PF_LRect request{10, 12, 20, 22};
  for (const GrowthCase& c : cases) {
    setStyle(c.style);
    host.setFixed(idValue(ParamId::Thickness), c.thickness);
    standin::RenderSettings s;
    s.downsampleX = s.downsampleY = c.down;
    s.pixelAspect = c.aspect;
    const Seen seen = preRender(request, s);
    ASSERT_EQ(seen.error, PF_Err_NONE) << c.name;
    ASSERT_EQ(seen.checkouts.size(), 1u) << c.name;
    const standin::Call& in = seen.checkouts[0];
    EXPECT_EQ(in.index, 0);
    EXPECT_EQ(in.checkoutId, 0);
    EXPECT_EQ(in.request.rect.left, 10 - c.gx) << c.name;
    EXPECT_EQ(in.request.rect.right, 20 + c.gx) << c.name;
    EXPECT_EQ(in.request.rect.top, 12 - c.gy) << c.name;
    EXPECT_EQ(in.request.rect.bottom, 22 + c.gy) << c.name;
    EXPECT_EQ(in.request.field, c.fieldToFrame ? PF_Field_FRAME : 1) << c.name;
    EXPECT_EQ(in.request.channel_mask, 0x0F) << "passed on unchanged";
  }
  // Fade reads neither Thickness nor Frame Offset.
  setStyle(RemovalStyle::Fade);
  preRender(request);
  // The log holds just the Fade pre-render above, where the style is the one parameter that may be
  // checked out.
  for (const standin::Call& c : host.log(Op::CheckoutParam))
    EXPECT_EQ(c.index, idValue(ParamId::RemovalStyle));
}

TEST_F(PreRenderTest, FrameOffsetDeclaresTheOtherFrameWithTheHostsRequest) {
  setStyle(RemovalStyle::FrameOffset);
  standin::RenderSettings s;
  s.time = 2000;
  // Differs from timeStep so that the two cannot be confused: the offset counts in local steps,
  // and -5 frames gives 2000 - 500 = 1500, while the checkout itself carries the step of 50.
  s.localTimeStep = 100;
  s.timeStep = 50;
  s.timeScale = 2400;
  const PF_LRect request{10, 12, 20, 22};
  // An offset of 0 still declares the second checkout, at the current time.
  for (A_long frames : {-5, 0}) {
    host.setSlider(idValue(ParamId::FrameOffset), frames);
    const Seen seen = preRender(request, s);
    ASSERT_EQ(seen.error, PF_Err_NONE);
    ASSERT_EQ(seen.checkouts.size(), 2u);
    EXPECT_EQ(seen.checkouts[0].checkoutId, 0);
    EXPECT_EQ(seen.checkouts[0].time, 2000);
    const standin::Call& offset = seen.checkouts[1];
    EXPECT_EQ(offset.checkoutId, 666);
    EXPECT_EQ(offset.time, 2000 + frames * 100);
    EXPECT_EQ(offset.timeStep, 50);
    EXPECT_EQ(offset.timeScale, 2400u);
    // The other frame gets the request ungrown; the rectangle is four integers without padding, so
    // comparing bytes is exact.
    EXPECT_EQ(std::memcmp(&offset.request.rect, &request, sizeof request), 0);
    EXPECT_EQ(offset.request.field, 1);
  }
}

TEST_F(PreRenderTest, ResultIsTheLayerClampedToTheHostsRequest) {
  // A style that grows its input, which shows that the growth stays out of the result rectangle.
  setStyle(RemovalStyle::Displace);
  struct Case {
    const char* name;
    PF_LRect request;
    PF_LRect result;
  } cases[] = {
      {"empty request", {30, 10, 30, 20}, {30, 10, 30, 20}},
      {"layer larger than request", {10, 12, 20, 22}, {10, 12, 20, 22}},
      {"layer wholly left of request", {100, 10, 120, 20}, {100, 10, 100, 20}},
      {"request larger than layer", {-10, -10, 100, 100}, kLayer},
  };
  // Clamping never inverts the rectangle: the layer ends at 64, so a request from 100 to 120
  // collapses to 100..100, while one from -10 to 100 becomes 0..64 across and 0..48 down.
  for (const Case& c : cases) {
    const Seen seen = preRender(c.request);
    ASSERT_EQ(seen.error, PF_Err_NONE) << c.name;
    EXPECT_EQ(std::memcmp(&seen.output.result_rect, &c.result, sizeof c.result), 0) << c.name;
    EXPECT_EQ(std::memcmp(&seen.output.max_result_rect, &kLayer, sizeof kLayer), 0) << c.name;
  }
}

}  // namespace

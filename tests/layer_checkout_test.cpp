#include <gtest/gtest.h>

#include "entry/main_entry.h"
#include "params/param_ids.h"
#include "render/layer_checkout.h"
#include "render/render_context.h"
#include "standin/host.h"
#include "tests/test_support.h"

namespace {

constexpr PF_LRect kWholeLayer{0, 0, 8, 6};

// One command with a context as the render commands build it: legacy with the
// host's output world, or smart with the smart-render record. Torn down in
// reverse: context, the command's scope, the command.
struct Frame {
  // A null output is allowed: smart frames get their world through makeSmart, and one legacy test
  // leaves it out on purpose.
  Frame(standin::Host& host, PF_EffectWorld* output, const standin::RenderSettings& settings = {})
      : command(host, settings),
        scope(command.enter()),
        context(&command.in(), &command.out(), command.params().data(), output) {}

  // Call this before the first checkout. No pre-render command runs here, so the offset frame is
  // declared by hand under the id that the checkout will ask for.
  void makeSmart(standin::World& output) {
    command.declare({0, idValue(CheckoutId::OffsetFrame), {}, 0, 1, 30, kWholeLayer});
    command.setOutput(&output);
    context.smartExtra = command.smartRenderExtra(kWholeLayer);
  }

  // Members are built in this order, and the context takes addresses inside the command, so the
  // command has to come first and the context last.
  standin::Command command;
  standin::Command::Scope scope;
  RenderContext context;
};

class LayerCheckoutTest : public test_support::EffectHostTest {
 protected:
  void SetUp() override {
    host.setLayer(standin::World(standin::Depth::U8, 8, 6));
    ASSERT_EQ(host.applyEffect(), PF_Err_NONE);
  }

  // Keeps only the kind of each call, in call order, so comparing with a full list also catches
  // extra calls.
  std::vector<standin::Op> ops() {
    std::vector<standin::Op> seen;
    for (const standin::Call& c : host.log()) seen.push_back(c.op);
    return seen;
  }

  standin::World output{standin::Depth::U8, 8, 6};
};

using Ops = std::vector<standin::Op>;

TEST_F(LayerCheckoutTest, EmptyUntilCheckedOutAndAfterCheckin) {
  Frame frame(host, &output.pf());
  RenderContext& context = frame.context;
  host.clearLog();
  LayerCheckout layer(&context, LayerCheckout::kOutput);
  EXPECT_EQ(layer.world(), nullptr);
  EXPECT_EQ(layer.checkin(), PF_Err_NONE);
  ASSERT_EQ(layer.checkout(), PF_Err_NONE);
  ASSERT_NE(layer.world(), nullptr);
  EXPECT_EQ(layer.checkin(), PF_Err_NONE);
  EXPECT_EQ(layer.world(), nullptr);
}

TEST_F(LayerCheckoutTest, LegacyOutputIsACopyOfTheHostsRecordWithoutHostCalls) {
  // Origin and extent get unusual values so that a copy of the record that dropped them would be
  // noticed. The pixels themselves are shared: the data pointer must stay the same.
  output.setOrigin(3, -2);
  output.setExtent({1, 1, 5, 4});
  Frame frame(host, &output.pf());
  RenderContext& context = frame.context;
  host.clearLog();
  {
    LayerCheckout layer(&context, LayerCheckout::kOutput);
    ASSERT_EQ(layer.checkout(), PF_Err_NONE);
    const PF_EffectWorld* w = layer.world();
    ASSERT_NE(w, nullptr);
    EXPECT_NE(w, &output.pf()) << "handed out our own copy";
    EXPECT_EQ(w->data, output.pf().data);
    EXPECT_EQ(w->rowbytes, output.pf().rowbytes);
    EXPECT_EQ(w->width, 8);
    EXPECT_EQ(w->height, 6);
    EXPECT_EQ(w->origin_x, 3);
    EXPECT_EQ(w->origin_y, -2);
    EXPECT_EQ(w->extent_hint.right, 5);
  }
  EXPECT_EQ(ops(), Ops{});
}

TEST_F(LayerCheckoutTest, LegacyOutputWithoutAnOutputWorldIsAnInvalidIndex) {
  Frame frame(host, nullptr);
  RenderContext& context = frame.context;
  LayerCheckout layer(&context, LayerCheckout::kOutput);
  EXPECT_EQ(layer.checkout(), PF_Err_INVALID_INDEX);
  EXPECT_EQ(layer.world(), nullptr);
}

TEST_F(LayerCheckoutTest, LegacyLayerAtAnotherTime) {
  standin::RenderSettings at1000;
  at1000.time = 1000;
  at1000.timeStep = 100;
  at1000.timeScale = 2400;
  Frame frame(host, &output.pf(), at1000);
  RenderContext& context = frame.context;
  host.clearLog();
  {
    LayerCheckout layer(&context, idValue(ParamId::Input));
    // Differs from the frame's own time of 1000, so the log shows which of the two reached the
    // host. Step and scale must still be those of the render settings.
    layer.time = 1500;
    ASSERT_EQ(layer.checkout(), PF_Err_NONE);
    ASSERT_NE(layer.world(), nullptr);
    const auto checkouts = host.log(standin::Op::CheckoutParam);
    ASSERT_EQ(checkouts.size(), 1u);
    EXPECT_EQ(checkouts[0].index, 0);
    EXPECT_EQ(checkouts[0].time, 1500);
    EXPECT_EQ(checkouts[0].timeStep, 100);
    EXPECT_EQ(checkouts[0].timeScale, 2400u);
  }
  EXPECT_EQ(ops(), (Ops{standin::Op::CheckoutParam, standin::Op::CheckinParam}));
  EXPECT_TRUE(host.balanced()) << host.imbalance();
}

TEST_F(LayerCheckoutTest, SmartCheckoutsGoByIdAndIgnoreTime) {
  Frame frame(host, nullptr);
  frame.makeSmart(output);
  RenderContext& context = frame.context;
  host.clearLog();
  {
    LayerCheckout offset(&context, idValue(CheckoutId::OffsetFrame));
    offset.time = 123456;
    ASSERT_EQ(offset.checkout(), PF_Err_NONE);
    EXPECT_NE(offset.world(), nullptr);
    LayerCheckout out(&context, LayerCheckout::kOutput);
    ASSERT_EQ(out.checkout(), PF_Err_NONE);
    EXPECT_EQ(out.world()->data, output.pf().data);
  }
  // Two checkouts give three calls: the output has no check-in of its own, and the layer's comes
  // from the destructor at the end of the block.
  EXPECT_EQ(ops(), (Ops{standin::Op::CheckoutLayerPixels, standin::Op::CheckoutOutput,
                        standin::Op::CheckinLayerPixels}));
  // The id is written out as a number, so renumbering the enum fails here.
  EXPECT_EQ(host.log(standin::Op::CheckoutLayerPixels)[0].checkoutId, 666);
  EXPECT_EQ(host.log(standin::Op::CheckinLayerPixels)[0].checkoutId, 666);
}

TEST_F(LayerCheckoutTest, CheckingOutTwiceChecksInFirst) {
  Frame frame(host, nullptr);
  frame.makeSmart(output);
  RenderContext& context = frame.context;
  host.clearLog();
  {
    LayerCheckout offset(&context, idValue(CheckoutId::OffsetFrame));
    ASSERT_EQ(offset.checkout(), PF_Err_NONE);
    // The object holds one checkout at a time, so the first is given back before the host is asked
    // again, and the destructor returns the second.
    ASSERT_EQ(offset.checkout(), PF_Err_NONE);
  }
  EXPECT_EQ(ops(), (Ops{standin::Op::CheckoutLayerPixels, standin::Op::CheckinLayerPixels,
                        standin::Op::CheckoutLayerPixels, standin::Op::CheckinLayerPixels}));
}

TEST_F(LayerCheckoutTest, HeldWithoutAWorldStillChecksIn) {
  // The host call succeeds but yields no world. A check-in is owed for the successful call, so a
  // null world() does not mean that nothing is held.
  host.noWorldAt(standin::Op::CheckoutLayerPixels, 1);
  Frame frame(host, nullptr);
  frame.makeSmart(output);
  RenderContext& context = frame.context;
  host.clearLog();
  {
    LayerCheckout offset(&context, idValue(CheckoutId::OffsetFrame));
    ASSERT_EQ(offset.checkout(), PF_Err_NONE);
    EXPECT_EQ(offset.world(), nullptr);
  }
  EXPECT_EQ(host.log(standin::Op::CheckinLayerPixels).size(), 1u);
}

TEST_F(LayerCheckoutTest, AWorldWithoutPixelsIsNeverHandedOut) {
  PF_EffectWorld empty = output.pf();
  // Success from checkout() is not enough for a caller: world() must be tested too, as it is null
  // here without an error.
  empty.data = nullptr;
  Frame frame(host, &empty);
  RenderContext& context = frame.context;
  LayerCheckout layer(&context, LayerCheckout::kOutput);
  ASSERT_EQ(layer.checkout(), PF_Err_NONE);
  EXPECT_EQ(layer.world(), nullptr);
}

TEST_F(LayerCheckoutTest, FailuresLeaveItEmptyAndAFailedCheckinIsNotRetried) {
  // The two codes differ so that each returned error can be traced to its call. The first checkout
  // fails and holds nothing; the second succeeds, and its check-in then fails.
  host.failAt(standin::Op::CheckoutLayerPixels, 1, 21);
  host.failAt(standin::Op::CheckinLayerPixels, 1, 22);
  Frame frame(host, nullptr);
  frame.makeSmart(output);
  RenderContext& context = frame.context;
  host.clearLog();
  {
    LayerCheckout offset(&context, idValue(CheckoutId::OffsetFrame));
    EXPECT_EQ(offset.checkout(), 21);
    EXPECT_EQ(offset.checkin(), PF_Err_NONE) << "nothing held, no host call";
    ASSERT_EQ(offset.checkout(), PF_Err_NONE);
    EXPECT_EQ(offset.checkin(), 22);
    EXPECT_EQ(offset.world(), nullptr);
  }
  // Just one check-in reached the host: the destructor did not repeat the failed one.
  EXPECT_EQ(host.log(standin::Op::CheckinLayerPixels).size(), 1u);
}

}  // namespace

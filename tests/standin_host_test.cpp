// The stand-in host as a whole: parameters, checkouts, balance, fault
// injection and the frame driver, exercised through a tiny fake effect.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "host/suites.h"
#include "standin/host.h"
#include "standin/module.h"
#include "tests/test_support.h"

namespace {

using standin::Command;
using standin::Depth;
using standin::FrameOptions;
using standin::Host;
using standin::Op;
using standin::World;

// ---- A fake effect: one slider that grows the input request, one point --------
namespace fake {

// Both constants serve as parameter ids in the definitions and as indexes into the parameter
// array. The effect must therefore add Grow first and Spot second, because index 0 belongs to the
// input layer.
constexpr A_long kGrow = 1;
constexpr A_long kSpot = 2;

// Starts from a zeroed definition because one test compares whole definitions byte for byte. The
// default of 0 means requests are not grown until a test moves the slider.
PF_ParamDef growDef() {
  PF_ParamDef d{};
  d.param_type = PF_Param_SLIDER;
  std::strcpy(d.name, "Grow");
  d.uu.id = kGrow;
  d.u.sd.valid_max = 100;
  d.u.sd.slider_max = 10;
  d.u.sd.value = 0;
  d.u.sd.dephault = 0;
  return d;
}

PF_ParamDef spotDef() {
  PF_ParamDef d{};
  d.param_type = PF_Param_POINT;
  std::strcpy(d.name, "Spot");
  d.uu.id = kSpot;
  // Point values are 16.16 fixed point, so 50 << 16 is 50.0. On the 64 x 40 test layer the two
  // defaults come out at pixel (32, 10).
  d.u.td.x_value = d.u.td.x_dephault = 50 << 16;  // percent of the layer
  d.u.td.y_value = d.u.td.y_dephault = 25 << 16;
  return d;
}

PF_LRect intersect(const PF_LRect& a, const PF_LRect& b) {
  PF_LRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
             std::min(a.bottom, b.bottom)};
  // Disjoint rectangles would otherwise give a right edge left of the left edge. Spans 0..4 and
  // 10..20 first give left 10 and right 4; raising right to 10 leaves an empty rectangle of width
  // 0, not a negative one.
  r.right = std::max(r.right, r.left);
  r.bottom = std::max(r.bottom, r.top);
  return r;
}

// The smallest effect that still uses both render paths. On the smart path, pre-render checks out
// the layer under id 0 and the render command fetches those pixels by the same id and copies them
// across; on the legacy path the input is parameter 0. The output is an unmodified copy of the
// input, so a test can predict every pixel it asks for.
PF_Err PF_CALL effect(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef* params[],
                      PF_LayerDef* output, void* extra) {
  PF_ProgPtr ref = in->effect_ref;
  switch (cmd) {
    case PF_Cmd_PARAMS_SETUP: {
      PF_ParamDef d = growDef();
      if (PF_Err e = in->inter.add_param(ref, -1, &d)) return e;
      d = spotDef();
      if (PF_Err e = in->inter.add_param(ref, -1, &d)) return e;
      // Three counts the input layer at index 0 as well as the two controls. It is set only after
      // both adds succeed, so a failed set-up leaves num_params at 0, which the AddParam fault
      // test checks.
      out->num_params = 3;
      return PF_Err_NONE;
    }
    case PF_Cmd_SMART_PRE_RENDER: {
      auto* x = static_cast<PF_PreRenderExtra*>(extra);
      PF_ParamDef grow{};
      in->inter.checkout_param(ref, kGrow, in->current_time, in->time_step, in->time_scale, &grow);
      // The value is read out before the checkin, so the definition is not used once it has been
      // handed back.
      const A_long g = grow.u.sd.value;
      in->inter.checkin_param(ref, &grow);
      // Copying the request keeps its other fields as the host sent them; only the rectangle is
      // widened, by g on each side. With g = 3, {10, 5, 30, 25} becomes {7, 2, 33, 28}.
      PF_RenderRequest req = x->input->output_request;
      req.rect =
          PF_LRect{req.rect.left - g, req.rect.top - g, req.rect.right + g, req.rect.bottom + g};
      PF_CheckoutResult result{};
      if (PF_Err e = x->cb->checkout_layer(ref, 0, 0, &req, in->current_time, in->time_step,
                                           in->time_scale, &result)) {
        return e;
      }
      // The result is cut from the original request, not the grown one, so growth changes what is
      // read but not what is produced. The intersection drops the part beyond the layer: at half
      // resolution {20, -4, 40, 8} against a 32 x 20 layer leaves {20, 0, 32, 8}.
      x->output->result_rect = intersect(x->input->output_request.rect, result.max_result_rect);
      x->output->max_result_rect = result.max_result_rect;
      return PF_Err_NONE;
    }
    case PF_Cmd_SMART_RENDER: {
      auto* x = static_cast<PF_SmartRenderExtra*>(extra);
      PF_EffectWorld* input = nullptr;
      PF_EffectWorld* target = nullptr;
      // The effect makes no matching checkin for these pixels.
      // PixelCheckoutsLeftOutAreCheckedInByTheHost depends on that: it expects id 0 in the host's
      // list, so adding a checkin here would break it.
      if (PF_Err e = x->cb->checkout_layer_pixels(ref, 0, &input)) return e;
      if (PF_Err e = x->cb->checkout_output(ref, &target)) return e;
      // A checkout can succeed and still deliver no world. Returning here without an error keeps
      // the null pointer from being dereferenced below, and the test for missing worlds counts on
      // no copy being logged.
      if (input == nullptr || target == nullptr) return PF_Err_NONE;
      PF_Rect dst = target->extent_hint;
      // Both rectangles are in buffer coordinates, so the same layer pixel has a different
      // position in each world. With the target at origin (10, 5) and the input at (7, 2), the
      // shift is (3, 3): target pixel (0, 0) reads input pixel (3, 3).
      const A_long dx = target->origin_x - input->origin_x;
      const A_long dy = target->origin_y - input->origin_y;
      PF_Rect src{dst.left + dx, dst.top + dy, dst.right + dx, dst.bottom + dy};
      return in->utils->copy(ref, input, target, &src, &dst);
    }
    case PF_Cmd_RENDER:
      // Legacy input and output cover the same area, so one rectangle serves as source and
      // destination. Pixels outside the extent hint are left as they were, which
      // LegacyFramesHonourTheExtentHint checks.
      return in->utils->copy(ref, &params[0]->u.ld, output, &output->extent_hint,
                             &output->extent_hint);
    default:
      return PF_Err_NONE;
  }
}

}  // namespace fake

// Layer pixels at full resolution: unique per position and frame.
PF_PixelFloat layerPixel(A_long time, A_long x, A_long y) {
  // The fields run alpha, red, green, blue. Red encodes x, green y and blue the time, so a swapped
  // axis, a shifted origin or a wrong frame shows up in a different channel. Dividing by powers of
  // two is exact in float for these small integers.
  return PF_PixelFloat{1.0f, static_cast<float>(x) / 256.0f, static_cast<float>(y) / 256.0f,
                       static_cast<float>(time) / 64.0f};
}

// Paints the frame of time 0 and ignores any other time. Tests that care about time must install a
// PaintedSource over layerPixel instead.
World stillLayer(A_long width, A_long height) {
  World w(Depth::F32, width, height);
  w.paint([](A_long x, A_long y) { return layerPixel(0, x, y); });
  return w;
}

// What buffer pixel (x, y) of a world at `origin` must hold: the downsampled layer.
World expectedLayer(const World& got, const standin::RenderSettings& s, A_long time = 0) {
  // The expected world takes its depth and size from the result and is painted from the same float
  // pixels as the layer. A wrong size therefore cannot show up in this comparison; tests that care
  // about it check the size or origin separately.
  World want(got.depth(), got.width(), got.height());
  const A_long ox = got.pf().origin_x;
  const A_long oy = got.pf().origin_y;
  want.paint([&](A_long x, A_long y) {
    const auto full = [](A_long v, PF_RationalScale ds) {
      // Turns a downsampled coordinate into a full-resolution one. The origin is itself in
      // downsampled pixels, so it is added before scaling: at 1/4, buffer x = 3 in a world with
      // origin 2 gives 5 * 4 / 1 = 20. The product is taken in 64 bits so that it cannot overflow
      // A_long before the division.
      return static_cast<A_long>(static_cast<std::int64_t>(v) * ds.den / ds.num);
    };
    return layerPixel(time, full(x + ox, s.downsampleX), full(y + oy, s.downsampleY));
  });
  return want;
}

// Gives each test a host with a 64 x 40 still layer and the fake effect applied. The sizes and
// point positions expected below follow from those dimensions, so changing the layer means
// recalculating them.
class StandinHost : public ::testing::Test {
 protected:
  StandinHost() {
    host.setLayer(stillLayer(64, 40));
    EXPECT_EQ(host.applyEffect(), PF_Err_NONE);
    // Applying the effect has already logged calls. Without clearing them, a test that runs the
    // set-up again would count those earlier adds too, where it expects exactly two.
    host.clearLog();
  }
  Host host{&fake::effect, standin::HostOptions{4}};
};

// ---- Parameters ---------------------------------------------------------------------
TEST_F(StandinHost, ParameterSetUpRecordsEveryDefinitionByteForByte) {
  host.clearParams();
  EXPECT_EQ(host.paramsSetup().out.num_params, 3);
  const auto adds = host.log(Op::AddParam);
  ASSERT_EQ(adds.size(), 2u);
  const PF_ParamDef sent[] = {fake::growDef(), fake::spotDef()};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(adds[i].index, -1);
    // Comparing whole definitions also covers the fields the builders leave at zero, so a host
    // that alters or fills in one of them is caught.
    EXPECT_EQ(std::memcmp(&adds[i].def, &sent[i], sizeof(PF_ParamDef)), 0) << "definition " << i;
  }
}

TEST_F(StandinHost, ControlsStartAtTheirDefaultsWithPointsInLayerPixels) {
  ASSERT_EQ(host.paramCount(), 3);
  EXPECT_EQ(host.param(0).param_type, PF_Param_LAYER);
  EXPECT_EQ(host.param(fake::kGrow).u.sd.value, 0);
  const PF_PointDef spot = host.param(fake::kSpot).u.td;
  EXPECT_EQ(spot.x_value, 32 << 16);  // 50 % of 64
  EXPECT_EQ(spot.y_value, 10 << 16);  // 25 % of 40
  // Only the current value is converted to pixels. The default stays a percentage, so the two
  // fields of one point are in different units.
  EXPECT_EQ(spot.x_dephault, 50 << 16);
}

TEST_F(StandinHost, AddParamFailsAtItsNthCallAndKeepsTheControlsAccepted) {
  for (std::uint64_t nth : {1u, 2u}) {
    SCOPED_TRACE(nth);
    host.clearFaults();
    host.clearLog();
    host.failAt(Op::AddParam, nth, PF_Err_OUT_OF_MEMORY);
    const standin::Outcome o = host.paramsSetup();
    EXPECT_EQ(o.error, PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(o.out.num_params, 0);
    // The count includes the layer at index 0. A failure at call 1 leaves just the layer, and a
    // failure at call 2 leaves the layer and Grow, so in both cases the count equals nth.
    EXPECT_EQ(host.paramCount(), static_cast<A_long>(nth));
    const auto adds = host.log(Op::AddParam);
    // The failing call is logged as well, as the last entry with the injected error, so the log
    // holds nth adds although only nth - 1 were accepted.
    ASSERT_EQ(adds.size(), nth);
    EXPECT_EQ(adds.back().result, PF_Err_OUT_OF_MEMORY);
  }
}

TEST_F(StandinHost, PointsAreHandedOutInDownsampledPixels) {
  host.setPoint(fake::kSpot, 30.0, 60.5);
  struct Case {
    PF_RationalScale dx, dy;
    double x, y;
  };
  // The scales differ between axes in one case, to catch x and y being swapped. 60.5 / 3 has no
  // exact 16.16 form, which is why the comparison below allows one step of 1/65536.
  const Case cases[] = {
      {{1, 1}, {1, 1}, 30.0, 60.5},
      {{1, 2}, {1, 2}, 15.0, 30.25},
      {{1, 4}, {1, 2}, 7.5, 30.25},
      {{1, 3}, {1, 3}, 10.0, 60.5 / 3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.dx.num << "/" << c.dx.den << " x " << c.dy.num << "/" << c.dy.den);
    standin::RenderSettings s;
    s.downsampleX = c.dx;
    s.downsampleY = c.dy;
    Command cmd(host, s);
    EXPECT_EQ(cmd.in().downsample_x.den, c.dx.den);
    EXPECT_EQ(cmd.in().downsample_y.den, c.dy.den);
    // In the parameter array and through checkout_param alike.
    EXPECT_NEAR(cmd.param(fake::kSpot).u.td.x_value / 65536.0, c.x, 1.0 / 65536);
    EXPECT_NEAR(cmd.param(fake::kSpot).u.td.y_value / 65536.0, c.y, 1.0 / 65536);
    PF_ParamDef p{};
    auto scope = cmd.enter();
    EXPECT_EQ(cmd.in().inter.checkout_param(cmd.in().effect_ref, fake::kSpot, 0, 1, 30, &p),
              PF_Err_NONE);
    // These two are compared exactly, with no tolerance: the array and the checkout must round a
    // point the same way, or an effect would see it move depending on how it was read.
    EXPECT_EQ(p.u.td.x_value, cmd.param(fake::kSpot).u.td.x_value);
    EXPECT_EQ(p.u.td.y_value, cmd.param(fake::kSpot).u.td.y_value);
    cmd.in().inter.checkin_param(cmd.in().effect_ref, &p);
  }
  EXPECT_EQ(host.param(fake::kSpot).u.td.x_value, 30 << 16);  // stored value unchanged
}

TEST_F(StandinHost, ControlsAndTheLayerAreServedAtAnyTime) {
  host.setLayer(std::make_shared<standin::PaintedSource>(64, 40, layerPixel));
  // Makes the slider depend on time, so the command's own time and a requested time can be told
  // apart: the command at time 20 sees 2, while a checkout at time 50 sees 5.
  host.animate(fake::kGrow, [](A_long time, PF_ParamDef& d) { d.u.sd.value = time / 10; });
  standin::RenderSettings s;
  s.depth = Depth::U16;
  s.downsampleX = s.downsampleY = PF_RationalScale{1, 2};
  s.time = 20;
  Command cmd(host, s);
  auto scope = cmd.enter();
  PF_InteractCallbacks& inter = cmd.in().inter;
  EXPECT_EQ(cmd.param(fake::kGrow).u.sd.value, 2);

  PF_ParamDef grow{};
  inter.checkout_param(cmd.in().effect_ref, fake::kGrow, 50, 1, 30, &grow);
  EXPECT_EQ(grow.u.sd.value, 5);
  PF_ParamDef layer{};
  EXPECT_EQ(inter.checkout_param(cmd.in().effect_ref, 0, 7, 1, 30, &layer), PF_Err_NONE);
  EXPECT_EQ(layer.param_type, PF_Param_LAYER);
  // The layer checked out as a parameter follows the command's settings: 64 x 40 at half
  // resolution is 32 x 20, in the command's 16-bit depth.
  EXPECT_EQ(layer.u.ld.width, 32);
  EXPECT_EQ(layer.u.ld.height, 20);
  EXPECT_EQ(standin::depthOf(layer.u.ld), Depth::U16);
  const auto calls = host.log(Op::CheckoutParam);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].time, 7);
  EXPECT_EQ(calls[1].index, 0);

  // The pixels are the frame at time 7, downsampled.
  World copy(Depth::U16, 32, 20);
  PF_Err err = cmd.in().utils->copy(cmd.in().effect_ref, &layer.u.ld, &copy.pf(), nullptr, nullptr);
  EXPECT_EQ(err, PF_Err_NONE);
  EXPECT_TRUE(standin::samePixels(copy, expectedLayer(copy, s, 7)));

  // Two checkouts are still open here, the slider and the layer. The pixels are compared before
  // the checkin because the layer's data is only borrowed until then.
  EXPECT_FALSE(host.balanced());
  inter.checkin_param(cmd.in().effect_ref, &layer);
  inter.checkin_param(cmd.in().effect_ref, &grow);
  EXPECT_TRUE(host.balanced()) << host.imbalance();
}

TEST_F(StandinHost, UpdateParamUIRecordsTheDefinitionAndChangesOnlyTheUIState) {
  host.setPoint(fake::kSpot, 3.0, 4.0);
  Command cmd(host);
  auto scope = cmd.enter();
  const void* suite = nullptr;
  ASSERT_EQ(cmd.in().pica_basicP->AcquireSuite(kPFParamUtilsSuite, 2, &suite), 0);
  const auto* utils = static_cast<const PF_ParamUtilsSuite1*>(suite);
  PF_ParamDef def = cmd.param(fake::kSpot);
  def.ui_flags |= PF_PUI_DISABLED;
  def.flags |= PF_ParamFlag_COLLAPSE_TWIRLY;
  // A changed value is slipped in beside the flag changes. The log must show the definition
  // exactly as sent, 999 included, while the stored control keeps its 3.
  def.u.td.x_value = 999 << 16;
  EXPECT_EQ(utils->PF_UpdateParamUI(cmd.in().effect_ref, fake::kSpot, &def), PF_Err_NONE);
  // Valid indexes are 0 to 2, so 3 is the first one past the end. The rejected call is still
  // logged, which is why two entries are expected below.
  EXPECT_EQ(utils->PF_UpdateParamUI(cmd.in().effect_ref, 3, &def), PF_Err_INVALID_INDEX);
  cmd.in().pica_basicP->ReleaseSuite(kPFParamUtilsSuite, 2);

  const auto calls = host.log(Op::UpdateParamUI);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].index, fake::kSpot);
  EXPECT_EQ(std::memcmp(&calls[0].def, &def, sizeof def), 0);
  const PF_ParamDef stored = host.param(fake::kSpot);
  EXPECT_EQ(stored.ui_flags, PF_PUI_DISABLED);
  EXPECT_EQ(stored.flags, PF_ParamFlag_COLLAPSE_TWIRLY);
  EXPECT_EQ(stored.u.td.x_value, 3 << 16);
}

TEST_F(StandinHost, InDataCarriesTheCommandsSettings) {
  standin::RenderSettings s;
  s.time = 1500;
  s.timeStep = 100;
  s.localTimeStep = 50;
  s.timeScale = 2997;
  s.downsampleX = PF_RationalScale{1, 2};
  s.downsampleY = PF_RationalScale{1, 3};
  s.pixelAspect = PF_RationalScale{2, 1};
  Command cmd(host, s);
  const PF_InData& in = cmd.in();
  EXPECT_EQ(in.current_time, 1500);
  EXPECT_EQ(in.time_step, 100);
  EXPECT_EQ(in.local_time_step, 50);
  EXPECT_EQ(in.time_scale, 2997u);
  EXPECT_EQ(in.downsample_x.den, 2u);
  EXPECT_EQ(in.downsample_y.den, 3u);
  EXPECT_EQ(in.pixel_aspect_ratio.num, 2);
  EXPECT_EQ(in.width, 64);  // the layer at full resolution
  EXPECT_EQ(in.height, 40);
  EXPECT_EQ(in.extent_hint.right, 32);  // the downsampled layer
  // A partly covered row still counts: 40 / 3 is 13.33, and the height is rounded up to 14.
  EXPECT_EQ(in.extent_hint.bottom, 14);
  EXPECT_EQ(in.num_params, 3);
  EXPECT_NE(in.effect_ref, nullptr);
  EXPECT_NE(in.pica_basicP, nullptr);
  EXPECT_NE(in.utils, nullptr);
  // The second command is made while the first is still alive, with identical settings, so the
  // differing reference and id come from the command itself and not from its settings.
  Command other(host, s);
  EXPECT_NE(other.in().effect_ref, in.effect_ref);
  EXPECT_NE(other.id(), cmd.id());
}

// ---- Balance ----------------------------------------------------------------------------
TEST_F(StandinHost, BalanceCatchesAMissingOrStrayParameterCheckin) {
  Command cmd(host);
  auto scope = cmd.enter();
  PF_InteractCallbacks& inter = cmd.in().inter;
  PF_ParamDef a{};
  PF_ParamDef b{};
  inter.checkout_param(cmd.in().effect_ref, fake::kGrow, 0, 1, 30, &a);
  inter.checkout_param(cmd.in().effect_ref, fake::kSpot, 0, 1, 30, &b);
  // Only the first of two checkouts is returned, so one stays open. Both the host and the command
  // must report it, until the second checkin clears the record.
  inter.checkin_param(cmd.in().effect_ref, &a);
  EXPECT_NE(host.imbalance().find("checkout_param"), std::string::npos) << host.imbalance();
  EXPECT_NE(cmd.imbalance().find("checkout_param"), std::string::npos);
  inter.checkin_param(cmd.in().effect_ref, &b);
  EXPECT_TRUE(host.balanced()) << host.imbalance();

  // The definition has already been checked in, so this call has no open checkout to match. The
  // host refuses it and also keeps it as an imbalance, so an effect that ignores the error is
  // still caught.
  EXPECT_EQ(inter.checkin_param(cmd.in().effect_ref, &b), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_NE(host.imbalance().find("checkin_param"), std::string::npos) << host.imbalance();
}

TEST_F(StandinHost, PixelCheckoutsLeftOutAreCheckedInByTheHost) {
  World out;
  const standin::FrameResult r = host.renderFrame(FrameOptions{}, out);
  EXPECT_EQ(r.error, PF_Err_NONE);
  EXPECT_EQ(r.hostCheckedIn, std::vector<A_long>{0});
  EXPECT_TRUE(host.balanced()) << host.imbalance();
  // The setting changes the verdict on a frame already rendered: the same record that passed as
  // balanced a line earlier now counts as a fault.
  host.requireLayerCheckin(true);
  EXPECT_NE(host.imbalance().find("left to the host"), std::string::npos) << host.imbalance();
}

TEST_F(StandinHost, PixelCheckinsMustMatchACheckout) {
  Command cmd(host);
  // Stands in for the pre-render checkout, so the render callbacks can be tested on their own.
  // Pixels are asked for by the id 666 declared here; id 5 was not declared and is refused.
  cmd.declare(standin::Checkout{0, 666, {}, 0, 1, 30, PF_LRect{0, 0, 4, 4}});
  PF_SmartRenderExtra* x = cmd.smartRenderExtra(PF_LRect{0, 0, 4, 4});
  PF_EffectWorld* w = nullptr;
  EXPECT_EQ(x->cb->checkout_layer_pixels(cmd.in().effect_ref, 666, &w), PF_Err_NONE);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(x->cb->checkout_layer_pixels(cmd.in().effect_ref, 5, &w), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_FALSE(host.balanced());
  EXPECT_EQ(x->cb->checkin_layer_pixels(cmd.in().effect_ref, 666), PF_Err_NONE);
  EXPECT_TRUE(host.balanced()) << host.imbalance();
  EXPECT_EQ(x->cb->checkin_layer_pixels(cmd.in().effect_ref, 666), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_NE(host.imbalance().find("checkin_layer_pixels"), std::string::npos) << host.imbalance();
}

// ---- Fault injection -----------------------------------------------------------------------
TEST_F(StandinHost, AFaultHitsExactlyTheNthCall) {
  Command cmd(host);
  auto scope = cmd.enter();
  World a(Depth::U8, 4, 4);
  World b(Depth::U8, 4, 4);
  // One command supplies the pre-render and the render callbacks, so a single table can exercise
  // them. The declared checkout gives id 0 something to fetch when the pixel case runs.
  cmd.declare(standin::Checkout{0, 0, {}, 0, 1, 30, PF_LRect{0, 0, 4, 4}});
  PF_SmartRenderExtra* smart = cmd.smartRenderExtra(PF_LRect{0, 0, 4, 4});
  PF_PreRenderExtra* pre = cmd.preRenderExtra(PF_LRect{0, 0, 4, 4});
  PF_InData& in = cmd.in();
  struct Case {
    Op op;
    std::function<PF_Err()> call;
  };
  // Where a call takes something that must be given back, the case returns it only on success. A
  // faulted call has nothing to return, and a checkin after it would itself upset the balance
  // checked at the end.
  const Case cases[] = {
      {Op::AcquireSuite,
       [&] {
         const void* s = nullptr;
         const PF_Err e = in.pica_basicP->AcquireSuite(kPFWorldSuite, 2, &s);
         if (e == PF_Err_NONE) in.pica_basicP->ReleaseSuite(kPFWorldSuite, 2);
         return e;
       }},
      {Op::CheckoutParam,
       [&] {
         PF_ParamDef p{};
         const PF_Err e = in.inter.checkout_param(in.effect_ref, fake::kGrow, 0, 1, 30, &p);
         if (e == PF_Err_NONE) in.inter.checkin_param(in.effect_ref, &p);
         return e;
       }},
      {Op::Copy, [&] { return in.utils->copy(in.effect_ref, &a.pf(), &b.pf(), nullptr, nullptr); }},
      {Op::Fill, [&] { return in.utils->fill(in.effect_ref, nullptr, nullptr, &a.pf()); }},
      {Op::CheckoutLayer,
       [&] {
         PF_CheckoutResult r{};
         PF_RenderRequest req{};
         return pre->cb->checkout_layer(in.effect_ref, 0, 0, &req, 0, 1, 30, &r);
       }},
      {Op::CheckoutLayerPixels,
       [&] {
         PF_EffectWorld* w = nullptr;
         const PF_Err e = smart->cb->checkout_layer_pixels(in.effect_ref, 0, &w);
         if (e == PF_Err_NONE) smart->cb->checkin_layer_pixels(in.effect_ref, 0);
         return e;
       }},
      {Op::CheckoutOutput,
       [&] {
         PF_EffectWorld* w = nullptr;
         return smart->cb->checkout_output(in.effect_ref, &w);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(standin::opName(c.op));
    c.call();  // calls before the fault is armed do not count
    // Counting starts when the fault is armed, and the fault fires once. After the uncounted call
    // above, five calls give 0, 0, 77, 0, 0.
    host.failAt(c.op, 3, 77);
    std::vector<PF_Err> results;
    for (int i = 0; i < 5; ++i) results.push_back(c.call());
    EXPECT_EQ(results, (std::vector<PF_Err>{0, 0, 77, 0, 0}));
    host.clearFaults();
    host.failAlways(c.op, 78);
    EXPECT_EQ(c.call(), 78);
    EXPECT_EQ(c.call(), 78);
    host.clearFaults();
    EXPECT_EQ(c.call(), PF_Err_NONE);
  }
  EXPECT_TRUE(host.balanced()) << host.imbalance();
}

TEST_F(StandinHost, FaultedCheckoutsWriteNothing) {
  host.failAlways(Op::CheckoutParam, 77);
  Command cmd(host);
  auto scope = cmd.enter();
  PF_ParamDef p;
  // Fills the definition with a nonzero pattern, so even a host that merely zeroed it on failure
  // would be noticed. No checkin follows, since a failed checkout leaves nothing open.
  std::memset(&p, 0x3C, sizeof p);
  const PF_ParamDef before = p;
  EXPECT_EQ(cmd.in().inter.checkout_param(cmd.in().effect_ref, fake::kSpot, 0, 1, 30, &p), 77);
  EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0);
  EXPECT_TRUE(host.balanced()) << host.imbalance();
}

// A fault of code 0 is none: the checkout is made, and its checkin balances.
TEST_F(StandinHost, AFaultOfCodeZeroLetsTheCallThrough) {
  host.failAlways(Op::CheckoutParam, PF_Err_NONE);
  Command cmd(host);
  auto scope = cmd.enter();
  PF_ParamDef p{};
  ASSERT_EQ(cmd.in().inter.checkout_param(cmd.in().effect_ref, fake::kSpot, 0, 1, 30, &p), 0);
  EXPECT_EQ(p.param_type, PF_Param_POINT);
  EXPECT_EQ(cmd.in().inter.checkin_param(cmd.in().effect_ref, &p), 0);
  EXPECT_TRUE(host.balanced()) << host.imbalance();
}

TEST_F(StandinHost, NoWorldIsANullWorldWithoutAnError) {
  for (Op op : {Op::CheckoutLayerPixels, Op::CheckoutOutput}) {
    SCOPED_TRACE(standin::opName(op));
    host.clearFaults();
    host.noWorldAt(op, 1);
    World out;
    FrameOptions o;
    const standin::FrameResult r = host.renderFrame(o, out);
    EXPECT_EQ(r.error, PF_Err_NONE);
    const auto calls = host.logOf(r.renderCommand);
    // Counting copies shows that the effect really met the null world and stopped there; the
    // absence of an error alone would not prove it.
    const auto copied =
        std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.op == Op::Copy; });
    EXPECT_EQ(copied, 0);
    EXPECT_TRUE(host.balanced()) << host.imbalance();
    // The next frame gets its world again.
    EXPECT_EQ(host.renderFrame(o, out).error, PF_Err_NONE);
    EXPECT_TRUE(standin::samePixels(out, expectedLayer(out, o)));
  }
  // Copy hands out no world, so there is nothing to withhold, and the mistaken request is refused
  // when it is made.
  EXPECT_THROW(host.noWorldAt(Op::Copy, 1), std::invalid_argument);
}

// ---- The frame driver ------------------------------------------------------------------------
TEST_F(StandinHost, SmartFramesHandTheGrownInputWithItsOrigin) {
  struct Case {
    const char* what;
    Depth depth;
    PF_RationalScale ds;
    A_long padding;
    A_long grow;
    std::optional<PF_LRect> request;
    PF_LRect input;   // the rectangle the input world covers, layer pixels
    PF_LRect output;  // the output world's rectangle
  };
  // Rectangles are in downsampled pixels, so at half resolution the layer is 32 x 20. The input is
  // the request grown and then clipped to the layer: {2, 1, 20, 12} grown by 5 is {-3, -4, 25,
  // 17}, clipped to {0, 0, 25, 17}. In the last case {20, -4, 40, 8} grown by 1 is {19, -5, 41,
  // 9}, clipped to {19, 0, 32, 9}.
  const Case cases[] = {
      {"whole layer", Depth::U8, {1, 1}, 0, 0, std::nullopt, {0, 0, 64, 40}, {0, 0, 64, 40}},
      {"inner request grown",
       Depth::U16,
       {1, 1},
       0,
       3,
       PF_LRect{10, 5, 30, 25},
       {7, 2, 33, 28},
       {10, 5, 30, 25}},
      {"growth clipped at the corner",
       Depth::F32,
       {1, 1},
       8,
       5,
       PF_LRect{2, 1, 20, 12},
       {0, 0, 25, 17},
       {2, 1, 20, 12}},
      {"half resolution",
       Depth::U8,
       {1, 2},
       4,
       2,
       PF_LRect{4, 4, 12, 10},
       {2, 2, 14, 12},
       {4, 4, 12, 10}},
      {"request beyond the layer",
       Depth::U16,
       {1, 2},
       0,
       1,
       PF_LRect{20, -4, 40, 8},
       {19, 0, 32, 9},
       {20, 0, 32, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.setSlider(fake::kGrow, c.grow);
    FrameOptions o;
    o.depth = c.depth;
    o.downsampleX = o.downsampleY = c.ds;
    o.rowPadding = c.padding;
    o.request = c.request;
    // The log is emptied before each frame because the checks below expect exactly one pixel
    // checkout.
    host.clearLog();
    World out;
    const standin::FrameResult r = host.renderFrame(o, out);
    ASSERT_EQ(r.error, PF_Err_NONE);

    ASSERT_EQ(r.checkouts.size(), 1u);
    const auto pixels = host.log(Op::CheckoutLayerPixels);
    ASSERT_EQ(pixels.size(), 1u);
    const PF_LRect in = pixels[0].rect;
    EXPECT_EQ(std::make_tuple(in.left, in.top, in.right, in.bottom),
              std::make_tuple(c.input.left, c.input.top, c.input.right, c.input.bottom));
    EXPECT_EQ(r.checkouts[0].rect.left, c.input.left);
    EXPECT_EQ(r.checkouts[0].rect.bottom, c.input.bottom);

    const PF_EffectWorld& w = out.pf();
    // An output world has an origin and a size, not a rectangle, so its right and bottom edges are
    // rebuilt as origin plus size before comparing.
    EXPECT_EQ(std::make_tuple(w.origin_x, w.origin_y, w.origin_x + w.width, w.origin_y + w.height),
              std::make_tuple(c.output.left, c.output.top, c.output.right, c.output.bottom));
    EXPECT_EQ(out.depth(), c.depth);
    EXPECT_EQ(out.rowPadding(), c.padding);
    EXPECT_TRUE(standin::samePixels(out, expectedLayer(out, o)))
        << standin::differences(out, expectedLayer(out, o));
    EXPECT_TRUE(out.checkGuards());
    EXPECT_TRUE(host.balanced()) << host.imbalance();
  }
}

TEST_F(StandinHost, SmartFramesRecordTheRequestTheEffectMade) {
  host.setSlider(fake::kGrow, 2);
  FrameOptions o;
  o.time = 12;
  o.timeStep = 3;
  o.timeScale = 90;
  o.request = PF_LRect{8, 8, 16, 16};
  World out;
  const standin::FrameResult r = host.renderFrame(o, out);
  const auto layers = host.log(Op::CheckoutLayer);
  ASSERT_EQ(layers.size(), 1u);
  EXPECT_EQ(layers[0].checkoutId, 0);
  EXPECT_EQ(layers[0].time, 12);
  EXPECT_EQ(layers[0].timeStep, 3);
  EXPECT_EQ(layers[0].timeScale, 90u);
  // The logged request is the one the effect sent, grown by 2 on each side: left 8 - 2 = 6, bottom
  // 16 + 2 = 18. The result rectangle checked further down keeps the ungrown right edge of 16.
  EXPECT_EQ(layers[0].request.rect.left, 6);
  EXPECT_EQ(layers[0].request.rect.bottom, 18);
  EXPECT_EQ(layers[0].rect2.right, 64);  // max_result_rect: the whole layer
  EXPECT_EQ(r.preRender.result_rect.right, 16);
  // Commands are logged with their numbers, pre-render first.
  const auto commands = host.log(Op::Command);
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].cmd, PF_Cmd_SMART_PRE_RENDER);
  EXPECT_EQ(commands[0].command, r.preRenderCommand);
  EXPECT_EQ(commands[1].cmd, PF_Cmd_SMART_RENDER);
}

// The frame's hooks run in the host's order: each command just before its
// entry point, the output prepared before the render gets it, and a false
// after the pre-render ends the frame there.
TEST_F(StandinHost, FrameHooksRunBetweenThePhases) {
  for (bool stop : {false, true}) {
    std::vector<std::string> order;
    FrameOptions o;
    o.request = PF_LRect{8, 8, 16, 16};
    // Differs from the pre-render's request on purpose, with a right edge of 12 instead of 16, so
    // the hook can tell which of the two the render command was given.
    o.renderRequest = PF_LRect{8, 8, 12, 12};
    o.beforeCommand = [&](PF_Cmd cmd, Command& c) {
      order.push_back(cmd == PF_Cmd_SMART_PRE_RENDER ? "pre-render" : "render");
      if (cmd == PF_Cmd_SMART_RENDER) {
        EXPECT_EQ(c.in().extent_hint.right, 12) << "the render's own request";
      }
    };
    o.afterPreRender = [&](PF_PreRenderOutput& pre) {
      order.push_back("after pre-render");
      EXPECT_EQ(pre.result_rect.right, 16);
      // Narrows the result from 8..16 to 8..12. The output hook then has to see a width of 4 at
      // origin 8; a width of 8 would mean the change was ignored.
      pre.result_rect.right = 12;  // the output is made from what the hook leaves
      return !stop;
    };
    o.prepareOutput = [&](World& out) {
      order.push_back("output");
      EXPECT_EQ(out.width(), 4);
      EXPECT_EQ(out.pf().origin_x, 8);
    };
    World out;
    const standin::FrameResult r = host.renderFrame(o, out);
    EXPECT_EQ(r.error, PF_Err_NONE);
    const std::vector<std::string> whole{"pre-render", "after pre-render", "output", "render"};
    const std::vector<std::string> cut{"pre-render", "after pre-render"};
    EXPECT_EQ(order, stop ? cut : whole);
    // A render command number of 0 means the render never ran, which is what a false from the
    // pre-render hook must lead to.
    EXPECT_EQ(r.renderCommand != 0, !stop);
    EXPECT_EQ(host.log(Op::Command).size(), stop ? 1u : 2u);
    host.clearLog();
  }
}

// clearFaults forgets every kind: error codes, missing worlds, withheld and
// missing suites, a reported pixel format and whole-layer checkouts.
TEST_F(StandinHost, ClearFaultsForgetsEveryKind) {
  // Several kinds of fault are armed together and cleared before anything runs. The frame and the
  // suite calls below then succeed only if none of them survived.
  host.failAlways(Op::Copy, 7);
  host.noWorldAlways(Op::CheckoutOutput);
  host.withholdSuite(kPFWorldSuite, kPFWorldSuiteVersion2);
  host.withholdBasicSuite();
  host.reportPixelFormat(PF_PixelFormat_INVALID);
  host.serveWholeLayer(true);
  host.clearFaults();

  FrameOptions o;
  // The request must lie inside the layer. For a whole-layer request, the left edge would be 0
  // whether or not whole-layer serving had been cleared; here a cleared host gives 8.
  o.request = PF_LRect{8, 8, 16, 16};
  World out;
  const standin::FrameResult r = host.renderFrame(o, out);
  EXPECT_EQ(r.error, PF_Err_NONE);
  EXPECT_EQ(host.log(Op::CheckoutLayer).at(0).rect.left, 8) << "whole layer still served";
  EXPECT_EQ(standin::differences(out, expectedLayer(out, o)), "");

  Command cmd(host);
  EXPECT_NE(cmd.in().pica_basicP, nullptr);
  auto scope = cmd.enter();
  const void* suite = nullptr;
  ASSERT_EQ(cmd.in().pica_basicP->AcquireSuite(kPFWorldSuite, kPFWorldSuiteVersion2, &suite), 0);
  PF_PixelFormat format = 0;
  static_cast<const PF_WorldSuite2*>(suite)->PF_GetPixelFormat(&out.pf(), &format);
  EXPECT_EQ(format, standin::pixelFormat(out.depth()));
  cmd.in().pica_basicP->ReleaseSuite(kPFWorldSuite, kPFWorldSuiteVersion2);
}

TEST_F(StandinHost, LegacyFramesRenderTheWholeLayerFromParameterZero) {
  for (Depth d : test_support::kDepths) {
    SCOPED_TRACE(standin::depthName(d));
    FrameOptions o;
    o.smart = false;
    o.depth = d;
    // The axes use different scales, so swapping them would be seen: 64 / 2 gives a width of 32
    // and 40 / 4 a height of 10.
    o.downsampleX = PF_RationalScale{1, 2};
    o.downsampleY = PF_RationalScale{1, 4};
    World out;
    host.clearLog();
    const standin::FrameResult r = host.renderFrame(o, out);
    EXPECT_EQ(r.error, PF_Err_NONE);
    EXPECT_EQ(out.width(), 32);
    EXPECT_EQ(out.height(), 10);
    EXPECT_TRUE(standin::samePixels(out, expectedLayer(out, o)))
        << standin::differences(out, expectedLayer(out, o));
    const auto copies = host.log(Op::Copy);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_NE(copies[0].data, out.data());
    EXPECT_EQ(host.log(Op::Command).at(0).cmd, PF_Cmd_RENDER);
  }
}

TEST_F(StandinHost, LegacyFramesHonourTheExtentHint) {
  FrameOptions o;
  o.smart = false;
  o.extent = PF_Rect{4, 10, 20, 30};
  // Zeroed output makes untouched pixels recognisable, since the layer's alpha is 1 throughout.
  // The hint excludes its right and bottom edges: (19, 29) is the last pixel copied, while (3, 10)
  // and (20, 29) lie just outside and keep alpha 0.
  o.outputInit = standin::Init::Zero;
  World out;
  EXPECT_EQ(host.renderFrame(o, out).error, PF_Err_NONE);
  const World full = expectedLayer(out, o);
  EXPECT_EQ(out.get(4, 10).red, full.get(4, 10).red);
  EXPECT_EQ(out.get(19, 29).green, full.get(19, 29).green);
  EXPECT_EQ(out.get(3, 10).alpha, 0.0f);
  EXPECT_EQ(out.get(20, 29).alpha, 0.0f);
}

TEST_F(StandinHost, OutputWorldsAreReusedFromFrameToFrame) {
  World out;
  FrameOptions o;
  o.depth = Depth::F32;
  host.renderFrame(o, out);
  const void* data = out.data();
  // The second frame is only 10 x 10 and fits in the buffer the first one needed, so the data
  // pointer must not change.
  o.request = PF_LRect{0, 0, 10, 10};
  host.renderFrame(o, out);
  EXPECT_EQ(out.data(), data);
}

TEST_F(StandinHost, ManyThreadsRenderThroughOneHost) {
  constexpr int kThreads = 8;
  constexpr int kFrames = 12;
  // Each thread writes only its own element, so no lock is needed. The elements are int because
  // vector<bool> packs several flags into one word, and neighbouring threads would then race.
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop variable changes while the threads
    // run. Everything else is shared by reference and outlives them, since they are joined before
    // the test ends.
    threads.emplace_back([&, t] {
      World out;
      for (int f = 0; f < kFrames; ++f) {
        FrameOptions o;
        // The settings vary with both thread and frame, so different depths, scales and render
        // paths can overlap in time. Frames 3, 7 and 11 of each thread take the legacy path.
        o.depth = static_cast<Depth>((t + f) % 3);
        o.smart = (f % 4) != 3;
        o.downsampleX = o.downsampleY = PF_RationalScale{1, static_cast<A_u_long>(1 + t % 2)};
        o.request = PF_LRect{t, f, 30 + t, 20 + f};
        o.time = f;
        const standin::FrameResult r = host.renderFrame(o, out);
        if (r.error != PF_Err_NONE || !standin::samePixels(out, expectedLayer(out, o))) ++wrong[t];
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
  EXPECT_TRUE(host.balanced()) << host.imbalance();
  // The effect copies once per frame on either path, so 8 threads of 12 frames must log exactly 96
  // copies. A lower number would mean a frame or a log entry was lost.
  EXPECT_EQ(host.log(Op::Copy).size(), static_cast<std::size_t>(kThreads * kFrames));
}

// ---- Hand-built commands
// -------------------------------------------------------------------------
PF_Err PF_CALL echo(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef* params[],
                    PF_LayerDef* output, void* extra) {
  // Reports each argument through an output field, so the caller can see what arrived. A missing
  // output or extra shows as -1, and extra, when given, must point to an A_long. The return value
  // of 42 shows that the entry point's result is passed back unchanged.
  out->num_params = cmd;
  out->width = in->current_time;
  out->height = params[fake::kGrow]->u.sd.value;
  out->origin.h = output != nullptr ? output->width : -1;
  out->origin.v = extra != nullptr ? *static_cast<A_long*>(extra) : -1;
  return 42;
}

TEST_F(StandinHost, CommandsHandTheirOwnRecordsToTheEntryPoint) {
  Command cmd(host);
  cmd.in().current_time = 1234;
  // Changes the command's own copy of the slider. The entry point has to see -7, while the host's
  // control stays at 0.
  cmd.param(fake::kGrow).u.sd.value = -7;
  World output(Depth::U8, 9, 1);
  A_long extra = 99;
  EXPECT_EQ(cmd.run(&echo, PF_Cmd_UPDATE_PARAMS_UI, &output.pf(), &extra), 42);
  EXPECT_EQ(cmd.out().num_params, PF_Cmd_UPDATE_PARAMS_UI);
  EXPECT_EQ(cmd.out().width, 1234);
  EXPECT_EQ(cmd.out().height, -7);
  EXPECT_EQ(cmd.out().origin.h, 9);
  EXPECT_EQ(cmd.out().origin.v, 99);
  EXPECT_EQ(host.param(fake::kGrow).u.sd.value, 0);  // the host's control is untouched
  EXPECT_EQ(host.log(Op::Command).back().result, 42);
}

// ---- Modules -----------------------------------------------------------------------------------
#if !defined(_WIN32)
TEST(StandinModule, LoadingFailsLoudlyAndMissingEntriesAreNull) {
  EXPECT_THROW(standin::Module("/nonexistent/Ferrowisp.so"), std::runtime_error);
  // The C library loads and has known symbols such as malloc, but it exports no effect entry
  // points. That separates a missing entry, reported as null, from a failed load, which throws.
  const standin::Module libc("libc.so.6");
  EXPECT_NE(libc.symbol("malloc"), nullptr);
  EXPECT_EQ(libc.mainEntry(), nullptr);
  EXPECT_EQ(libc.pluginDataEntry(), nullptr);
}
#endif

PF_Err PF_CALL registerTwice(PF_PluginDataPtr data, PF_PluginDataCB2 cb, SPBasicSuite*, const char*,
                             const char*) {
  const auto* t = reinterpret_cast<const A_u_char*>("Name");
  // The category is passed as null to check that it is recorded as absent and not as an empty
  // string. The numbers differ from one another, so arguments stored in the wrong place are
  // noticed.
  cb(data, t, t, nullptr, reinterpret_cast<const A_u_char*>("MainEntry"), 0x65464B54, 13, 28, 8, t);
  // Passes null instead of the host's data pointer. This call's result becomes the return value,
  // so the host's refusal reaches the caller as the registration error.
  return cb(nullptr, t, t, t, t, 0, 0, 0, 0, t);
}

TEST(StandinModule, RegistrationRecordsEveryArgument) {
  const standin::RegistrationResult r = standin::registerModule(&registerTwice);
  EXPECT_EQ(r.error, PF_Err_BAD_CALLBACK_PARAM);  // the second call lost the host's pointer
  // Only the accepted call is recorded. The refused one leaves no entry, even though its error is
  // reported.
  ASSERT_EQ(r.calls.size(), 1u);
  const standin::Registration& c = r.calls[0];
  EXPECT_EQ(c.name, "Name");
  EXPECT_EQ(c.category, std::nullopt);
  EXPECT_EQ(c.entryPoint, "MainEntry");
  EXPECT_EQ(c.type, 0x65464B54);
  EXPECT_EQ(c.apiVersionMajor, 13);
  EXPECT_EQ(c.apiVersionMinor, 28);
  EXPECT_EQ(c.reservedInfo, 8);
}

}  // namespace

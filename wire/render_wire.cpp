#include "wire/render_wire.h"

#include <cstdint>
#include <limits>

#include "host/suite_handler.h"
#include "host/wrapping.h"
#include "params/param_checkout.h"
#include "params/param_ids.h"
#include "render/layer_checkout.h"
#include "render/render_context.h"
#include "wire/kernel.h"

namespace {

// Thickness and the slope factor are raised to this before their reciprocals
// are taken, so the kernel multiplies by at most 100000 and never by infinity.
constexpr double kMinimumFactor = 0.00001;
// The ramp styles turn Slope around so that a higher Slope gives a harder
// edge; the extra thousandth keeps Slope 1 from a zero factor.
constexpr double kRampSlopeBase = 1.001;
// Each end tapers over one output pixel's diagonal (about sqrt 2) at the
// mean of the two scales.
constexpr double kEndTaperDiagonal = 1.414;

// The pointers only the host's worlds and suites can give.
template <typename Pixel>
PF_Err iterateWire(RenderContext& context, WireInfo& info) {
  PF_InData* in = context.inData;
  PF_EffectWorld* output = context.output;
  info.effectRef = in->effect_ref;
  info.sampPB.src = context.input;

  const A_long rows = wrapping::sub(output->extent_hint.bottom, output->extent_hint.top);

  using Suites = DepthSuites<Pixel>;
  if (info.style == idValue(RemovalStyle::Displace) ||
      info.style == idValue(RemovalStyle::DisplaceHorizontal)) {
    info.subpixelSample =
        DepthSampler(context.suites.get<typename Suites::Sampling>().subpixel_sample);
  }

  // Released before the offset frame is checked in.
  AEGP_SuiteHandler local(in->pica_basicP);
  const auto& iterateSuite = local.get<typename Suites::Iterate>();
  return iterateSuite.iterate(in, 0, rows, nullptr, &output->extent_hint, &info, &wirePixel<Pixel>,
                              output);
}

template <typename Pixel>
PF_Err renderWire(RenderContext& context) {
  PF_InData* in = context.inData;
  PF_EffectWorld* output = context.output;
  PF_EffectWorld* input = context.input;
  const bool smart = context.smartExtra != nullptr;
  const ResolutionScale scale(in);
  const WireControls controls = readWireControls(in);

  // Every pixel the kernel leaves alone keeps this copy; every early return too.
  PF_Rect source = output->extent_hint;
  if (smart) {
    const A_long shiftX = wrapping::sub(output->origin_x, input->origin_x);
    const A_long shiftY = wrapping::sub(output->origin_y, input->origin_y);
    source = {wrapping::add(source.left, shiftX), wrapping::add(source.top, shiftY),
              wrapping::add(source.right, shiftX), wrapping::add(source.bottom, shiftY)};
  }
  const PF_Err copied =
      in->utils->copy(in->effect_ref, input, output, &source, &output->extent_hint);

  WireInfo info{};
  const WireWorlds worlds{smart, output->origin_x, output->origin_y, input->origin_x,
                          input->origin_y};
  if (!buildWireInfo(controls, scale, worlds, in->utils->ansi.sqrt, info)) return copied;

  // Constructing makes no host call; only Frame Offset checks anything out.
  LayerCheckout offsetFrame(&context,
                            smart ? idValue(CheckoutId::OffsetFrame) : idValue(ParamId::Input));
  if (info.style == idValue(RemovalStyle::FrameOffset)) {
    offsetFrame.time = offsetFrameTime(in, controls.frameOffset);
    if (const PF_Err err = offsetFrame.checkout()) return err;
    PF_EffectWorld* offsetWorld = offsetFrame.world();
    if (offsetWorld == nullptr) return PF_Err_NONE;
    info.offsetWorld = offsetWorld;
    info.sampleOffsetX = wrapping::sub(output->origin_x, offsetWorld->origin_x);
    info.sampleOffsetY = wrapping::sub(output->origin_y, offsetWorld->origin_y);
  }
  return iterateWire<Pixel>(context, info);
}

}  // namespace

WireControls readWireControls(PF_InData* in) {
  const ControlsAt now(in);
  WireControls c{};
  const ControlsAt::Point a = now.point(ParamId::PointA);
  const ControlsAt::Point b = now.point(ParamId::PointB);
  c.pointAX = a.x;
  c.pointAY = a.y;
  c.pointBX = b.x;
  c.pointBY = b.y;
  c.thickness = now.fixed(ParamId::Thickness);
  c.style = now.popup(ParamId::RemovalStyle);
  c.slope = now.fixed(ParamId::Slope);
  c.mirrorBlend = now.fixed(ParamId::MirrorBlend);
  c.frameOffset = now.slider(ParamId::FrameOffset);
  return c;
}

bool buildWireInfo(const WireControls& controls, const ResolutionScale& scale,
                   const WireWorlds& worlds, A_FpLong(PF_CALL* sqrt)(A_FpLong), WireInfo& info) {
  if (controls.thickness == 0.0) return false;

  if (worlds.smart) {
    // Buffer positions map into another world by adding our origin and
    // subtracting its own.
    info.originX = worlds.outputOriginX;
    info.originY = worlds.outputOriginY;
    info.sampleOffsetX = wrapping::toFixed(wrapping::sub(0, worlds.inputOriginX));
    info.sampleOffsetY = wrapping::toFixed(wrapping::sub(0, worlds.inputOriginY));
  }

  const double ax = controls.pointAX * scale.scaleX;
  const double ay = controls.pointAY * scale.scaleY;
  const double dx = ax - controls.pointBX * scale.scaleX;
  const double dy = ay - controls.pointBY * scale.scaleY;
  const double length = sqrt(dy * dy + dx * dx);
  // A length that is no finite number (zero or NaN scale factors from the
  // host, a sqrt that failed) is no wire either: the kernel needs a finite
  // unit direction.
  if (!(length >= kMinimumWireLength && length <= std::numeric_limits<double>::max())) return false;

  info.style = controls.style;
  info.mirrorBlend = controls.mirrorBlend;
  info.ax = ax;
  info.ay = ay;
  info.length = length;
  info.dirY = -dy / length;
  info.dirX = -dx / length;

  double slope = controls.slope;
  switch (static_cast<RemovalStyle>(controls.style)) {
    case RemovalStyle::FrameOffset:
      if (controls.frameOffset == 0) return false;
      slope = kRampSlopeBase - slope;
      break;
    case RemovalStyle::DisplaceHorizontal:
      info.sampleOffsetY =
          wrapping::toFixed(wrapping::sub(worlds.outputOriginY, worlds.inputOriginY));
      break;
    case RemovalStyle::Displace:
      break;
    case RemovalStyle::Fade:
      slope = kRampSlopeBase - slope;
      break;
  }

  if (slope < kMinimumFactor) slope = kMinimumFactor;
  const double thickness =
      controls.thickness < kMinimumFactor ? kMinimumFactor : controls.thickness;
  info.slope = slope;
  info.invSlope = 1.0 / slope;
  info.thickness = thickness;
  info.invThickness = 1.0 / thickness;
  info.scaleX = scale.scaleX;
  info.scaleY = scale.scaleY;
  info.toFixedX = scale.toFixedX;
  info.toFixedY = scale.toFixedY;
  info.endScale = 1.0 / (((scale.scaleY + scale.scaleX) * kEndTaperDiagonal) * 0.5);
  return true;
}

ResolutionScale::ResolutionScale(const PF_InData* in)
    : invPixelAspect(static_cast<double>(in->pixel_aspect_ratio.den) /
                     static_cast<double>(in->pixel_aspect_ratio.num)),
      downX((static_cast<double>(in->downsample_x.num) * invPixelAspect) /
            static_cast<double>(in->downsample_x.den)),
      downY(static_cast<double>(in->downsample_y.num) / static_cast<double>(in->downsample_y.den)) {
  scaleX = 1.0 / downX;
  scaleY = 1.0 / downY;
  meanScale = (scaleY + scaleX) * 0.5;
  toFixedX = downX * kFixedOne;
  toFixedY = downY * kFixedOne;
  meanScaleF = static_cast<float>(meanScale);
  invPixelAspectF = static_cast<float>(invPixelAspect);
  scaleXF = static_cast<float>(scaleX);
  scaleYF = static_cast<float>(scaleY);
  downXF = static_cast<float>(downX);
  downYF = static_cast<float>(downY);
  toFixedXF = static_cast<float>(toFixedX);
  toFixedYF = static_cast<float>(toFixedY);
}

double checkoutFixedParam(PF_InData* in, A_long index, A_long time, A_long timeStep,
                          A_u_long timeScale) {
  return ControlsAt(in, time, timeStep, timeScale).fixed(static_cast<ParamId>(index));
}

PF_Err renderByPixelFormat(RenderContext& context) {
  switch (context.resolvePixelFormat()) {
    case PF_PixelFormat_ARGB128:
      return renderWire<PF_PixelFloat>(context);
    case PF_PixelFormat_ARGB64:
      return renderWire<PF_Pixel16>(context);
    case PF_PixelFormat_ARGB32:
      return renderWire<PF_Pixel8>(context);
    default:
      return PF_Err_BAD_CALLBACK_PARAM;
  }
}

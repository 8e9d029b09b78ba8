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

struct Point {
  double x, y;
};

Point checkoutPoint(PF_InData* in, ParamId id, A_long time, A_long step, A_u_long scale) {
  const ScopedParam p(in, idValue(id), time, step, scale);
  return {p.def().u.td.x_value * kFixedToDouble, p.def().u.td.y_value * kFixedToDouble};
}

constexpr double kMinimumLength = 0.001;    // working units; shorter segments are no wire
constexpr double kMinimumFactor = 0.00001;  // keeps the reciprocals finite

template <typename Pixel>
PF_Err renderWire(RenderContext& context) {
  PF_InData* in = context.inData;
  PF_EffectWorld* output = context.output;
  PF_EffectWorld* input = context.input;
  const bool smart = context.smartExtra != nullptr;
  const ResolutionScale scale(in);
  const A_long time = in->current_time;
  const A_long step = in->time_step;
  const A_u_long timeScale = in->time_scale;

  const Point pointA = checkoutPoint(in, ParamId::PointA, time, step, timeScale);
  const Point pointB = checkoutPoint(in, ParamId::PointB, time, step, timeScale);
  double thickness = checkoutFixedParam(in, idValue(ParamId::Thickness), time, step, timeScale);
  const A_long style =
      ScopedParam(in, idValue(ParamId::RemovalStyle), time, step, timeScale).def().u.pd.value;
  double slope = checkoutFixedParam(in, idValue(ParamId::Slope), time, step, timeScale);
  const double mirrorBlend =
      checkoutFixedParam(in, idValue(ParamId::MirrorBlend), time, step, timeScale);
  const A_long frameOffset =
      ScopedParam(in, idValue(ParamId::FrameOffset), time, step, timeScale).def().u.sd.value;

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
  if (thickness == 0.0) return copied;

  WireInfo info{};
  if (smart) {
    // Buffer positions map into another world by adding our origin and
    // subtracting its own.
    info.originX = output->origin_x;
    info.originY = output->origin_y;
    info.sampleOffsetX = wrapping::toFixed(wrapping::sub(0, input->origin_x));
    info.sampleOffsetY = wrapping::toFixed(wrapping::sub(0, input->origin_y));
  }

  const Point a{pointA.x * scale.scaleX, pointA.y * scale.scaleY};
  const Point b{pointB.x * scale.scaleX, pointB.y * scale.scaleY};
  const double dx = a.x - b.x;
  const double dy = a.y - b.y;
  const double length = in->utils->ansi.sqrt(dy * dy + dx * dx);
  // A length that is no finite number (zero or NaN scale factors from the
  // host, a sqrt that failed) is no wire either: the kernel needs a finite
  // unit direction.
  if (!(length >= kMinimumLength && length <= std::numeric_limits<double>::max())) return copied;

  info.style = style;
  info.mirrorBlend = mirrorBlend;
  info.ax = a.x;
  info.ay = a.y;
  info.length = length;
  info.dirY = -dy / length;
  info.dirX = -dx / length;

  // Constructing makes no host call; only Frame Offset checks anything out.
  LayerCheckout offsetFrame(&context,
                            smart ? idValue(CheckoutId::OffsetFrame) : idValue(ParamId::Input));
  switch (static_cast<RemovalStyle>(style)) {
    case RemovalStyle::FrameOffset: {
      if (frameOffset == 0) return copied;
      offsetFrame.time = offsetFrameTime(in, frameOffset);
      if (const PF_Err err = offsetFrame.checkout()) return err;
      PF_EffectWorld* offsetWorld = offsetFrame.world();
      if (offsetWorld == nullptr) return PF_Err_NONE;
      info.offsetWorld = offsetWorld;
      info.sampleOffsetX = wrapping::sub(output->origin_x, offsetWorld->origin_x);
      info.sampleOffsetY = wrapping::sub(output->origin_y, offsetWorld->origin_y);
      slope = 1.001 - slope;
      break;
    }
    case RemovalStyle::DisplaceHorizontal:
      info.sampleOffsetY = wrapping::toFixed(wrapping::sub(output->origin_y, input->origin_y));
      break;
    case RemovalStyle::Displace:
      break;
    case RemovalStyle::Fade:
      slope = 1.001 - slope;
      break;
  }

  if (slope < kMinimumFactor) slope = kMinimumFactor;
  if (thickness < kMinimumFactor) thickness = kMinimumFactor;
  info.slope = slope;
  info.invSlope = 1.0 / slope;
  info.thickness = thickness;
  info.invThickness = 1.0 / thickness;
  info.scaleX = scale.scaleX;
  info.scaleY = scale.scaleY;
  info.toFixedX = scale.toFixedX;
  info.toFixedY = scale.toFixedY;
  info.endScale = 1.0 / (((scale.scaleY + scale.scaleX) * 1.414) * 0.5);
  info.effectRef = in->effect_ref;
  info.sampPB.src = input;

  const A_long rows = wrapping::sub(output->extent_hint.bottom, output->extent_hint.top);

  using Suites = DepthSuites<Pixel>;
  if (style == idValue(RemovalStyle::Displace) ||
      style == idValue(RemovalStyle::DisplaceHorizontal)) {
    info.subpixelSample =
        DepthSampler(context.suites.get<typename Suites::Sampling>().subpixel_sample);
  }

  // Released before the offset frame is checked in.
  AEGP_SuiteHandler local(in->pica_basicP);
  const auto& iterateSuite = local.get<typename Suites::Iterate>();
  return iterateSuite.iterate(in, 0, rows, nullptr, &output->extent_hint, &info, &wirePixel<Pixel>,
                              output);
}

}  // namespace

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
  return ScopedParam(in, index, time, timeStep, timeScale).def().u.fd.value * kFixedToDouble;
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

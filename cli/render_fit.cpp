/*
 * Refits the wire once for each frame and writes the outcome into the effect's controls, so
 * fitFrame has to run before the frame it is given is rendered. The search starts from the track's
 * points or from the fixed ones saved at construction. The last successful fit carries over from
 * call to call, which makes the order of frames matter.
 */
#include "cli/render_fit.h"

#include <chrono>

#include "cli/wire_fitting.h"
#include "host/fixed.h"
#include "params/param_ids.h"

namespace cli {

RenderFit::RenderFit(Effect& effect, const ControlValues& given, const std::optional<Track>& track,
                     Offset origin)
    : effect_(effect), given_(given), track_(track), origin_(origin) {
  // Read once here because fitFrame later writes its results into these same controls.
  const PF_ParamDef a = effect.host().param(idValue(ParamId::PointA));
  const PF_ParamDef b = effect.host().param(idValue(ParamId::PointB));
  still_ = {fixedToDouble(a.u.td.x_value), fixedToDouble(a.u.td.y_value),
            fixedToDouble(b.u.td.x_value), fixedToDouble(b.u.td.y_value)};
}

void RenderFit::fitFrame(long frame, const standin::World& layer, double scale) {
  const auto t0 = std::chrono::steady_clock::now();
  WirePoints rough = still_;
  if (track_) {
    const WirePoints w = track_->at(frame);
    rough = {w.ax - origin_.x, w.ay - origin_.y, w.bx - origin_.x, w.by - origin_.y};
  }
  const std::vector<SegmentFit> fits =
      fitWireChain(pictureOf(layer), {{rough.ax, rough.ay}, {rough.bx, rough.by}}, scale);
  // A miss leaves last_ alone, so an earlier fit is set again; the rough points are used only
  // until a first fit succeeds.
  if (!fits.empty() && fits.front().fit.found) {
    last_ = fits.front().controls;
  } else {
    lost_.insert(frame);
  }
  standin::Host& host = effect_.host();
  if (last_) {
    host.setPoint(idValue(ParamId::PointA), last_->pointA.x, last_->pointA.y);
    host.setPoint(idValue(ParamId::PointB), last_->pointB.x, last_->pointB.y);
    if (!given_.thickness) host.setFixed(idValue(ParamId::Thickness), last_->thickness);
    if (!given_.slope) host.setFixed(idValue(ParamId::Slope), last_->slope);
    if (!given_.mirrorBlend) host.setFixed(idValue(ParamId::MirrorBlend), last_->mirrorBlend);
  } else {
    host.setPoint(idValue(ParamId::PointA), rough.ax, rough.ay);
    host.setPoint(idValue(ParamId::PointB), rough.bx, rough.by);
  }
  seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace cli

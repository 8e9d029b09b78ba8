/*
 * Renders with one RenderFit for the whole run, or with a new one for each frame when the track
 * has a bent wire. In the second case fitFrame must come before render for each frame, since it
 * puts that frame's wires in place. The effect and the track are held by reference and must
 * outlive this object.
 */
#include "cli/wire_copies.h"

namespace cli {

WireCopies::WireCopies(Effect& effect, const ControlValues& given,
                       const std::optional<Track>& track,
                       const std::vector<std::vector<LayerPoint>>& wires, bool fit, Offset origin,
                       long first)
    : effect_(effect),
      given_(given),
      track_(track),
      fit_(fit),
      origin_(origin),
      perFrame_(track && track->bent()) {
  if (perFrame_) {
    copies_.emplace(effect, given, none_, track_->wiresAt(first), fit, origin);
  } else {
    copies_.emplace(effect, given, track, wires, fit, origin);
  }
}

void WireCopies::fitFrame(long frame, const standin::World& layer, double scale) {
  if (perFrame_) {
    // Replacing the RenderFit destroys its time and lost frames, so both are added to the totals
    // first.
    seconds_ += copies_->seconds();
    lost_.insert(copies_->lost().begin(), copies_->lost().end());
    copies_.emplace(effect_, given_, none_, track_->wiresAt(frame), fit_, origin_);
  }
  copies_->fitFrame(frame, layer, scale);
}

void WireCopies::render(const standin::FrameOptions& options, standin::World& output,
                        SequenceSource& source, const SequenceSource::Frames& held, long layerFrame,
                        const std::string& what) {
  copies_->render(options, output, source, held, layerFrame, what);
}

double WireCopies::seconds() const { return seconds_ + copies_->seconds(); }

std::set<long> WireCopies::lost() const {
  std::set<long> all = lost_;
  all.insert(copies_->lost().begin(), copies_->lost().end());
  return all;
}

}  // namespace cli

// The copies of the effect each frame is rendered with, whether the wires
// keep their points for the run or a track moves them.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/render_fit.h"

namespace cli {

// Wires given on the command line, or a track of straight ones, are worked
// out by one RenderFit for the run. A track with a bent wire gives every
// frame its own points, so each frame is worked out as `--wire` with that
// frame's points is: the same copies, bit for bit.
class WireCopies {
 public:
  // As RenderFit's; `first` is the first frame rendered, whose wires are
  // checked before any is.
  WireCopies(Effect& effect, const ControlValues& given, const std::optional<Track>& track,
             const std::vector<std::vector<LayerPoint>>& wires, bool fit, Offset origin,
             long first);

  void fitFrame(long frame, const standin::World& layer, double scale);
  void render(const standin::FrameOptions& options, standin::World& output, SequenceSource& source,
              const SequenceSource::Frames& held, long layerFrame, const std::string& what);

  double seconds() const;
  // Frames where a wire was not found.
  std::set<long> lost() const;

 private:
  Effect& effect_;
  ControlValues given_;
  const std::optional<Track>& track_;
  bool fit_;
  Offset origin_;
  bool perFrame_;
  std::optional<Track> none_;  // what a per-frame RenderFit is given for the track
  std::optional<RenderFit> copies_;
  double seconds_ = 0;   // of the per-frame ones before the current
  std::set<long> lost_;  // of the same
};

}  // namespace cli

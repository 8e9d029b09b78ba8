// The wires a render rebuilds: `--fit` fits them on every frame from their
// rough points before the frame is rendered, the controls the user gave
// left as given; several wires, or a wire of several segments, are rendered
// as a compositor stacks copies of the effect, each on the one before's
// result.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/effect/effect.h"
#include "cli/effect/sequence_source.h"
#include "cli/io/plate.h"
#include "cli/wires/track_file.h"
#include "fit/wire_fit.h"
#include "standin/world.h"

namespace cli {

class RenderFit {
 public:
  // The rough points: `wires` (--wire, display-window pixels) when given,
  // else the track's at each frame, else the effect's Point A and Point B as
  // set now (layer pixels). `origin` is the layer's top left in
  // display-window pixels. Throws a usage Failure for several segments
  // under Frame Offset, which reads other frames the copies would each change.
  RenderFit(Effect& effect, const ControlValues& given, const std::optional<Track>& track,
            const std::vector<std::vector<LayerPoint>>& wires, bool fit, Offset origin);

  // Works out the copies for `frame` from `layer`, the frame as the module
  // receives it (`scale` layer pixels to one of its pixels): fitted with
  // --fit (a segment with no wire near its points keeps its last fit, and
  // every segment the polarity of its first fit), else
  // the segments as given, joints overlapping by the band's half-width.
  void fitFrame(long frame, const standin::World& layer, double scale);

  // Renders the frame once a copy, each on the one before's result; one copy
  // is rendered as the effect alone.
  void render(const standin::FrameOptions& options, standin::World& output, SequenceSource& source,
              const SequenceSource::Frames& held, long layerFrame, const std::string& what);

  double seconds() const { return seconds_; }
  // Frames where a wire was not found.
  const std::set<long>& lost() const { return lost_; }

 private:
  struct Copy {
    fit::BandControls controls;
    bool fitted = false;  // Thickness, Slope and Mirror Blend from the fit
  };
  void set(const Copy& c);

  Effect& effect_;
  ControlValues given_;
  const std::optional<Track>& track_;
  std::vector<std::vector<LayerPoint>> wires_;  // layer pixels; empty: one from the points
  bool fit_;
  Offset origin_;
  WirePoints still_;                                    // the rough points without a track or wires
  std::vector<std::optional<fit::BandControls>> last_;  // each segment's last fit
  std::vector<std::optional<fit::Polarity>> polarity_;  // each segment's first fit's
  std::vector<Copy> copies_;
  std::set<long> lost_;
  double seconds_ = 0;
};

}  // namespace cli

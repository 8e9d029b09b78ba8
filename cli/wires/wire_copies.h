// The copies of the effect a frame's wires take: with --fit each segment is
// fitted on the frame from its rough points before it is rendered, the
// controls the user gave left as given; several wires, or a wire of several
// segments, are rendered as a compositor stacks copies of the effect, each
// on the one before's result.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/effect/effect.h"
#include "cli/effect/sequence_source.h"
#include "cli/wires/wire_source.h"
#include "fit/wire_fit.h"
#include "standin/world.h"

namespace cli {

class WireCopies {
 public:
  // `given`: the controls typed, which a fit leaves as they are.
  WireCopies(Effect& effect, const ControlValues& given, bool fit);

  // Works out the copies for `frame`'s `wires` (layer pixels) from `layer`,
  // the frame as the module receives it (`scale` layer pixels to one of its
  // pixels). Fitted: a segment with no wire near its points keeps its last
  // fit, and every segment the polarity of its first fit. As given: joints
  // overlap by as far as the turn there needs at `thickness`.
  void prepare(long frame, const Wires& wires, double thickness, const standin::World& layer,
               double scale);

  // Renders the frame once a copy, each on the one before's result; one copy
  // is rendered as the effect alone. The effect's other controls are the frame's.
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
  bool fit_;
  std::vector<std::optional<fit::BandControls>> last_;  // each segment's last fit
  std::vector<std::optional<fit::Polarity>> polarity_;  // each segment's first fit's
  std::vector<Copy> copies_;
  std::set<long> lost_;
  double seconds_ = 0;
};

}  // namespace cli

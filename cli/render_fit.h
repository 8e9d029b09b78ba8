// `render --fit`: the wire fitted on every frame from its rough points
// before the frame is rendered, the controls the user gave left as given.
#pragma once

#include <optional>
#include <set>
#include <vector>

#include "cli/effect.h"
#include "cli/plate.h"
#include "cli/track.h"
#include "fit/wire_fit.h"
#include "standin/world.h"

namespace cli {

class RenderFit {
 public:
  // The rough points: the track's at each frame, else the effect's Point A
  // and Point B as set now (layer pixels). `origin` is the layer's top left
  // in the track's display-window pixels.
  RenderFit(Effect& effect, const ControlValues& given, const std::optional<Track>& track,
            Offset origin);

  // Fits the wire in `layer`, the frame as the module receives it (`scale`
  // layer pixels to one of its pixels), and sets the effect's controls to
  // the fit's, but for those given on the command line. A frame with no
  // wire near its points keeps the last frame's fit.
  void fitFrame(long frame, const standin::World& layer, double scale);

  double seconds() const { return seconds_; }
  // Frames where no wire was found.
  const std::set<long>& lost() const { return lost_; }

 private:
  Effect& effect_;
  ControlValues given_;
  const std::optional<Track>& track_;
  Offset origin_;
  WirePoints still_;  // the rough points without a track
  std::optional<fit::BandControls> last_;
  std::set<long> lost_;
  double seconds_ = 0;
};

}  // namespace cli

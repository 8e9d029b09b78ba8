// The copies of the effect a frame's wires take: with --fit each segment is
// fitted on the frame from its rough points before it is rendered, the
// controls the user gave left as given; several wires, or a wire of several
// segments, are rendered as a compositor stacks copies of the effect, each
// on the one before's result. Where two segments of one wire overlap, each
// pixel is one copy's rebuild, not a rebuild or a taper mix of the earlier
// copy's: a pixel the earlier copy rebuilt fully (clear of its end tapers)
// keeps that value under the later copy's end tapers; under the later's
// band too, for Fade and Frame Offset (they build on what lies under them)
// and, for the displacing styles, wherever the earlier's samples for it lie
// clear of the later segment's wire (at a sharp corner they do not, and the
// later copy, sampling where the earlier removed its wire, keeps it).
// Different wires stack as they are.
#pragma once

#include <map>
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

// The output rectangle, in downsampled layer pixels and inside the layer,
// of every pixel the effect with the host's present controls can change at
// `settings` and of every pixel it samples for them: the band of Thickness
// around Point A to Point B (a joint's reach is in the points already), as
// far past it as Slope carries the displacing styles' samples, and a margin
// for the bilinear taps. Empty (all 0) when the band misses the layer; the
// whole layer when the controls give no finite band.
PF_LRect bandRegion(const standin::Host& host, const standin::RenderSettings& settings);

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

  // The copies given as they are, a list of segments a wire (layer pixels;
  // a Thickness of 0 leaves Thickness, Slope and Mirror Blend as the host
  // holds them): for a caller that fits, or sets each copy, itself.
  void place(const std::vector<std::vector<fit::BandControls>>& wires);

  // Renders the frame once a copy, each on the one before's result; one copy
  // is rendered as the effect alone. The effect's other controls are the
  // frame's. Smart: each copy is asked only for its band's region and placed
  // over the running result there, the rest of the frame kept as it was;
  // legacy: each copy renders the whole frame. The two give the same pixels.
  void render(const standin::FrameOptions& options, standin::World& output, SequenceSource& source,
              const SequenceSource::Frames& held, long layerFrame, const std::string& what);

  double seconds() const { return seconds_; }
  // The frames where each wire (by its place among the frame's wires, from
  // 0) was not found, or a segment of it.
  using Lost = std::map<std::size_t, std::set<long>>;
  const Lost& lost() const { return lost_; }
  // The wires of the last frame prepared.
  std::size_t wireCount() const { return wireCount_; }

 private:
  struct Copy {
    fit::BandControls controls;
    bool fitted = false;   // Thickness, Slope and Mirror Blend from the fit
    bool follows = false;  // the copy before is the same wire's segment before
  };
  void set(const Copy& c);

  Effect& effect_;
  ControlValues given_;
  bool fit_;
  std::vector<std::optional<fit::BandControls>> last_;  // each segment's last fit
  std::vector<std::optional<fit::Polarity>> polarity_;  // each segment's first fit's
  std::vector<Copy> copies_;
  standin::World scratch_;  // each copy's own output, reused
  standin::World running_;  // the whole-frame copies' running result, reused
  Lost lost_;
  std::size_t wireCount_ = 0;
  double seconds_ = 0;
};

}  // namespace cli

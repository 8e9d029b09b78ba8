// The wire analysis on the frames the command line reads: wires given as
// points in layer pixels, fitted segment by segment.
#pragma once

#include <optional>
#include <vector>

#include "cli/io/image_io.h"
#include "cli/wires/track_file.h"
#include "fit/joint.h"
#include "fit/probe.h"
#include "fit/wire_fit.h"
#include "standin/world.h"

namespace cli {

fit::Picture pictureOf(const Image& image);
// A layer as the host hands it: ARGB at the world's depth.
fit::Picture pictureOf(const standin::World& world);

// One straight piece of a wire, as one copy of the effect rebuilds it.
struct Segment {
  LayerPoint a;
  LayerPoint b;
};

// Consecutive distinct points of a wire, joined.
std::vector<Segment> segmentsOf(const std::vector<LayerPoint>& wire);

struct SegmentFit {
  Segment rough;               // on a curve: the segment's chord, as fitted
  fit::WireFit fit;            // found or not
  fit::BandControls controls;  // the rough points alone when nothing was found
  bool onCurve = false;        // one of the segments a smoothly bending wire is cut into
};

// Where the joint of two found segments of a wire lies on each one's fitted
// centre line: where the lines cross, the same point on both; within about 2
// degrees of parallel, where they cannot be told to cross, the foot of
// `rough` on each.
struct Joint {
  fit::Point onFirst;
  fit::Point onSecond;
};
Joint jointOf(const fit::WireFit& first, const fit::WireFit& second, fit::Point rough);

// The foot of q on the fit's centre line.
fit::Point footOn(const fit::WireFit& f, fit::Point q);

// Fits a wire near its rough points. Three or more points along a wire
// that bends smoothly (a sagging cable) fit one curve through them, cut into
// as many straight segments as its bend needs (fit::fitCurve); else, or
// where no such curve is there, each segment is fitted on its own. `scale`
// is layer pixels per picture pixel (a downsampled frame's factor).
// `polarity[i]`, where given, is the only polarity segment i is looked for
// in (a wire over a changing background keeps the one it was first found
// in; a curve, its first segment's). Where two fitted segments meet, their
// ends are moved to the joint (jointOf), not left where either one's
// contrast fades, and both bands reach past it so no gap shows. The bands'
// Thickness, Slope and Mirror Blend are chosen by the background beside
// each segment (a curve: beside the whole of it) by fit::chooseControls,
// among the settings that keep the controls in `given` (the user's, which
// win; Thickness in layer pixels) as they are.
std::vector<SegmentFit> fitWireChain(
    const fit::Picture& picture, const std::vector<LayerPoint>& wire, double scale = 1.0,
    const fit::GivenControls& given = {},
    const std::vector<std::optional<fit::Polarity>>& polarity = {});

}  // namespace cli

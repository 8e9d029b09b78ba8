// The wire analysis on the frames the command line reads: wires given as
// points in layer pixels, fitted segment by segment.
#pragma once

#include <vector>

#include "cli/image_io.h"
#include "cli/track.h"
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
  Segment rough;
  fit::WireFit fit;            // found or not
  fit::BandControls controls;  // the rough points alone when nothing was found
};

// Fits each segment of a wire near its rough points. `scale` is layer
// pixels per picture pixel (a downsampled frame's factor). Where two fitted
// segments meet, both bands reach past the joint so no gap shows.
std::vector<SegmentFit> fitWireChain(const fit::Picture& picture,
                                     const std::vector<LayerPoint>& wire, double scale = 1.0,
                                     const fit::ControlChoice& choice = {});

}  // namespace cli

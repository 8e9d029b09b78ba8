// Choosing Thickness, Slope and Mirror Blend by the background beside a
// wire: bands of the same width laid parallel to it on clean background,
// where that background is as rough as the band's own surroundings, are
// rebuilt as the effect would with each setting of a small grid, and the
// setting that rebuilds them best is kept.
#pragma once

#include <optional>
#include <vector>

#include "fit/wire_fit.h"

namespace fit {

// The effect's rebuild (Displace, away from the end tapers) of the point
// `p` of the picture for a band from `a` to `b` of half-width `thickness`,
// `slope` and `mirrorBlend` as the controls take them, in red, green and
// blue (1 the picture's white). A float picture: its two samples, each
// bilinear, mixed by the centre's nearness. An 8 or 16-bit one at the depth's
// arithmetic, `p` a pixel's position: the samples as the stand-in host's
// sampler returns them (bilinear in 16.16, rounded to whole levels) and the
// depth's mix, which truncates. False where a sample falls outside the
// picture. `p` outside the band is the picture's own.
bool rebuildAt(const Picture& picture, Point a, Point b, double thickness, double slope,
               double mirrorBlend, Point p, double out[3]);

// Margins of 0.5 to 2 px, Slopes of 100, 75 and 50 %, Mirror Blends of 25,
// 50 and 75 %: the settings the probe tries.
std::vector<ControlChoice> controlGrid();

// Controls the user gave, which the probe takes as they are instead of
// searching them: Thickness as the band's half-width in the picture's pixels.
struct GivenControls {
  std::optional<double> thickness;
  std::optional<double> slope;
  std::optional<double> mirrorBlend;
};

// The setting of `grid`, its given controls replaced by `given`, whose band,
// laid beside each of `pieces` (the found segments of one wire) on both
// sides at up to four distances, over the wire's own colour where its samples
// would read the wire, rebuilds the background there with the least error,
// each station's probes weighed by how near their roughness is to that of
// the rows just outside the wire there; `base` (its other fields kept, the
// given ones set) when no probe fits in the picture or none resembles the
// band; where the stations do not agree on the least error, the setting
// nearest `base` among those they cannot tell from it. The probe is rebuilt
// pixel by pixel and compared with the picture's own pixels, an 8 or 16-bit
// picture at its depth's arithmetic (rebuildAt): on a smooth background the
// mix's truncation and the sampler's rounding decide between settings.
ControlChoice chooseControls(const Picture& picture, const std::vector<WireFit>& pieces,
                             const GivenControls& given = {}, const ControlChoice& base = {},
                             const std::vector<ControlChoice>& grid = controlGrid());

}  // namespace fit

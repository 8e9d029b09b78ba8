// Whether a render may make an opaque plate's pixels transparent, so its
// output needs alpha.
#pragma once

#include <vector>

#include "cli/wires/track_file.h"
#include "host/effect_api.h"

namespace cli {

// True unless every pixel of the result of an opaque layer stays opaque:
// a frame read may be transparent (`transparentFrames`), Fade clears alpha,
// and the displacing styles sample transparent black past the layer's edge
// when their samples reach it: within Thickness (times Slope, past 1) of the
// centre line, between the ends (Displace Horizontal: as far again past
// them), and one pixel of the sampler's further. Points in layer pixels,
// Thickness in square pixels of the full resolution, as the module has them.
bool mayClearAlpha(A_long style, bool transparentFrames, const std::vector<WirePoints>& wires,
                   double thickness, double slope, int layerWidth, int layerHeight,
                   PF_RationalScale ds, PF_RationalScale pixelAspect);

}  // namespace cli

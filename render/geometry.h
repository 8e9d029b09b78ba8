// Pre-render geometry: pure functions on the host's rectangles and scales.
#pragma once

#include "host/effect_api.h"

namespace geometry {

inline bool isEmpty(const PF_LRect& r) { return !(r.left < r.right) || !(r.top < r.bottom); }

// Pixels the Thickness reaches into the input, per axis, rounded half up.
struct Growth {
  A_long x;
  A_long y;
};

// thickness in working units (full-resolution square pixels); the factors
// turn it into input pixels at the render's resolution.
Growth thicknessGrowth(double thickness, const PF_RationalScale& downsampleX,
                       const PF_RationalScale& downsampleY, const PF_RationalScale& pixelAspect,
                       bool horizontalOnly);

PF_LRect grow(const PF_LRect& r, Growth g);

// Each edge clamped into `bounds` separately; an empty `bounds` is the result itself.
PF_LRect clampInto(const PF_LRect& r, const PF_LRect& bounds);

}  // namespace geometry

// Points (10, 0) and (10, 20) of the full-resolution layer, as the wire's
// set-up sees them at each resolution and pixel aspect: shared by the pure
// builder's test and the render's, which must agree on every row.
#pragma once

#include "host/effect_api.h"

namespace wire_test {

struct GeometryCase {
  const char* name;
  PF_RationalScale down;
  PF_RationalScale aspect;
  double ax, length, scaleX, scaleY;  // working units; ay is 0 on every row
  // Each end taper spans one full-resolution pixel's diagonal, 1.414 times
  // the mean of the two scales: endScale is its inverse, worked out by hand.
  double endScale;
};

inline constexpr GeometryCase kGeometryCases[] = {
    {.name = "full resolution",
     .down = {1, 1},
     .aspect = {1, 1},
     .ax = 10,
     .length = 20,
     .scaleX = 1,
     .scaleY = 1,
     .endScale = 0.70721357850070721},  // 1 / 1.414
    {.name = "half resolution",
     .down = {1, 2},
     .aspect = {1, 1},
     .ax = 20,
     .length = 40,
     .scaleX = 2,
     .scaleY = 2,
     .endScale = 0.3536067892503536},  // 1 / 2.828
    {.name = "wide pixels",
     .down = {1, 1},
     .aspect = {2, 1},
     .ax = 20,
     .length = 20,
     .scaleX = 2,
     .scaleY = 1,
     .endScale = 0.47147571900047147},  // 1 / 2.121
    {.name = "half, wide pixels",
     .down = {1, 2},
     .aspect = {2, 1},
     .ax = 40,
     .length = 40,
     .scaleX = 4,
     .scaleY = 2,
     .endScale = 0.23573785950023574},  // 1 / 4.242
};

}  // namespace wire_test

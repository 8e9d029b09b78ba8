// The controls' names as the host shows them and as the tools spell them:
// the one list the module's parameter set-up and the command line take
// them from.
#pragma once

#include <array>

#include "params/param_ids.h"

struct ControlName {
  ParamId id;
  const char* name;    // as the host shows it; stored projects do not depend on it
  const char* option;  // the command line's option and the keys file's control
};

inline constexpr std::array<ControlName, 7> kControlNames{{
    {ParamId::PointA, "Point A", "point-a"},
    {ParamId::PointB, "Point B", "point-b"},
    {ParamId::RemovalStyle, "Removal Style", "style"},
    {ParamId::Thickness, "Thickness", "thickness"},
    {ParamId::Slope, "Slope", "slope"},
    {ParamId::MirrorBlend, "Mirror Blend", "mirror-blend"},
    {ParamId::FrameOffset, "Frame Offset", "frame-offset"},
}};

// In parameter order, one entry a control behind the input layer.
static_assert([] {
  for (std::size_t i = 0; i < kControlNames.size(); ++i)
    if (idValue(kControlNames[i].id) != static_cast<std::int32_t>(i) + 1) return false;
  return kControlNames.size() + 1 == kParamCount;
}());

constexpr const ControlName& controlName(ParamId id) {
  return kControlNames[static_cast<std::size_t>(idValue(id) - 1)];
}

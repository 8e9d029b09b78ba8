// Identity of the effect's controls and checkouts. Projects store the
// controls by these numbers: they never change.
#pragma once

#include <cstdint>

enum class ParamId : std::int32_t {
  Input = 0,  // the layer itself, added by the host
  PointA = 1,
  PointB = 2,
  RemovalStyle = 3,
  Thickness = 4,
  Slope = 5,
  MirrorBlend = 6,
  FrameOffset = 7,
};
inline constexpr std::int32_t kParamCount = 8;  // the input layer and seven controls

// One-based value of the Removal Style popup.
enum class RemovalStyle : std::int32_t {
  Fade = 1,
  FrameOffset = 2,
  Displace = 3,
  DisplaceHorizontal = 4,
};

// Smart-rendering checkout identifiers, declared in pre-render and checked
// out again under the same numbers in render.
enum class CheckoutId : std::int32_t {
  Input = 0,          // the input layer at the current time
  OffsetFrame = 666,  // the input layer at the Frame Offset time
};

// The host's number for an id: a parameter index, popup value or checkout id.
template <typename Id>
constexpr std::int32_t idValue(Id id) {
  return static_cast<std::int32_t>(id);
}

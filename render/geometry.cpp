/*
 * Turns the wire's thickness into whole input pixels and applies it to rectangles. Growing uses
 * wrapping arithmetic, while clamping keeps each edge within given bounds.
 */
#include "render/geometry.h"

#include <algorithm>
#include <cstdint>

#include "host/wrapping.h"

namespace geometry {

namespace {

A_long truncateGrowth(double pixels) {
  // Adding 0.5 before the truncation rounds positive values half up: 2.5 becomes 3 and 2.4 becomes
  // 2.
  const double g = pixels + 0.5;
  // Keeps the conversion defined for hostile scales; real growths are small.
  if (!(g > -2147483648.0 && g < 2147483648.0)) return 0;
  return static_cast<A_long>(g);
}

}  // namespace

Growth thicknessGrowth(double thickness, const PF_RationalScale& downsampleX,
                       const PF_RationalScale& downsampleY, const PF_RationalScale& pixelAspect,
                       bool horizontalOnly) {
  // At half resolution with square pixels the factor is 0.5, so a thickness of 3 gives 1.5 and
  // grows by 2 pixels.
  const double hx = ((static_cast<double>(pixelAspect.den) / static_cast<double>(pixelAspect.num)) *
                     static_cast<double>(downsampleX.num)) /
                    static_cast<double>(downsampleX.den);
  const double vy = static_cast<double>(downsampleY.num) / static_cast<double>(downsampleY.den);
  return {truncateGrowth(hx * thickness), horizontalOnly ? 0 : truncateGrowth(vy * thickness)};
}

PF_LRect grow(const PF_LRect& r, Growth g) {
  return {wrapping::sub(r.left, g.x), wrapping::sub(r.top, g.y), wrapping::add(r.right, g.x),
          wrapping::add(r.bottom, g.y)};
}

PF_LRect clampInto(const PF_LRect& r, const PF_LRect& bounds) {
  // std::clamp needs its lower bound not to exceed the upper one, which an inverted `bounds` would
  // break.
  if (isEmpty(bounds)) return bounds;
  return {std::clamp(r.left, bounds.left, bounds.right),
          std::clamp(r.top, bounds.top, bounds.bottom),
          std::clamp(r.right, bounds.left, bounds.right),
          std::clamp(r.bottom, bounds.top, bounds.bottom)};
}

}  // namespace geometry

#include "cli/sequence/alpha_reach.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "params/param_ids.h"

namespace cli {

bool mayClearAlpha(A_long style, bool transparentFrames, const std::vector<WirePoints>& wires,
                   double thickness, double slope, int layerWidth, int layerHeight,
                   PF_RationalScale ds, PF_RationalScale pixelAspect) {
  if (transparentFrames || style == idValue(RemovalStyle::Fade)) return true;
  if (style == idValue(RemovalStyle::FrameOffset)) return false;
  if (thickness <= 0.0) return false;
  // In the module's units: layer pixels, x stretched by the pixel aspect.
  const double aspect = double(pixelAspect.num) / double(std::max<A_u_long>(1, pixelAspect.den));
  // A pixel of the band lies within Thickness of the centre line, between
  // the ends; its own sample lies between it and the band's edge, its
  // mirrored sample the same distance across on the other side: both within
  // Thickness of the line (Thickness times Slope for a Slope past 1).
  // Displace Horizontal moves them along its row instead, which shifts them
  // along the wire by at most as much. A bilinear tap reaches one
  // downsampled pixel further.
  const double band = thickness * std::max(1.0, slope);
  const double tap =
      1.5 * double(ds.den) / double(std::max<A_long>(1, ds.num)) * std::max(1.0, aspect);
  const double across = band + tap;
  const double along = (style == idValue(RemovalStyle::DisplaceHorizontal) ? band : 0.0) + tap;
  const double right = double(layerWidth - 1) * aspect, bottom = double(layerHeight - 1);
  for (const WirePoints& w : wires) {
    const double ax = w.ax * aspect, bx = w.bx * aspect;
    const double dx = bx - ax, dy = w.by - w.ay;
    const double length = std::hypot(dx, dy);
    const double ux = length > 0 ? dx / length : 1.0, uy = length > 0 ? dy / length : 0.0;
    const double sx = -ux * along, sy = -uy * along;  // past A; past B is the opposite
    const double nx = -uy * across, ny = ux * across;
    for (const auto& [x, y] : {std::pair{ax + sx + nx, w.ay + sy + ny},
                               {ax + sx - nx, w.ay + sy - ny},
                               {bx - sx + nx, w.by - sy + ny},
                               {bx - sx - nx, w.by - sy - ny}}) {
      if (x < 0.0 || y < 0.0 || x > right || y > bottom) return true;
    }
  }
  return false;
}

}  // namespace cli

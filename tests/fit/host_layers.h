// Test pictures as the host hands them to the module and back: a float RGB
// picture as an opaque layer at any depth, and a world's colour as float RGB;
// and a fit's controls set on the host.
#pragma once

#include "params/param_ids.h"
#include "standin/host.h"
#include "standin/world.h"
#include "tests/fit/draw_wire.h"

namespace fit_test {

// An opaque layer of `in` at `depth`, each channel converted as the host converts.
inline standin::World layerOf(const Rgb& in, standin::Depth depth) {
  standin::World layer(depth, in.width, in.height);
  standin::withPixelType(depth, [&](auto pixel) {
    using P = decltype(pixel);
    for (int y = 0; y < in.height; ++y) {
      P* row = layer.row<P>(y);
      for (int x = 0; x < in.width; ++x) {
        const float* v = in.at(x, y);
        row[x] = standin::fromFloat<P>(PF_PixelFloat{1.0f, v[0], v[1], v[2]});
      }
    }
  });
  return layer;
}

// The colour of `w`, 1 the depth's white; alpha dropped.
inline Rgb rgbOf(const standin::World& w) {
  Rgb r(w.width(), w.height());
  standin::withPixelType(w.depth(), [&](auto pixel) {
    using P = decltype(pixel);
    for (int y = 0; y < w.height(); ++y) {
      const P* row = w.row<P>(y);
      for (int x = 0; x < w.width(); ++x) {
        const PF_PixelFloat f = standin::toFloat(row[x]);
        r.at(x, y)[0] = f.red;
        r.at(x, y)[1] = f.green;
        r.at(x, y)[2] = f.blue;
      }
    }
  });
  return r;
}

// The band's points, Thickness, Slope and Mirror Blend as the effect's controls.
inline void setBand(standin::Host& host, const fit::BandControls& c) {
  host.setPoint(idValue(ParamId::PointA), c.pointA.x, c.pointA.y);
  host.setPoint(idValue(ParamId::PointB), c.pointB.x, c.pointB.y);
  host.setFixed(idValue(ParamId::Thickness), c.thickness);
  host.setFixed(idValue(ParamId::Slope), c.slope);
  host.setFixed(idValue(ParamId::MirrorBlend), c.mirrorBlend);
}

}  // namespace fit_test

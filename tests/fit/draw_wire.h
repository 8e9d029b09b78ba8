// Pictures with wires of known geometry, for the wire analysis' tests and
// benchmarks: float RGB, wires drawn anti-aliased with flat ends, by the
// share of each pixel's area they cover.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "fit/wire_fit.h"

namespace fit_test {

struct Rgb {
  int width = 0;
  int height = 0;
  std::vector<float> px;  // 3 per pixel
  Rgb() = default;
  Rgb(int w, int h) : width(w), height(h), px(std::size_t(w) * std::size_t(h) * 3, 0.5f) {}
  float* at(int x, int y) {
    return &px[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3];
  }
  const float* at(int x, int y) const {
    return &px[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3];
  }
  fit::Picture picture() const { return fit::Picture::floats(px.data(), width, height, 3); }
};

// A deterministic, smooth texture with fine grain, from 0.2 to 0.8.
inline Rgb texture(int w, int h, double grain = 0.02) {
  Rgb p(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint32_t k = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u;
      k = (k ^ (k >> 13)) * 1274126177u;
      const double noise = (double(k & 0xFFFF) / 65535.0 - 0.5) * 2 * grain;
      const double v = 0.5 + 0.15 * std::sin(x * 0.071 + 0.4) * std::cos(y * 0.053) +
                       0.1 * std::sin((x + 2 * y) * 0.021) + noise;
      float* c = p.at(x, y);
      c[0] = float(v * 1.02);
      c[1] = float(v);
      c[2] = float(v * 0.95);
    }
  }
  return p;
}

struct Wire {
  fit::Point a;
  fit::Point b;
  double width = 2;
  float level = 0.05f;  // the wire's own value in every channel
  double softness = 0;  // px: the box across blurred by a Gaussian of this spread
};

// The share of the pixel at (x, y) the wire covers, from 8 x 8 sub-samples.
inline double coverage(const Wire& w, int x, int y) {
  const double dx = w.b.x - w.a.x, dy = w.b.y - w.a.y;
  const double len = std::hypot(dx, dy);
  const double ux = dx / len, uy = dy / len;
  int inside = 0;
  double soft = 0;
  for (int j = 0; j < 8; ++j) {
    for (int i = 0; i < 8; ++i) {
      const double qx = x - 0.5 + (i + 0.5) / 8 - w.a.x, qy = y - 0.5 + (j + 0.5) / 8 - w.a.y;
      const double along = qx * ux + qy * uy, across = qy * ux - qx * uy;
      if (w.softness > 0) {
        if (along >= 0 && along <= len) {
          const double k = 1 / (std::sqrt(2.0) * w.softness);
          soft +=
              0.5 * (std::erf((across + w.width / 2) * k) - std::erf((across - w.width / 2) * k));
        }
      } else {
        inside += along >= 0 && along <= len && std::abs(across) <= w.width / 2;
      }
    }
  }
  return w.softness > 0 ? soft / 64.0 : inside / 64.0;
}

inline void draw(Rgb& p, const Wire& w) {
  const double reach = w.width / 2 + 2 + 4 * w.softness;
  const int x0 = std::max(0, int(std::floor(std::min(w.a.x, w.b.x) - reach)));
  const int x1 = std::min(p.width - 1, int(std::ceil(std::max(w.a.x, w.b.x) + reach)));
  const int y0 = std::max(0, int(std::floor(std::min(w.a.y, w.b.y) - reach)));
  const int y1 = std::min(p.height - 1, int(std::ceil(std::max(w.a.y, w.b.y) + reach)));
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      const double c = coverage(w, x, y);
      if (c == 0) continue;
      float* v = p.at(x, y);
      for (int k = 0; k < 3; ++k) v[k] = float(v[k] * (1 - c) + w.level * c);
    }
  }
}

// Distance of q from the infinite line through the wire's ends.
inline double offLine(const Wire& w, fit::Point q) {
  const double dx = w.b.x - w.a.x, dy = w.b.y - w.a.y;
  return std::abs((q.x - w.a.x) * dy - (q.y - w.a.y) * dx) / std::hypot(dx, dy);
}

// Rough clicks as a user places them: `inset` pixels inside each end and
// `off` pixels beside the centre line, to opposite sides.
inline void roughClicks(const Wire& w, double inset, double off, fit::Point& a, fit::Point& b) {
  const double dx = w.b.x - w.a.x, dy = w.b.y - w.a.y;
  const double len = std::hypot(dx, dy);
  const double ux = dx / len, uy = dy / len;
  a = {w.a.x + ux * inset + uy * off, w.a.y + uy * inset - ux * off};
  b = {w.b.x - ux * inset - uy * off, w.b.y - uy * inset + ux * off};
}

}  // namespace fit_test

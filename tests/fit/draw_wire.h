// Pictures with wires of known geometry, for the wire analysis' tests and
// benchmarks: float RGB, wires drawn anti-aliased with flat ends, by the
// share of each pixel's area they cover.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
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

// Deterministic noise at a pixel, from -grain to grain.
inline double grainAt(int x, int y, double grain) {
  std::uint32_t k = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u;
  k = (k ^ (k >> 13)) * 1274126177u;
  return (double(k & 0xFFFF) / 65535.0 - 0.5) * 2 * grain;
}

// Mid-grey with that noise alone.
inline Rgb flat(int w, int h, double grain = 0.02) {
  Rgb p(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float* c = p.at(x, y);
      c[0] = c[1] = c[2] = float(0.5 + grainAt(x, y, grain));
    }
  }
  return p;
}

// A deterministic, smooth texture with fine grain, from 0.2 to 0.8.
inline Rgb texture(int w, int h, double grain = 0.02) {
  Rgb p(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double noise = grainAt(x, y, grain);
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

// The wire in its own red, green and blue (`colour`), or `level` in each.
inline void draw(Rgb& p, const Wire& w, const std::optional<std::array<float, 3>>& colour = {}) {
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
      for (int k = 0; k < 3; ++k)
        v[k] = float(v[k] * (1 - c) + (colour ? (*colour)[std::size_t(k)] : w.level) * c);
    }
  }
}

// A wire along `path` (a fine polyline: a sagging cable drawn a pixel a
// segment), `width` across, round at its ends, by the share of each pixel's
// area within width / 2 of the path, from 8 x 8 sub-samples.
inline void drawPath(Rgb& p, const std::vector<fit::Point>& path, double width,
                     const std::array<float, 3>& colour) {
  constexpr int kCell = 8;
  const int cw = p.width / kCell + 1, ch = p.height / kCell + 1;
  std::vector<std::vector<std::size_t>> cells(std::size_t(cw) * std::size_t(ch));
  const double reach = width / 2 + 1;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    const fit::Point a = path[i], b = path[i + 1];
    const int x0 = std::max(0, int((std::min(a.x, b.x) - reach) / kCell));
    const int x1 = std::min(cw - 1, int((std::max(a.x, b.x) + reach) / kCell));
    const int y0 = std::max(0, int((std::min(a.y, b.y) - reach) / kCell));
    const int y1 = std::min(ch - 1, int((std::max(a.y, b.y) + reach) / kCell));
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x)
        cells[std::size_t(y) * std::size_t(cw) + std::size_t(x)].push_back(i);
    }
  }
  const auto near = [&](double qx, double qy, const std::vector<std::size_t>& segs) {
    for (std::size_t i : segs) {
      const fit::Point a = path[i], b = path[i + 1];
      const double dx = b.x - a.x, dy = b.y - a.y;
      const double t =
          std::clamp(((qx - a.x) * dx + (qy - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
      if (std::hypot(qx - a.x - t * dx, qy - a.y - t * dy) <= width / 2) return true;
    }
    return false;
  };
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const auto& segs = cells[std::size_t(y / kCell) * std::size_t(cw) + std::size_t(x / kCell)];
      if (segs.empty()) continue;
      int inside = 0;
      for (int j = 0; j < 8; ++j) {
        for (int i = 0; i < 8; ++i)
          inside += near(x - 0.5 + (i + 0.5) / 8, y - 0.5 + (j + 0.5) / 8, segs);
      }
      if (inside == 0) continue;
      const double c = inside / 64.0;
      float* v = p.at(x, y);
      for (int k = 0; k < 3; ++k) v[k] = float(v[k] * (1 - c) + colour[std::size_t(k)] * c);
    }
  }
}

// A cable hanging from `a` to `b`, sagging by `sag` px below their chord at
// its middle (a parabola, as a cable of little sag hangs): a point a pixel
// along.
inline std::vector<fit::Point> sagging(fit::Point a, fit::Point b, double sag) {
  const double len = std::hypot(b.x - a.x, b.y - a.y);
  const double ux = (b.x - a.x) / len, uy = (b.y - a.y) / len;
  std::vector<fit::Point> out;
  const int n = std::max(2, int(std::ceil(len)));
  for (int k = 0; k <= n; ++k) {
    const double s = double(k) / n;
    const double down = 4 * sag * s * (1 - s);  // along the chord's normal (-uy, ux)
    out.push_back({a.x + ux * len * s - uy * down, a.y + uy * len * s + ux * down});
  }
  return out;
}

// Distance of q from a fine path.
inline double offPath(const std::vector<fit::Point>& path, fit::Point q) {
  double best = 1e30;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    const fit::Point a = path[i], b = path[i + 1];
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double t =
        std::clamp(((q.x - a.x) * dx + (q.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    best = std::min(best, std::hypot(q.x - a.x - t * dx, q.y - a.y - t * dy));
  }
  return best;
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

#include "fit/probe.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fit/sampler.h"

namespace fit {
namespace {

using detail::Sampler;

struct Frame {
  Point o, u, n;  // n: the side the effect's across is positive on
  Point at(double t, double s) const { return {o.x + t * u.x + s * n.x, o.y + t * u.y + s * n.y}; }
};

Frame frameOf(Point a, Point b) {
  const double len = std::hypot(b.x - a.x, b.y - a.y);
  const Point u{(b.x - a.x) / len, (b.y - a.y) / len};
  return {a, u, {u.y, -u.x}};
}

bool strictlyInside(const Picture& p, Point q) {
  return q.x >= 0 && q.y >= 0 && q.x <= p.width - 1 && q.y <= p.height - 1;
}

// The module's arithmetic, across `s` from the band's centre: where its own
// side's sample and the mirrored one lie, and the mirrored one's weight.
struct Taps {
  double own, mirrored, weight;
};
Taps tapsAt(double s, double thickness, double slope, double mirrorBlend) {
  const double side = s < 0 ? -1.0 : 1.0;
  const double push = (side * thickness - s) * slope;
  const double tent = 1.0 - side * s / thickness;
  return {s + push, -s - push, tent * mirrorBlend};
}

double median(std::vector<double> v) {
  if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
  const auto mid = v.begin() + std::ptrdiff_t(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

}  // namespace

bool rebuildAt(const Picture& picture, Point a, Point b, double thickness, double slope,
               double mirrorBlend, Point p, double out[3]) {
  const Sampler px(picture, {});
  const Frame f = frameOf(a, b);
  const double s = (p.x - f.o.x) * f.n.x + (p.y - f.o.y) * f.n.y;
  if (std::abs(s) >= thickness) return strictlyInside(picture, p) && px.colourAt(p.x, p.y, out);
  const Taps t = tapsAt(s, thickness, slope, mirrorBlend);
  const Point own{p.x + (t.own - s) * f.n.x, p.y + (t.own - s) * f.n.y};
  const Point mirrored{p.x + (t.mirrored - s) * f.n.x, p.y + (t.mirrored - s) * f.n.y};
  double o[3], m[3];
  if (!strictlyInside(picture, own) || !strictlyInside(picture, mirrored)) return false;
  px.colourAt(own.x, own.y, o);
  px.colourAt(mirrored.x, mirrored.y, m);
  for (int k = 0; k < 3; ++k) out[k] = o[k] + (m[k] - o[k]) * t.weight;
  return true;
}

std::vector<ControlChoice> controlGrid() {
  std::vector<ControlChoice> out;
  for (const double margin : {0.5, 0.75, 1.0, 1.25, 1.5, 2.0}) {
    for (const double slope : {1.0, 0.75, 0.5}) {
      for (const double blend : {0.25, 0.5, 0.75}) {
        ControlChoice c;
        c.thicknessMargin = margin;
        c.slope = slope;
        c.mirrorBlend = blend;
        out.push_back(c);
      }
    }
  }
  return out;
}

ControlChoice chooseControls(const Picture& picture, const std::vector<WireFit>& pieces,
                             const ControlChoice& base, const std::vector<ControlChoice>& grid) {
  if (grid.empty() || pieces.empty()) return base;
  const Sampler px(picture, {});
  std::vector<double> error(grid.size(), 0.0);
  long counted = 0;
  for (const WireFit& w : pieces) {
    const double length = std::hypot(w.b.x - w.a.x, w.b.y - w.a.y);
    if (!w.found || length < 2) continue;
    const Frame f = frameOf(w.a, w.b);
    double widest = 0;  // the grid's widest band
    std::vector<double> half(grid.size());
    for (std::size_t g = 0; g < grid.size(); ++g) {
      ControlChoice c = base;
      c.thicknessMargin = grid[g].thicknessMargin;
      c.slope = grid[g].slope;
      c.mirrorBlend = grid[g].mirrorBlend;
      half[g] = controlsFor(w, c).thickness;
      widest = std::max(widest, half[g]);
    }
    // The wire's own colour, from its centre line.
    std::vector<double> r, gr, bl;
    for (double t = 0; t <= length; t += std::max(1.0, length / 100)) {
      const Point q = f.at(t, 0);
      double v[3];
      if (!strictlyInside(picture, q) || !px.colourAt(q.x, q.y, v)) continue;
      r.push_back(v[0]);
      gr.push_back(v[1]);
      bl.push_back(v[2]);
    }
    const double wire[3] = {median(r), median(gr), median(bl)};
    if (std::isnan(wire[0])) continue;
    // Measured where the wire was: within its half-width and 2 px of the
    // probe's centre line.
    const double reach = w.width / 2 + 2;
    const double gap = widest + w.width / 2 + 2;  // the probe clear of the real wire
    const double step = std::max(1.0, length / 200);
    for (const double centre : {-gap, gap, -gap - 1.5, gap + 1.5}) {
      for (double t = 0.5 * step; t < length; t += step) {
        // A probe sample on the far side of the wire's centre reads the wire.
        const auto read = [&](double s, double v[3]) {
          const Point q = f.at(t, centre + s);
          if (!strictlyInside(picture, q) || !px.colourAt(q.x, q.y, v)) return false;
          const double cover = detail::modelProfile(s, w.width, w.softness);
          for (int k = 0; k < 3; ++k) v[k] += cover * (wire[k] - v[k]);
          return true;
        };
        for (double s = -reach; s <= reach + 1e-9; s += 0.5) {
          const Point q = f.at(t, centre + s);
          double truth[3];
          if (!strictlyInside(picture, q) || !px.colourAt(q.x, q.y, truth)) continue;
          std::vector<double> e(grid.size());
          bool ok = true;
          for (std::size_t g = 0; g < grid.size() && ok; ++g) {
            if (std::abs(s) >= half[g]) {
              // Outside this band the wire's own pixels stay.
              const double cover = detail::modelProfile(s, w.width, w.softness);
              double d = 0;
              for (int k = 0; k < 3; ++k) d += std::pow(cover * (wire[k] - truth[k]), 2);
              e[g] = d;
              continue;
            }
            const Taps tp = tapsAt(s, half[g], grid[g].slope, grid[g].mirrorBlend);
            double o[3], m[3];
            if (!read(tp.own, o) || !read(tp.mirrored, m)) {
              ok = false;
              break;
            }
            double d = 0;
            for (int k = 0; k < 3; ++k) {
              const double v = o[k] + (m[k] - o[k]) * tp.weight - truth[k];
              d += v * v;
            }
            e[g] = d;
          }
          if (!ok) continue;
          for (std::size_t g = 0; g < grid.size(); ++g) error[g] += e[g];
          ++counted;
        }
      }
    }
  }
  if (counted == 0) return base;
  const std::size_t best =
      std::size_t(std::min_element(error.begin(), error.end()) - error.begin());
  ControlChoice out = base;
  out.thicknessMargin = grid[best].thicknessMargin;
  out.slope = grid[best].slope;
  out.mirrorBlend = grid[best].mirrorBlend;
  return out;
}

}  // namespace fit

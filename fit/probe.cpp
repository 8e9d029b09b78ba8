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
  double total = 0;
  for (const WireFit& w : pieces) total += std::hypot(w.b.x - w.a.x, w.b.y - w.a.y);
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
    // probe's centre line. Every sample of a station lies on the line across
    // it, so that line is read once, finely, and the samples taken from it.
    const double reach = w.width / 2 + 2;
    const double gap = widest + w.width / 2 + 2;  // the probe clear of the real wire
    const double extent = widest + reach + 1;
    constexpr double kFine = 0.125;
    const int fine = int(std::ceil(2 * extent / kFine)) + 1;
    std::vector<double> clean(static_cast<std::size_t>(fine) * 3), withWire(clean.size());
    std::vector<char> ok(static_cast<std::size_t>(fine));
    // About 48 stations a wire, however many pieces it has, at least one a piece.
    const double step = std::max(1.0, std::min(length, total / 48));
    for (const double centre : {-gap, gap, -gap - 1.5, gap + 1.5}) {
      for (double t = 0.5 * step; t < length; t += step) {
        for (int k = 0; k < fine; ++k) {
          const double s = -extent + k * kFine;
          const Point q = f.at(t, centre + s);
          double* c = &clean[std::size_t(k) * 3];
          ok[std::size_t(k)] = strictlyInside(picture, q) && px.colourAt(q.x, q.y, c);
          if (!ok[std::size_t(k)]) continue;
          // As it reads with the wire there, on the probe's centre line.
          const double cover = detail::modelProfile(s, w.width, w.softness);
          for (std::size_t ch = 0; ch < 3; ++ch)
            withWire[std::size_t(k) * 3 + ch] = c[ch] + cover * (wire[ch] - c[ch]);
        }
        const auto at = [&](double s, double v[3]) {
          const double x = (s + extent) / kFine;
          const int k = int(std::floor(x));
          if (k < 0 || k + 1 >= fine || !ok[std::size_t(k)] || !ok[std::size_t(k) + 1])
            return false;
          const double u = x - k;
          for (std::size_t ch = 0; ch < 3; ++ch)
            v[ch] = withWire[std::size_t(k) * 3 + ch] * (1 - u) +
                    withWire[std::size_t(k + 1) * 3 + ch] * u;
          return true;
        };
        for (double s = -reach; s <= reach + 1e-9; s += 0.5) {
          const std::size_t k = std::size_t(std::lround((s + extent) / kFine));
          if (!ok[k]) continue;
          const double* truth = &clean[k * 3];
          const double cover = detail::modelProfile(s, w.width, w.softness);
          std::vector<double> e(grid.size());
          bool fits = true;
          for (std::size_t g = 0; g < grid.size() && fits; ++g) {
            double d = 0;
            if (std::abs(s) >= half[g]) {
              // Outside this band the wire's own pixels stay.
              for (int ch = 0; ch < 3; ++ch) d += std::pow(cover * (wire[ch] - truth[ch]), 2);
            } else {
              const Taps tp = tapsAt(s, half[g], grid[g].slope, grid[g].mirrorBlend);
              double o[3], m[3];
              fits = at(tp.own, o) && at(tp.mirrored, m);
              for (int ch = 0; ch < 3 && fits; ++ch) {
                const double v = o[ch] + (m[ch] - o[ch]) * tp.weight - truth[ch];
                d += v * v;
              }
            }
            e[g] = d;
          }
          if (!fits) continue;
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

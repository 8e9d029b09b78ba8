#include "fit/probe.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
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

// The colour at `q` of the picture `px` reads, bilinear; false outside
// [0, width - 1] x [0, height - 1]. Short of the last column and row the
// edge rules change nothing and are not tested.
bool colourWithin(const Picture& p, const Sampler& px, Point q, double out[3]) {
  if (px.inside(q, q)) {
    px.colourInside(q.x, q.y, out);
    return true;
  }
  return strictlyInside(p, q) && px.colourAt(q.x, q.y, out);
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

// Red, green and blue of a pixel of an 8 or 16-bit picture, in whole levels.
struct Levels {
  std::int64_t c[3] = {0, 0, 0};
};

Levels levelsAt(const Picture& p, int x, int y) {
  const auto* q = static_cast<const unsigned char*>(p.pixels) + std::size_t(y) * p.rowBytes +
                  std::size_t(x) * std::size_t(p.pixelBytes);
  const auto channel = [&](int c) -> std::int64_t {
    if (p.sample == Sample::U8) return q[c];
    std::uint16_t v;
    std::memcpy(&v, q + 2 * c, 2);
    return v;
  };
  return {{channel(p.red), channel(p.green), channel(p.blue)}};
}

// The stand-in host's sampler's arithmetic at an integer depth: bilinear in
// 16.16 with whole-unit weights `fx` and `fy` (0 to 65535), rounded to the
// nearest level. A tap of weight zero adds nothing, whatever it holds.
Levels bilinear(const Levels& p00, const Levels& p10, const Levels& p01, const Levels& p11,
                std::int64_t fx, std::int64_t fy) {
  Levels out;
  for (int k = 0; k < 3; ++k) {
    const std::int64_t top = p00.c[k] * (65536 - fx) + p10.c[k] * fx;
    const std::int64_t bottom = p01.c[k] * (65536 - fx) + p11.c[k] * fx;
    out.c[k] = (top * (65536 - fy) + bottom * fy + (std::int64_t{1} << 31)) >> 32;
  }
  return out;
}

// The stand-in host's sampler at an integer depth at (sx, sy) in 16.16;
// taps of weight zero are not read. `pixel(x, y)` gives the pixels it
// reads, all inside the picture.
template <typename PixelAt>
Levels sampled(const PixelAt& pixel, std::int32_t sx, std::int32_t sy) {
  const std::int32_t ix = sx >> 16, iy = sy >> 16;
  const std::int64_t fx = sx & 0xFFFF, fy = sy & 0xFFFF;
  const Levels p00 = pixel(ix, iy);
  if (fx == 0 && fy == 0) return p00;
  const Levels p10 = fx != 0 ? pixel(ix + 1, iy) : Levels{};
  const Levels p01 = fy != 0 ? pixel(ix, iy + 1) : Levels{};
  const Levels p11 = fx != 0 && fy != 0 ? pixel(ix + 1, iy + 1) : Levels{};
  return bilinear(p00, p10, p01, p11, fx, fy);
}

// The module's mix at an integer depth: the difference as an integer, the
// product and the sum each rounded to single precision, then truncated.
std::int64_t mixLevels(std::int64_t a, std::int64_t b, float t) {
  const float product = static_cast<float>(b - a) * t;
  const float sum = product + static_cast<float>(a);
  return static_cast<std::int64_t>(sum);
}

// A sample point as the module hands it to the sampler at full resolution,
// truncated, saturating where it does not fit (then outside any picture).
std::int32_t toFixed(double v) {
  return static_cast<std::int32_t>(std::clamp(v * 65536.0, -2147483648.0, 2147483647.0));
}

bool sampleInside(const Picture& p, std::int32_t sx, std::int32_t sy) {
  return sx >= 0 && sy >= 0 && (sx >> 16) + (sx & 0xFFFF ? 1 : 0) < p.width &&
         (sy >> 16) + (sy & 0xFFFF ? 1 : 0) < p.height;
}

// The pixels a station's samples may read: a box about its line across.
struct Box {
  int x0 = 0, y0 = 0, width = 0, height = 0;
  std::size_t index(int x, int y) const {
    return std::size_t(y - y0) * std::size_t(width) + std::size_t(x - x0);
  }
  // Whether the box holds the four pixels from (ix, iy) on.
  bool holds(int ix, int iy) const {
    return ix >= x0 && iy >= y0 && ix + 1 < x0 + width && iy + 1 < y0 + height;
  }
  // The same of the box and the picture both, `within` the picture's part of the box.
  bool holdsFour(int ix, int iy) const {
    return ix >= within[0] && iy >= within[1] && ix + 1 < within[2] && iy + 1 < within[3];
  }
  int within[4] = {0, 0, 0, 0};  // left, top, right, bottom (exclusive)
};

// Four pixels of a box, from (x, y) on: (x, y), (x + 1, y), (x, y + 1), (x + 1, y + 1).
template <typename Colour>
struct Four {
  const Colour *p00, *p10, *p01, *p11;
};

// How a probe is rebuilt at a depth. `Colour`: a pixel's red, green and blue;
// read(): the picture's own pixel at (x, y); drawn(): a pixel with the
// probe's wire drawn in over `cover` of it; samples(): the effect's two
// samples of a pixel, at `a` and `b`, from the pixels `wired` gives (or,
// where the picture holds all four, `four` gives), false where either falls
// outside the picture or the box; tent() and mix(): the effect's weight
// across and its mix.

// At an integer depth, as the module rebuilds: the wire drawn in rounded to
// whole levels, the stand-in host's sampler, the depth's mix, which truncates.
struct LevelDepth {
  using Colour = Levels;
  using Weight = float;
  const Picture& picture;
  double wire[3];  // in levels

  Levels read(int x, int y) const { return levelsAt(picture, x, y); }
  Levels drawn(Levels v, double cover) const {
    for (int k = 0; k < 3; ++k)
      v.c[k] = std::int64_t(std::floor(double(v.c[k]) + cover * (wire[k] - double(v.c[k])) + 0.5));
    return v;
  }
  template <typename Wired, typename FourAt>
  bool samples(const Wired& wired, const FourAt& four, const Box& box, Point a, Point b,
               Levels& atA, Levels& atB) const {
    const std::int32_t ax = toFixed(a.x), ay = toFixed(a.y), bx = toFixed(b.x), by = toFixed(b.y);
    if (box.holdsFour(ax >> 16, ay >> 16) && box.holdsFour(bx >> 16, by >> 16)) {
      // Inside the picture the taps of weight zero are read too: they add nothing.
      const Four<Levels> p = four(ax >> 16, ay >> 16), q = four(bx >> 16, by >> 16);
      atA = bilinear(*p.p00, *p.p10, *p.p01, *p.p11, ax & 0xFFFF, ay & 0xFFFF);
      atB = bilinear(*q.p00, *q.p10, *q.p01, *q.p11, bx & 0xFFFF, by & 0xFFFF);
      return true;
    }
    if (!sampleInside(picture, ax, ay) || !sampleInside(picture, bx, by) ||
        !box.holds(ax >> 16, ay >> 16) || !box.holds(bx >> 16, by >> 16))
      return false;
    atA = sampled(wired, ax, ay);
    atB = sampled(wired, bx, by);
    return true;
  }
  static double tent(double across, double side, double half) {
    return 1.0 - (side * (1.0 / half)) * across;
  }
  static std::int64_t mix(std::int64_t a, std::int64_t b, float t) { return mixLevels(a, b, t); }
};

// Red, green and blue of a float pixel, 1 the picture's white.
struct Rgb {
  double c[3] = {0, 0, 0};
};

// In float as at an integer depth, bilinear and unrounded: a wire's edge
// covers each pixel it crosses by its area, which a profile read finely
// across the line misses for a wire at an angle to the grid (there the
// margin that clears the last of the edge was cut too close, 4 dB short on
// a smooth clock face).
struct FloatDepth {
  using Colour = Rgb;
  using Weight = double;
  const Picture& picture;
  const Sampler& px;
  const double* wire;  // red, green and blue

  Rgb read(int x, int y) const {
    Rgb v;
    px.colourAt(x, y, v.c);
    return v;
  }
  Rgb drawn(Rgb v, double cover) const {
    for (int k = 0; k < 3; ++k) v.c[k] += cover * (wire[k] - v.c[k]);
    return v;
  }
  template <typename Wired, typename FourAt>
  bool samples(const Wired& wired, const FourAt& four, const Box& box, Point a, Point b, Rgb& atA,
               Rgb& atB) const {
    return sample(wired, four, box, a.x, a.y, atA) && sample(wired, four, box, b.x, b.y, atB);
  }
  // The last column and row stand for the half pixel beyond them.
  template <typename Wired, typename FourAt>
  bool sample(const Wired& wired, const FourAt& four, const Box& box, double sx, double sy,
              Rgb& out) const {
    const Picture& p = picture;
    if (sx < 0 || sy < 0 || sx > p.width - 1 || sy > p.height - 1) return false;
    const int ix = int(sx), iy = int(sy);  // at least 0: truncation is the floor
    if (!box.holds(ix, iy)) return false;
    const double fx = sx - ix, fy = sy - iy;
    const int jx = std::min(ix + 1, p.width - 1), jy = std::min(iy + 1, p.height - 1);
    const Four<Rgb> q = jx > ix && jy > iy ? four(ix, iy)
                                           : Four<Rgb>{&wired(ix, iy), &wired(jx, iy),
                                                       &wired(ix, jy), &wired(jx, jy)};
    for (int k = 0; k < 3; ++k)
      out.c[k] = (q.p00->c[k] * (1 - fx) + q.p10->c[k] * fx) * (1 - fy) +
                 (q.p01->c[k] * (1 - fx) + q.p11->c[k] * fx) * fy;
    return true;
  }
  static double tent(double across, double side, double half) { return 1.0 - side * across / half; }
  static double mix(double a, double b, double t) { return a + (b - a) * t; }
};

// Where a point of a pixel lies across a line of normal `n`, from the
// pixel's centre: the sum of two uniform spreads, |n.x| and |n.y| wide; the
// share of the pixel below `x`.
double pixelBelow(double x, double a, double b) {
  if (a < b) std::swap(a, b);
  if (b < 1e-6) return std::clamp(x / a + 0.5, 0.0, 1.0);
  const double outer = (a + b) / 2, inner = (a - b) / 2;
  if (x <= -outer) return 0;
  if (x >= outer) return 1;
  if (x <= -inner) return (x + outer) * (x + outer) / (2 * a * b);
  if (x < inner) return b / (2 * a) + (x + inner) / a;
  return 1 - (outer - x) * (outer - x) / (2 * a * b);
}

// The share of a pixel a wire across `s` from its centre line covers, as it
// is drawn (a box of the wire's width over the pixel's square, blurred by a
// Gaussian of `softness` px): the pixel's own value, not read back.
double pixelCover(double s, double width, double softness, Point n) {
  const double a = std::abs(n.x), b = std::abs(n.y);
  if (softness <= 0) return pixelBelow(width / 2 - s, a, b) - pixelBelow(-width / 2 - s, a, b);
  const double k = 1 / std::sqrt(2 * (softness * softness + (a * a + b * b) / 12));
  return 0.5 * (std::erf((s + width / 2) * k) - std::erf((s - width / 2) * k));
}

// The across of the whole pixel step nearest to `least` across that is at
// least as far from the wire, on its side.
double awayBy(const Frame& f, double least) {
  const double side = least < 0 ? -1.0 : 1.0;
  for (double c = least;; c += 0.25 * side) {
    const double across = std::round(c * f.n.x) * f.n.x + std::round(c * f.n.y) * f.n.y;
    if (across * side >= least * side) return across;
  }
}

// How much a probe's background of mean squared step `probe` resembles the
// band's surroundings of `band`: 1 alike, 0.14 at twice or half as rough,
// below kLeast past 2.6 times. Steps below about a level of 8 bits count as that.
double resemblance(double band, double probe) {
  constexpr double kFloor = 3.0 / (255.0 * 255.0), kSpread = 0.5 * 0.69314718;  // ln 2 / 2
  const double r = std::log((probe + kFloor) / (band + kFloor)) / kSpread;
  return std::exp(-0.5 * r * r);
}
constexpr double kLeast = 0.02;  // a probe resembling the band less is not rebuilt
// Probes resembling the band this much need none further out on their side.
constexpr double kAlike = 0.5;

// The grid with the given controls in place of its own, each setting once.
std::vector<ControlChoice> consistentWith(const std::vector<ControlChoice>& grid,
                                          const GivenControls& given) {
  std::vector<ControlChoice> out;
  for (ControlChoice c : grid) {
    if (given.thickness) c.thicknessMargin = grid.front().thicknessMargin;  // not searched
    if (given.slope) c.slope = *given.slope;
    if (given.mirrorBlend) c.mirrorBlend = *given.mirrorBlend;
    const bool seen = std::any_of(out.begin(), out.end(), [&](const ControlChoice& o) {
      return o.thicknessMargin == c.thicknessMargin && o.slope == c.slope &&
             o.mirrorBlend == c.mirrorBlend;
    });
    if (!seen) out.push_back(c);
  }
  return out;
}

// One wire's probes and the error each setting leaves over them.
class Probe {
 public:
  // `px` reads `picture`'s luma.
  Probe(const Picture& picture, const Sampler& px, const WireFit& w,
        const std::vector<ControlChoice>& grid, const std::vector<double>& half,
        const double wire[3], std::vector<double>& error, long& counted)
      : picture_(picture),
        px_(px),
        f_(frameOf(w.a, w.b)),
        w_(w),
        grid_(grid),
        error_(error),
        counted_(counted) {
    for (int k = 0; k < 3; ++k) wire_[k] = wire[k];
    widest_ = *std::max_element(half.begin(), half.end());
    reach_ = w.width / 2 + 2;
    extent_ = widest_ + reach_ + 1;
    // The settings by band, in the grid's order.
    std::vector<std::size_t> of(grid.size());
    for (std::size_t g = 0; g < grid.size(); ++g) {
      const auto same = [&](const Band& band) {
        return band.half == half[g] && band.slope == grid[g].slope;
      };
      // Most often the last band's, as the grid lays out its settings.
      std::size_t i = !bands_.empty() && same(bands_.back()) ? bands_.size() - 1 : 0;
      while (i < bands_.size() && !same(bands_[i])) ++i;
      if (i == bands_.size()) bands_.push_back({half[g], grid[g].slope, 0, 0});
      of[g] = i;
      ++bands_[i].count;
    }
    for (std::size_t i = 1; i < bands_.size(); ++i)
      bands_[i].first = bands_[i - 1].first + bands_[i - 1].count;
    settings_.resize(grid.size());
    std::vector<std::size_t> filled(bands_.size(), 0);
    for (std::size_t g = 0; g < grid.size(); ++g)
      settings_[bands_[of[g]].first + filled[of[g]]++] = g;
  }

  double gap() const { return widest_ + w_.width / 2 + 2; }  // the probe clear of the real wire

  // The probe's station `t` along the wire, its centre line `centre` across,
  // its errors counted `weight` times.
  void station(double centre, double t, double weight) {
    weight_ = weight;
    if (picture_.sample == Sample::F32) {
      walk(centre, t, FloatDepth{picture_, px_, wire_}, fbox_);
    } else {
      const double white = picture_.white;
      const LevelDepth depth{picture_, {wire_[0] * white, wire_[1] * white, wire_[2] * white}};
      walk(centre, t, depth, box_);
    }
  }

  // How rough the background beside the band is at station `t`: the rows
  // just outside the wire and its blur, out to where the band's samples
  // reach at Slope 100 %, both sides. Read bilinearly, so from clear of every
  // pixel the wire's edge touches (half a pixel across beyond its edge, and
  // the pixel step the read reaches): on a smooth background the edge's
  // anti-aliasing would read as roughness no probe has, and few would count.
  double bandRoughness(double t) const {
    const double step = std::abs(f_.n.x) + std::abs(f_.n.y);  // a pixel step across, 1 to 1.41
    const double inner = w_.width / 2 + 2 * w_.softness + std::max(1.0, 1.5 * step);
    return roughness(t, -inner - kRing, -inner, -1) + roughness(t, inner, inner + kRing, 1);
  }
  // The same of the probe's background about `centre`: all it reads and rebuilds.
  double probeRoughness(double centre, double t) const {
    const double half = w_.width / 2 + 2 * w_.softness + 1 + kRing;
    return 2 * roughness(t, centre - half, centre + half, 1);
  }

 private:
  static constexpr double kRing = 3;  // px beyond the wire the band's samples fall, margins to 2 px

  // The mean squared colour step to the next pixel along and across (by
  // `away`, +1 or -1), over the line across station `t` from `from` to `to`,
  // 1 px apart; NaN where none is inside the picture. 1 the picture's white.
  // Each point's step across is to the line's next point, read once.
  double roughness(double t, double from, double to, double away) const {
    const int count = int(std::floor(to - from + 1e-9)) + 1;
    const int first = away < 0 ? -1 : 0, last = away < 0 ? count - 1 : count;
    double sum = 0, previous[3] = {0, 0, 0};
    int n = 0;
    bool previousInside = false;
    for (int j = first; j <= last; ++j) {
      const Point q = f_.at(t, from + j);
      double c[3];
      const bool inside = colourWithin(picture_, px_, q, c);
      if (inside && previousInside) {
        // The point measured and its neighbour across, away from `from`'s side or towards it.
        const int k = away < 0 ? j : j - 1;
        const double* own = away < 0 ? c : previous;
        const double* across = away < 0 ? previous : c;
        const Point qa = f_.at(t + 1, from + k);
        double a[3];
        if (colourWithin(picture_, px_, qa, a)) {
          for (int ch = 0; ch < 3; ++ch)
            sum += (a[ch] - own[ch]) * (a[ch] - own[ch]) +
                   (across[ch] - own[ch]) * (across[ch] - own[ch]);
          ++n;
        }
      }
      if (inside) std::copy(c, c + 3, previous);
      previousInside = inside;
    }
    return n == 0 ? std::numeric_limits<double>::quiet_NaN() : sum / n;
  }

  // A station's probe, rebuilt pixel by pixel at the picture's depth
  // (`depth`, into `box`): the pixels on the line across the station within
  // the wire's half-width and 2 px of the probe's centre, rebuilt from the
  // pixels the probe's wire would leave (the picture's own with the wire
  // drawn in) and compared with the picture's own.
  template <typename Depth>
  void walk(double centre, double t, const Depth& depth, std::vector<typename Depth::Colour>& box) {
    using Colour = typename Depth::Colour;
    // The pixels the samples may read: a box about the line across.
    const Point e0 = f_.at(t, centre - extent_), e1 = f_.at(t, centre + extent_);
    Box b;
    b.x0 = int(std::floor(std::min(e0.x, e1.x))) - 2;
    b.y0 = int(std::floor(std::min(e0.y, e1.y))) - 2;
    b.width = int(std::ceil(std::max(e0.x, e1.x))) + 3 - b.x0;
    b.height = int(std::ceil(std::max(e0.y, e1.y))) + 3 - b.y0;
    b.within[0] = std::max(b.x0, 0);
    b.within[1] = std::max(b.y0, 0);
    b.within[2] = std::min(b.x0 + b.width, picture_.width);
    b.within[3] = std::min(b.y0 + b.height, picture_.height);
    box.resize(std::size_t(b.width) * std::size_t(b.height));
    have_.assign(box.size(), 0);
    haveFour_.assign(box.size(), 0);
    // Each pixel with the wire drawn in once, when first read.
    const auto wired = [&](int x, int y) -> const Colour& {
      const std::size_t i = b.index(x, y);
      if (have_[i]) return box[i];
      have_[i] = 1;
      const double s = (x - f_.o.x) * f_.n.x + (y - f_.o.y) * f_.n.y - centre;
      box[i] = depth.drawn(depth.read(x, y), pixelCover(s, w_.width, w_.softness, f_.n));
      return box[i];
    };
    // The four pixels from (x, y) on, where holdsFour: each four looked up once.
    const auto four = [&](int x, int y) {
      const std::size_t i = b.index(x, y), below = i + std::size_t(b.width);
      if (!haveFour_[i]) {
        wired(x, y);
        wired(x + 1, y);
        wired(x, y + 1);
        wired(x + 1, y + 1);
        haveFour_[i] = 1;
      }
      return Four<Colour>{&box[i], &box[i + 1], &box[below], &box[below + 1]};
    };
    const auto distance = [](const Colour& v, const Colour& truth) {
      double d = 0;
      for (int k = 0; k < 3; ++k) {
        const double step = double(v.c[k] - truth.c[k]);
        d += step * step;
      }
      return d;
    };
    int lastX = std::numeric_limits<int>::min(), lastY = lastX;
    std::vector<double>& e = scratch_;
    e.resize(grid_.size());
    for (double s = -reach_; s <= reach_ + 1e-9; s += 0.5) {
      const Point q = f_.at(t, centre + s);
      const int x = int(std::lround(q.x)), y = int(std::lround(q.y));
      if (x == lastX && y == lastY) continue;
      lastX = x;
      lastY = y;
      if (x < 0 || y < 0 || x >= picture_.width || y >= picture_.height) continue;
      // The pixel's own place across the probe, as the module measures it.
      const double across = (x - f_.o.x) * f_.n.x + (y - f_.o.y) * f_.n.y - centre;
      if (std::abs(across) > reach_) continue;
      const Colour truth = depth.read(x, y);
      const double side = across < 0 ? -1.0 : 1.0;
      bool fits = true, haveKept = false;
      double kept = 0;
      for (const Band& band : bands_) {
        const std::size_t* g = &settings_[band.first];
        if (std::abs(across) >= band.half) {
          // Outside this band the wire's own pixels stay.
          if (!haveKept) kept = distance(wired(x, y), truth);
          haveKept = true;
          for (std::size_t j = 0; j < band.count; ++j) e[g[j]] = kept;
          continue;
        }
        const double tent = Depth::tent(across, side, band.half);
        const double push = (side * band.half - across) * band.slope;
        const double mirrorPush = -2.0 * across - push;
        Colour own, mirrored;
        fits = depth.samples(wired, four, b, {x + f_.n.x * push, y + f_.n.y * push},
                             {x + f_.n.x * mirrorPush, y + f_.n.y * mirrorPush}, own, mirrored);
        if (!fits) break;
        for (std::size_t j = 0; j < band.count; ++j) {
          const auto weight = typename Depth::Weight(tent * grid_[g[j]].mirrorBlend);
          Colour mixed;
          for (int k = 0; k < 3; ++k) mixed.c[k] = Depth::mix(own.c[k], mirrored.c[k], weight);
          e[g[j]] = distance(mixed, truth);
        }
      }
      if (!fits) continue;
      for (std::size_t g = 0; g < grid_.size(); ++g) error_[g] += weight_ * e[g];
      ++counted_;
    }
  }

  const Picture& picture_;
  const Sampler& px_;
  Frame f_;
  const WireFit& w_;
  const std::vector<ControlChoice>& grid_;
  // A band's half-width and Slope, shared by the settings of the grid at
  // settings_[first, first + count): its samples are read once for all.
  struct Band {
    double half, slope;
    std::size_t first, count;
  };
  std::vector<Band> bands_;
  std::vector<std::size_t> settings_;
  double wire_[3];
  double widest_, reach_, extent_;
  double weight_ = 1;
  std::vector<double>& error_;
  long& counted_;
  // Reused from station to station.
  std::vector<double> scratch_;
  std::vector<char> have_, haveFour_;
  std::vector<Levels> box_;
  std::vector<Rgb> fbox_;
};

// The setting of `grid` kept from the errors of `stations` (a row of the
// grid's errors each): of those whose total is within half a standard error
// of the least (the scatter of their stations' differences from it), the
// nearest to `fallback`, then the least. One station whose probes read
// something the band does not (a speck, the wire's end) can outweigh all
// the others between two settings; where the stations do not agree on the
// difference, the setting kept without evidence stands.
std::size_t nearestOfTheLeast(const std::vector<ControlChoice>& grid,
                              const std::vector<double>& stations, const ControlChoice& fallback) {
  constexpr double kStandardErrors = 0.5;
  const std::size_t settings = grid.size(), n = stations.size() / settings;
  std::vector<double> total(settings, 0.0);
  for (std::size_t s = 0; s < n; ++s)
    for (std::size_t g = 0; g < settings; ++g) total[g] += stations[s * settings + g];
  const std::size_t least =
      std::size_t(std::min_element(total.begin(), total.end()) - total.begin());
  if (n < 2) return least;
  const auto away = [&](std::size_t g) {
    return std::abs(grid[g].thicknessMargin - fallback.thicknessMargin) +
           std::abs(grid[g].slope - fallback.slope) +
           std::abs(grid[g].mirrorBlend - fallback.mirrorBlend);
  };
  std::size_t chosen = least;
  for (std::size_t g = 0; g < settings; ++g) {
    const double mean = (total[g] - total[least]) / double(n);
    double scatter = 0;
    for (std::size_t s = 0; s < n; ++s) {
      const double d = stations[s * settings + g] - stations[s * settings + least] - mean;
      scatter += d * d;
    }
    // The standard error of the sum of n differences.
    const double standardError = std::sqrt(double(n) * scatter / double(n - 1));
    if (total[g] - total[least] > kStandardErrors * standardError) continue;
    if (away(g) < away(chosen) || (away(g) == away(chosen) && total[g] < total[chosen])) chosen = g;
  }
  return chosen;
}

}  // namespace

bool rebuildAt(const Picture& picture, Point a, Point b, double thickness, double slope,
               double mirrorBlend, Point p, double out[3]) {
  const Sampler px(picture, {});
  if (picture.sample != Sample::F32) {
    // As the module works it out at full resolution, step for step.
    const double x = std::round(p.x), y = std::round(p.y);
    if (!strictlyInside(picture, {x, y})) return false;
    const double dx = a.x - b.x, dy = a.y - b.y;
    const double length = std::sqrt(dy * dy + dx * dx);
    const double dirY = -dy / length, dirX = -dx / length;
    const double across = dirY * (x - a.x) - dirX * (y - a.y);
    Levels v = levelsAt(picture, int(x), int(y));
    if (std::abs(across) < thickness) {
      const double side = across < 0.0 ? -1.0 : 1.0;
      const double tent = 1.0 - (side * (1.0 / thickness)) * across;
      const double push = (side * thickness - across) * slope;
      const double mirrorPush = -2.0 * across - push;
      const std::int32_t sx1 = toFixed(x + dirY * push), sy1 = toFixed(y - dirX * push);
      const std::int32_t sx2 = toFixed(x + dirY * mirrorPush), sy2 = toFixed(y - dirX * mirrorPush);
      if (!sampleInside(picture, sx1, sy1) || !sampleInside(picture, sx2, sy2)) return false;
      const auto pixel = [&](std::int32_t i, std::int32_t j) { return levelsAt(picture, i, j); };
      const Levels own = sampled(pixel, sx1, sy1), mirrored = sampled(pixel, sx2, sy2);
      const float weight = static_cast<float>(tent * mirrorBlend);
      for (int k = 0; k < 3; ++k) v.c[k] = mixLevels(own.c[k], mirrored.c[k], weight);
    }
    for (int k = 0; k < 3; ++k) out[k] = double(v.c[k]) / picture.white;
    return true;
  }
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
                             const GivenControls& given, const ControlChoice& base,
                             const std::vector<ControlChoice>& searched) {
  ControlChoice out = base;
  if (given.slope) out.slope = *given.slope;
  if (given.mirrorBlend) out.mirrorBlend = *given.mirrorBlend;
  const std::vector<ControlChoice> grid = consistentWith(searched, given);
  if (grid.empty() || pieces.empty()) return out;
  if (grid.size() == 1) {
    out.thicknessMargin = grid.front().thicknessMargin;
    out.slope = grid.front().slope;
    out.mirrorBlend = grid.front().mirrorBlend;
    return out;
  }
  const Sampler px(picture, {});
  // A row of errors, one a setting, for each station where any probe counted.
  std::vector<double> error(grid.size(), 0.0), stations;
  long counted = 0;
  double total = 0;
  for (const WireFit& w : pieces) total += std::hypot(w.b.x - w.a.x, w.b.y - w.a.y);
  for (const WireFit& w : pieces) {
    const double length = std::hypot(w.b.x - w.a.x, w.b.y - w.a.y);
    if (!w.found || length < 2) continue;
    const Frame f = frameOf(w.a, w.b);
    std::vector<double> half(grid.size());
    for (std::size_t g = 0; g < grid.size(); ++g) {
      ControlChoice c = base;
      c.thicknessMargin = grid[g].thicknessMargin;
      c.slope = grid[g].slope;
      c.mirrorBlend = grid[g].mirrorBlend;
      half[g] = given.thickness ? *given.thickness : controlsFor(w, c).thickness;
    }
    // The wire's own colour, from its centre line.
    std::vector<double> r, gr, bl;
    for (double t = 0; t <= length; t += std::max(1.0, length / 100)) {
      const Point q = f.at(t, 0);
      double v[3];
      if (!colourWithin(picture, px, q, v)) continue;
      r.push_back(v[0]);
      gr.push_back(v[1]);
      bl.push_back(v[2]);
    }
    const double wire[3] = {median(r), median(gr), median(bl)};
    if (std::isnan(wire[0])) continue;
    Probe probe(picture, px, w, grid, half, wire, error, counted);
    const double gap = probe.gap();
    // About 48 stations a wire, however many pieces it has, at least one a piece.
    const double step = std::max(1.0, std::min(length, total / 48));
    // Each probe's centre line the wire's moved by a whole pixel step: the
    // pixels lie about it as about the wire, so the same pixels of its edge
    // are covered, and the same samples read them. A wire along a row or a
    // column keeps its phase to the grid all along; a probe of another would
    // see other edge pixels at every station.
    //
    // The nearest two probes clear of the wire each side, and two further
    // out where those are unlike the band: texture can begin anywhere
    // beside a smooth stretch the band lies over, so each station rebuilds
    // only those whose background resembles the band's surroundings there,
    // weighted by how much.
    constexpr std::size_t kDistances = 4, kNear = 2;  // the first kNear always looked at
    std::vector<double> centres;
    for (const double side : {-1.0, 1.0}) {
      const double near = awayBy(f, side * gap);
      for (const double further : {0.0, 1.0, 4.0, 8.0})
        centres.push_back(awayBy(f, near + side * further));
    }
    std::vector<double> weight(centres.size());
    for (double t = 0.5 * step; t < length; t += step) {
      const double band = probe.bandRoughness(t);
      double sum = 0;
      for (std::size_t i = 0; i < centres.size(); ++i) {
        // Further out only where the nearer probes on that side are unlike the band.
        const std::size_t k = i % kDistances;
        if (k >= kNear && *std::max_element(weight.begin() + std::ptrdiff_t(i - k),
                                            weight.begin() + std::ptrdiff_t(i)) >= kAlike) {
          weight[i] = 0;
          continue;
        }
        const double p = probe.probeRoughness(centres[i], t);
        weight[i] = std::isnan(band) ? 1 : std::isnan(p) ? 0 : resemblance(band, p);
        sum += weight[i];
      }
      // A station's estimate: the mean of its resembling probes, less where
      // few resemble it.
      const double scale = 1 / std::max(sum, 1.0);
      const long before = counted;
      std::fill(error.begin(), error.end(), 0.0);
      for (std::size_t i = 0; i < centres.size(); ++i)
        if (weight[i] >= kLeast) probe.station(centres[i], t, weight[i] * scale);
      if (counted > before) stations.insert(stations.end(), error.begin(), error.end());
    }
  }
  if (counted == 0) return out;
  const std::size_t best = nearestOfTheLeast(grid, stations, out);
  out.thicknessMargin = grid[best].thicknessMargin;
  out.slope = grid[best].slope;
  out.mirrorBlend = grid[best].mirrorBlend;
  return out;
}

}  // namespace fit

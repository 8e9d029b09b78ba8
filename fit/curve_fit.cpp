#include "fit/curve_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace fit {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The line from the first click to the last as the x axis, the curve a
// graph y(x) over it.
struct Frame {
  Point o, u, n;
  Point image(double x, double y) const {
    return {o.x + x * u.x + y * n.x, o.y + x * u.y + y * n.y};
  }
  void local(Point p, double& x, double& y) const {
    const double dx = p.x - o.x, dy = p.y - o.y;
    x = dx * u.x + dy * u.y;
    y = dx * n.x + dy * n.y;
  }
};

// y(x) as a polynomial in x mapped onto [-1, 1] over [lo, hi], which keeps
// the least squares well conditioned at any span.
struct Poly {
  double lo = 0, hi = 1;
  std::vector<double> c;
  double s(double x) const { return (2 * x - lo - hi) / (hi - lo); }
  double at(double x) const {
    double v = 0;
    for (std::size_t k = c.size(); k-- > 0;) v = v * s(x) + c[k];
    return v;
  }
  // dy/dx
  double slope(double x) const {
    double v = 0;
    const double q = s(x);
    for (std::size_t k = c.size(); k-- > 1;) v = v * q + double(k) * c[k];
    return v * 2 / (hi - lo);
  }
  // d2y/dx2
  double bend(double x) const {
    double v = 0;
    const double q = s(x);
    for (std::size_t k = c.size(); k-- > 2;) v = v * q + double(k) * double(k - 1) * c[k];
    return v * 4 / ((hi - lo) * (hi - lo));
  }
};

// `group`: stations measured alike (by one piece's fit), whose mean the
// curve must pass near.
struct Station {
  double x, y, weight;
  int group = 0;
};

// Weighted least squares of degree `degree` (lowered to what the samples
// hold), by elimination with partial pivoting; empty when singular.
std::vector<double> leastSquares(const std::vector<Station>& v, const Poly& shape, int degree) {
  degree = std::min(degree, int(v.size()) - 1);
  if (degree < 0) return {};
  const std::size_t m = std::size_t(degree) + 1;
  std::vector<double> a(m * (m + 1), 0.0);
  std::vector<double> pw(m);  // the powers of a station's place
  for (const Station& q : v) {
    const double s = shape.s(q.x);
    pw[0] = 1;
    for (std::size_t k = 1; k < m; ++k) pw[k] = pw[k - 1] * s;
    for (std::size_t i = 0; i < m; ++i) {
      for (std::size_t j = 0; j < m; ++j) a[i * (m + 1) + j] += q.weight * pw[i] * pw[j];
      a[i * (m + 1) + m] += q.weight * pw[i] * q.y;
    }
  }
  for (std::size_t col = 0; col < m; ++col) {
    std::size_t pivot = col;
    for (std::size_t r = col + 1; r < m; ++r) {
      if (std::abs(a[r * (m + 1) + col]) > std::abs(a[pivot * (m + 1) + col])) pivot = r;
    }
    if (std::abs(a[pivot * (m + 1) + col]) < 1e-12) return {};
    for (std::size_t j = 0; j <= m; ++j) std::swap(a[col * (m + 1) + j], a[pivot * (m + 1) + j]);
    for (std::size_t r = 0; r < m; ++r) {
      if (r == col) continue;
      const double f = a[r * (m + 1) + col] / a[col * (m + 1) + col];
      for (std::size_t j = col; j <= m; ++j) a[r * (m + 1) + j] -= f * a[col * (m + 1) + j];
    }
  }
  std::vector<double> c(m);
  for (std::size_t i = 0; i < m; ++i) c[i] = a[i * (m + 1) + m] / a[i * (m + 1) + i];
  return c;
}

double median(std::vector<double> v) {
  if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
  const auto mid = v.begin() + std::ptrdiff_t(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

// The curve through the samples, twice: the second time without those far
// off the first (a chunk that locked onto something else beside the wire).
bool fitPoly(std::vector<Station> v, double lo, double hi, int degree, Poly& out, double& rms) {
  out.lo = lo;
  out.hi = hi;
  for (int pass = 0; pass < 2; ++pass) {
    out.c = leastSquares(v, out, degree);
    if (out.c.empty()) return false;
    std::vector<double> dev;
    for (const Station& q : v) dev.push_back(std::abs(q.y - out.at(q.x)));
    const double limit = std::max(4 * 1.4826 * median(dev), 0.5);
    if (pass == 1) break;
    std::vector<Station> kept;
    for (const Station& q : v) {
      if (std::abs(q.y - out.at(q.x)) <= limit) kept.push_back(q);
    }
    if (kept.size() < std::size_t(degree) + 2) return false;
    v = std::move(kept);
  }
  // Over the groups' means: one station's noise is no bend the curve missed.
  std::vector<std::array<double, 2>> groups;  // weighted sum off the curve, weight
  for (const Station& q : v) {
    if (q.group < 0) continue;
    if (groups.size() <= std::size_t(q.group)) groups.resize(std::size_t(q.group) + 1, {0.0, 0.0});
    groups[std::size_t(q.group)][0] += q.weight * (q.y - out.at(q.x));
    groups[std::size_t(q.group)][1] += q.weight;
  }
  double sum = 0;
  int n = 0;
  for (const auto& [off, weight] : groups) {
    if (!(weight > 0)) continue;
    sum += (off / weight) * (off / weight);
    ++n;
  }
  rms = n > 0 ? std::sqrt(sum / n) : 0;
  return n > 0;
}

// The foot of p on the line through a fit's ends.
Point footOn(const WireFit& f, Point p) {
  const double ux = f.b.x - f.a.x, uy = f.b.y - f.a.y;
  const double t = ((p.x - f.a.x) * ux + (p.y - f.a.y) * uy) / (ux * ux + uy * uy);
  return {f.a.x + t * ux, f.a.y + t * uy};
}

// The clicks' curve over the chord's frame `fr` (0 to `span` along it) as
// a cable hangs: under gravity, in a picture whose rows are level, its
// height is a polynomial in the picture's own x whatever the chord's tilt
// (a parabola for a parabolic sag), which one over the chord is only for a
// level chord; clicks spaced unevenly along a tilted one put that several px
// off the wire between them. Empty where the chord is nearer the columns
// than the rows, or the clicks or that curve are no graph over it.
std::vector<double> hangingCurve(const std::vector<Point>& clicks, const Frame& fr, double span,
                                 const Poly& shape) {
  if (std::abs(fr.u.x) < std::abs(fr.u.y)) return {};
  const double dir = fr.u.x > 0 ? 1.0 : -1.0;
  std::vector<Station> rough;
  for (const Point& c : clicks) {
    if (!rough.empty() && !(dir * c.x > dir * rough.back().x + 1)) return {};
    rough.push_back({dir * c.x, c.y, 1.0});
  }
  Poly picture;
  picture.lo = rough.front().x;
  picture.hi = rough.back().x;
  picture.c = leastSquares(rough, picture, std::min(int(clicks.size()) - 1, 3));
  if (picture.c.empty()) return {};
  // Carried into the chord's frame at stations close enough that a
  // polynomial of degree 5 over it holds the curve to well under a pixel.
  constexpr int kStations = 33;
  std::vector<Station> carried;
  for (int k = 0; k < kStations; ++k) {
    const double x = picture.lo + (picture.hi - picture.lo) * k / (kStations - 1);
    double lx = 0, ly = 0;
    fr.local({dir * x, picture.at(x)}, lx, ly);
    if (!carried.empty() && !(lx > carried.back().x)) return {};
    carried.push_back({lx, ly, 1.0});
  }
  // Least squares through four or more clicks passes beside the outer ones.
  if (!(std::abs(carried.front().x) < 0.05 * span &&
        std::abs(carried.back().x - span) < 0.05 * span))
    return {};
  return leastSquares(carried, shape, 5);
}

// Pieces short enough that the curve bends off their chords by under
// `sagitta` px, so a straight fit of each finds the wire whole (half a
// pixel keeps it inside the core the fit measures), pixels along x.
double pieceLength(const Poly& p, double from, double to, double sagitta) {
  double most = 0;
  for (int k = 0; k <= 64; ++k)
    most = std::max(most, std::abs(p.bend(from + (to - from) * k / 64)));
  return std::clamp(std::sqrt(8 * sagitta / std::max(most, 1e-9)), 24.0, 240.0);
}

// The centre line where a straight fit `f` of the curve over [p, q] (along
// x) crosses it: a line fitted to a curve that bends evenly crosses it at
// the piece's two Gauss points.
void addGaussSamples(const Frame& fr, const Poly& curve, const WireFit& f, double p, double q,
                     std::vector<Station>& samples) {
  const double mid = 0.5 * (p + q), off = 0.5 * (q - p) / std::sqrt(3.0);
  for (const double x : {mid - off, mid + off}) {
    double lx = 0, ly = 0;
    fr.local(footOn(f, fr.image(x, curve.at(x))), lx, ly);
    samples.push_back({lx, ly, 1.0, int(samples.size())});
  }
}

struct Pass {
  std::vector<Station> samples;
  std::vector<WireFit> fits;    // the pieces found
  std::vector<double> middles;  // of each piece found, along x
  int pieces = 0;
};

// Each piece of [from, to] fitted as a straight wire; a line fitted to a
// curve that bends evenly crosses it at the two Gauss points of the piece,
// so the centre line is taken there.
Pass fitPieces(const Picture& picture, const Frame& fr, const Poly& curve, double from, double to,
               const FitSettings& fs, double sagitta) {
  Pass out;
  const double length = pieceLength(curve, from, to, sagitta);
  std::vector<std::array<double, 2>> spans;
  // Two at least, and so the half pieces too: one piece's two stations
  // hold no curve, and a short or straight wire would find none.
  const int n = std::max(2, int(std::ceil((to - from) / length)));
  for (int k = 0; k < n; ++k)
    spans.push_back({from + (to - from) * k / n, from + (to - from) * (k + 1) / n});
  // Half pieces at the ends: stations nearer them than a whole piece's.
  const double half = 0.5 * (to - from) / n;
  spans.push_back({from, from + half});
  spans.push_back({to - half, to});
  std::vector<WireFit> found(spans.size());
  std::vector<double> widths;
  for (std::size_t k = 0; k < spans.size(); ++k) {
    const auto [p, q] = spans[k];
    found[k] = fitWire(picture, fr.image(p, curve.at(p)), fr.image(q, curve.at(q)), fs);
    if (found[k].found) widths.push_back(found[k].width);
  }
  // A piece much wider than most has found something else beside the wire
  // (a light wire along a white edge): it looks again no wider than they.
  FitSettings narrower = fs;
  narrower.widestWire = std::min(fs.widestWire, 1.5 * median(widths) + 1);
  for (std::size_t k = 0; k < spans.size(); ++k) {
    if (!found[k].found || found[k].width <= narrower.widestWire) continue;
    const auto [p, q] = spans[k];
    found[k] = fitWire(picture, fr.image(p, curve.at(p)), fr.image(q, curve.at(q)), narrower);
  }
  for (std::size_t k = 0; k < spans.size(); ++k) {
    const auto [p, q] = spans[k];
    ++out.pieces;
    const WireFit& f = found[k];
    if (!f.found) continue;
    out.fits.push_back(f);
    out.middles.push_back(0.5 * (p + q));
    addGaussSamples(fr, curve, f, p, q, out.samples);
  }
  return out;
}

bool sameChannel(const Channel& a, const Channel& b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// The point of `course` at x (along the chord of `fr`) into `at`, and the
// course's unit normal there into `across`.
void addStation(const Frame& fr, const Poly& course, double x, std::vector<Point>& at,
                std::vector<Point>& across) {
  const double d = course.slope(x), len = std::hypot(1.0, d);
  at.push_back(fr.image(x, course.at(x)));
  across.push_back({(fr.n.x - d * fr.u.x) / len, (fr.n.y - d * fr.u.y) / len});
}

// Stations along [from, to] on the curve, each with the curve's normal
// there, grouped by the found piece whose middle is nearest.
struct Stations {
  std::vector<std::vector<Point>> at, across;
  int count = 0;
};

Stations stationsAlong(const Frame& fr, const Poly& curve, double from, double to,
                       const std::vector<double>& middles) {
  // Every few px along x, closer near the ends: few stations hold the
  // curve there, where the wire's end cuts its profile short.
  constexpr double kSpacing = 4, kNear = 48, kNearSpacing = 2;  // px along x
  std::vector<double> xs;
  for (double x = from; x <= to + 1e-9;) {
    xs.push_back(x);
    const bool near = x < from + kNear || x > to - kNear - kSpacing;
    x += near ? kNearSpacing : kSpacing;
  }
  Stations out;
  out.at.resize(middles.size());
  out.across.resize(middles.size());
  out.count = int(xs.size());
  for (const double x : xs) {
    std::size_t near = 0;
    for (std::size_t i = 1; i < middles.size(); ++i) {
      if (std::abs(middles[i] - x) < std::abs(middles[near] - x)) near = i;
    }
    addStation(fr, curve, x, out.at[near], out.across[near]);
  }
  return out;
}

// The centre line measured straight across the curve at the stations, each
// by its piece's fit (the channel, polarity, width and softness the wire
// stands out by there), leaving out those where it stands out at under half
// its level in the piece: another wire crossing, a stretch hidden. `seen`:
// the share of stations kept.
std::vector<Station> measureAcross(const Picture& picture, const Frame& fr, const Stations& st,
                                   const std::vector<WireFit>& fits, double& seen,
                                   std::vector<double>* weak = nullptr) {
  std::vector<Station> out;
  int kept = 0;
  for (std::size_t g = 0; g < fits.size(); ++g) {
    if (st.at[g].empty()) continue;
    const std::vector<Crossing> c = crossings(picture, fits[g], st.at[g], st.across[g]);
    std::vector<double> level;
    for (const Crossing& q : c) {
      if (q.valid) level.push_back(q.contrast);
    }
    const double least = 0.5 * median(level);
    if (!(least > 0)) continue;
    for (std::size_t i = 0; i < c.size(); ++i) {
      if (!c[i].valid) continue;
      const Point at = st.at[g][i], n = st.across[g][i];
      if (c[i].contrast < least) {
        double lx = 0, ly = 0;
        fr.local(at, lx, ly);
        if (weak) weak->push_back(lx);
        continue;
      }
      double lx = 0, ly = 0;
      fr.local({at.x + c[i].offset * n.x, at.y + c[i].offset * n.y}, lx, ly);
      out.push_back({lx, ly, c[i].contrast, int(g)});
      ++kept;
    }
  }
  seen = double(kept) / std::max(st.count, 1);
  return out;
}

// Past an outer click at x = `click` (towards `end` by `dir`), where the
// curve's own stations stop seeing the wire: the first station whose
// centre lies off the line the last stations on the wire before it hold
// (the last `kHeld` px of them), by more than they spread about it (at
// least 0.75 px), when the next one that sees anything (weak
// ones are gaps, as over a background like the wire) does too, or none
// does. Something else may carry on from the wire's end (the edge of what
// it ends against) at an angle, whose contrast holds along a straight
// piece's line and would not end it; a wire that bends on is followed. The
// end moves back to between that station and the last before it when that
// is more than `margin` short of `end`.
double trimmed(std::vector<Station> along, const std::vector<double>& weak, double click,
               double end, int dir, double margin) {
  constexpr double kHeld = 64;  // px of stations on the wire that give the line to carry on
  std::vector<Station> held;
  for (const Station& q : along) {
    if (dir * (click - q.x) >= 0 && dir * (click - q.x) <= kHeld) held.push_back(q);
  }
  // How far off `line` a station may lie and still be on the wire: a
  // wire's centre wanders further over rougher background, or where it
  // stands out less, so the limit follows the spread of `on` about it.
  const auto spreadLimit = [](const std::vector<Station>& on, const Poly& line) {
    std::vector<double> dev;
    for (const Station& q : on) dev.push_back(std::abs(q.y - line.at(q.x)));
    return std::max(0.75, 4 * 1.4826 * median(dev));
  };
  Poly line;
  double rms = 0;
  if (!fitPoly(held, click - dir * kHeld, click, 2, line, rms)) return end;
  double limit = spreadLimit(held, line);
  for (const double x : weak) along.push_back({x, kNaN, 0.0});
  std::sort(along.begin(), along.end(),
            [&](const Station& a, const Station& b) { return dir * a.x < dir * b.x; });
  std::vector<Station> past;
  for (const Station& q : along) {
    if (dir * (q.x - click) > 0 && dir * (q.x - end) <= 0) past.push_back(q);
  }
  // 0 on the line, 1 weak, 2 off it.
  const auto kind = [&](const Station& q) {
    return std::isnan(q.y) ? 1 : std::abs(q.y - line.at(q.x)) > limit ? 2 : 0;
  };
  double last = click;
  for (std::size_t i = 0; i < past.size(); ++i) {
    const int k0 = kind(past[i]);
    if (k0 == 1) continue;
    if (k0 == 2) {
      std::size_t k = i + 1;
      while (k < past.size() && kind(past[k]) == 1) ++k;
      if (k < past.size() && kind(past[k]) == 0) continue;
      const double cut = 0.5 * (last + past[i].x);
      return dir * (end - cut) > margin ? cut : end;
    }
    last = past[i].x;
    held.push_back(past[i]);
    // The line moves on with the stations: those of the last kHeld px.
    std::vector<Station> near;
    for (const Station& q : held) {
      if (dir * (last - q.x) <= kHeld) near.push_back(q);
    }
    Poly moved;
    double r = 0;
    if (!fitPoly(near, last - dir * kHeld, last, 2, moved, r)) continue;
    line = moved;
    limit = spreadLimit(near, line);
  }
  return end;
}

// Where the wire is first seen inwards from the outer click at x = `click`
// (`dir` pointing outwards), along `course`, measured across it as `like`
// found it: the first station (every 2 px out to `reach` px inside) where
// it and most of the next four stand out at half the level of those
// stations' median, centred within `across` px. `click` where none does,
// or where those before it stand out by a tenth of that median or more:
// the wire goes on there, only fainter (over a background nearer its own
// shade), and is followed out from the click.
double firstSeen(const Picture& picture, const Frame& fr, const Poly& course, const WireFit& like,
                 double click, int dir, double reach, double across) {
  constexpr double kStep = 2;
  constexpr std::size_t kNext = 4;
  std::vector<Point> at, normal;
  std::vector<double> xs;
  for (double k = 0; k <= reach + 1e-9; k += kStep) {
    const double x = click - dir * k;
    xs.push_back(x);
    addStation(fr, course, x, at, normal);
  }
  const std::vector<Crossing> c = crossings(picture, like, at, normal);
  std::vector<double> level;
  for (const Crossing& q : c) {
    if (q.valid) level.push_back(q.contrast);
  }
  const double least = 0.5 * median(level);
  if (!(least > 0)) return click;
  const auto sees = [&](std::size_t i) {
    return c[i].valid && c[i].contrast >= least && std::abs(c[i].offset) <= across;
  };
  std::vector<double> before;  // the stations' contrast from the click to i
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (sees(i)) {
      std::size_t n = 0, seen = 0;
      for (std::size_t j = i; j < c.size() && j <= i + kNext; ++j, ++n) seen += sees(j);
      if (2 * seen > n) return median(before) < 0.1 * median(level) ? xs[i] : click;
    }
    if (c[i].valid) before.push_back(c[i].contrast);
  }
  return click;
}

// How far past x = `end` (away from the click by `dir`) the wire is still
// seen along `course`, measured across it as the look `like` found it:
// 0 where it ends (or leaves the picture) there. A station sees it where
// it stands out at half its level a little inside the end, centred within
// the wire's half-width and a pixel of the course; the stations every 2 px
// from the end out to `reach` see it up to the first that does not.
double seenAhead(const Picture& picture, const Frame& fr, const Poly& course, const WireFit& like,
                 double end, int dir, double reach) {
  constexpr double kStep = 2, kInside = 16;  // px along x
  std::vector<Point> at, across;
  std::vector<double> xs;
  for (double k = -kInside; k <= reach + 1e-9; k += kStep) {
    if (std::abs(k) < kStep) continue;  // the end's own fall
    xs.push_back(k);
    addStation(fr, course, end + dir * k, at, across);
  }
  const std::vector<Crossing> c = crossings(picture, like, at, across);
  std::vector<double> inside;
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (xs[i] < 0 && c[i].valid) inside.push_back(c[i].contrast);
  }
  const double least = 0.5 * median(inside);
  if (!(least > 0)) return 0;
  double seen = 0;
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (xs[i] < 0) continue;
    // Seen up to the picture's edge: the next look reaches it.
    if (!c[i].valid) return xs[i];
    if (c[i].contrast < least || std::abs(c[i].offset) > like.width / 2 + 1) break;
    seen = xs[i];
  }
  return seen;
}

// The clicks in order along the cable: as given where that is a graph
// over the line from the first to the last, else (both ends clicked first,
// then the sag) ordered along the line through the two farthest apart,
// from the one given first.
std::vector<Point> inOrderAlong(const std::vector<Point>& clicks) {
  const auto along = [&](Point o, Point u, const Point& c) {
    return (c.x - o.x) * u.x + (c.y - o.y) * u.y;
  };
  const Point u0{clicks.back().x - clicks.front().x, clicks.back().y - clicks.front().y};
  bool ordered = true;
  for (std::size_t i = 1; i < clicks.size() && ordered; ++i)
    ordered = along(clicks.front(), u0, clicks[i]) > along(clicks.front(), u0, clicks[i - 1]);
  if (ordered) return clicks;
  std::size_t from = 0, to = 0;
  double farthest = 0;
  for (std::size_t i = 0; i < clicks.size(); ++i) {
    for (std::size_t j = i + 1; j < clicks.size(); ++j) {
      const double d = std::hypot(clicks[j].x - clicks[i].x, clicks[j].y - clicks[i].y);
      if (d > farthest) {  // false for NaN: such clicks stay as given
        farthest = d;
        from = i;
        to = j;
      }
    }
  }
  if (!(farthest > 0) || !std::isfinite(farthest)) return clicks;
  const Point o = clicks[from], u{clicks[to].x - o.x, clicks[to].y - o.y};
  std::vector<Point> out = clicks;
  std::stable_sort(out.begin(), out.end(),
                   [&](const Point& a, const Point& b) { return along(o, u, a) < along(o, u, b); });
  return out;
}

}  // namespace

CurveFit fitCurve(const Picture& picture, const std::vector<Point>& given,
                  const FitSettings& settings, double chordTolerance, int segments) {
  CurveFit none;
  if (given.size() < 3 || picture.pixels == nullptr) return none;
  const std::vector<Point> clicks = inOrderAlong(given);
  const Point first = clicks.front(), last = clicks.back();
  const double span = std::hypot(last.x - first.x, last.y - first.y);
  if (!(span >= 8)) return none;
  // Three quarters of the span's pieces must find the wire, and each finds
  // it only in the picture: a span far beyond the picture finds nothing,
  // and would take a piece every 24 px of it.
  if (!(span <= 2.0 * (picture.width + picture.height) + 1000)) return none;
  Frame fr;
  fr.o = first;
  fr.u = {(last.x - first.x) / span, (last.y - first.y) / span};
  fr.n = {-fr.u.y, fr.u.x};
  std::vector<Station> rough;
  for (const Point& c : clicks) {
    double x = 0, y = 0;
    fr.local(c, x, y);
    if (!rough.empty() && !(x > rough.back().x + 1)) return none;  // not a graph over the span
    rough.push_back({x, y, 1.0});
  }
  // Through the clicks first: a curve of low degree, a parabola from three,
  // as a cable hangs where it can; else, or where the pieces along that do
  // not find the wire (a bend across a steep chord, not down the picture),
  // over the chord.
  Poly curve;
  curve.lo = 0;
  curve.hi = span;
  const std::vector<double> hanging = hangingCurve(clicks, fr, span, curve);
  const std::vector<double> overChord =
      leastSquares(rough, curve, std::min(int(clicks.size()) - 1, 3));

  // Pieces near the clicks' curve, each found as a straight wire: its
  // line alone, the ends are looked for apart.
  FitSettings piece = settings;
  piece.searchBeyond = 0;
  piece.searchBeyondShare = 0;
  piece.measureEnds = false;
  Pass pass;
  for (const std::vector<double>* c : {&hanging, &overChord}) {
    if (c->empty()) continue;
    curve.c = *c;
    pass = fitPieces(picture, fr, curve, 0, span, piece, 1.5);
    if (pass.fits.size() * 4 >= std::size_t(pass.pieces) * 3) break;
  }
  if (pass.pieces == 0 || pass.fits.size() * 4 < std::size_t(pass.pieces) * 3) return none;
  // Each piece by the channel it stands out by: along a long cable the
  // background changes, and with it the colour the wire differs by.
  const WireFit clearest = *std::max_element(
      pass.fits.begin(), pass.fits.end(),
      [](const WireFit& a, const WireFit& b) { return a.confidence < b.confidence; });
  double rms = 0;
  {
    Poly next;
    const int degree = std::clamp(int(pass.samples.size()) / 6, 2, 5);
    if (!fitPoly(pass.samples, 0, span, degree, next, rms)) return none;
    curve = next;
  }
  // The ends beyond the outer clicks, each from a piece reaching in from it.
  // Where the wire is still seen past the end a piece found, along its
  // bend there (not the piece's line, which a bending wire leaves short of
  // its end), it is looked for again, until it ends or leaves the picture,
  // so clicks well inside a cable's ends (or the frame's edges) still reach
  // them: from a point on the wire inside the end found to the furthest
  // seen past it, so no look's outer click lies off the wire. Each look's
  // line then carries the curve out there (at its Gauss points), not the
  // polynomial's extrapolation.
  FitSettings ends = settings;
  ends.searchAcross = 2;
  ends.runOn = false;
  const double length = std::min(pieceLength(curve, 0, span, 0.5), span / 2);
  std::vector<Station> anchored = pass.samples;
  const auto endBeyond = [&](Point outer, Point inner, bool atA) {
    WireFit last;
    const int dir = atA ? -1 : 1;
    // Most px past the end found to the next look's outer click, and that only as far as the
    // wire is seen there: a fit finds an end inside a click past it only that near.
    constexpr double kAhead = 12;
    std::vector<Station> held = pass.samples;  // what predicts the wire's course past the end
    double reached = 0;                        // along x, the end the last look found
    const int looks = 4 + int((picture.width + picture.height) / 16);
    for (int look = 0; look < looks; ++look) {
      const WireFit f =
          atA ? fitWire(picture, outer, inner, ends) : fitWire(picture, inner, outer, ends);
      if (!f.found) break;
      double p = 0, q = 0, v = 0;
      fr.local(f.a, p, v);
      fr.local(f.b, q, v);
      const double xe = atA ? p : q;
      // A look that gets no further than the last finds no more wire (what
      // was seen past its end was the background's): the last end stands.
      if (look > 0 && !(dir * (xe - reached) > 0.5)) break;
      reached = xe;
      last = f;
      if (look > 0) addGaussSamples(fr, curve, f, std::min(p, q), std::max(p, q), anchored);
      addGaussSamples(fr, curve, f, std::min(p, q), std::max(p, q), held);
      if (atA ? f.aAtEdge : f.bAtEdge) break;
      // The wire's course about the end: a parabola through what was found
      // of it within a few pieces inside. The end moves outwards look by
      // look, so what falls behind that window stays behind: dropped, the
      // rest kept in order.
      held.erase(std::remove_if(held.begin(), held.end(),
                                [&](const Station& h) { return dir * (xe - h.x) > 4 * length; }),
                 held.end());
      Poly bend;
      double r = 0;
      const double step = std::min(length, std::abs(q - p));
      if (!fitPoly(held, xe - dir * 4 * length, xe, 2, bend, r)) break;
      // Whether the wire goes on past the end along that course, not along
      // the look's line: a straight look loses a bending wire short of its
      // end, and one that reached past a true end has no more to find.
      const double ahead = seenAhead(picture, fr, bend, f, xe, dir, kAhead);
      if (!(ahead > 0)) break;
      inner = fr.image(xe - dir * step, bend.at(xe - dir * step));
      outer = fr.image(xe + dir * ahead, bend.at(xe + dir * ahead));
    }
    return last;
  };
  // Each end's first look from just outside where the wire is first seen
  // inside the outer click: a click well past the end would leave much of
  // that look off the wire, and the wire found there faint or not at all.
  // Only where a look from the click finds no wire, or does not see it by
  // the click either: what the clearest piece's measure misses (a stretch
  // of the other polarity or another hue) that look still sees.
  const double reach = std::min(3 * length, span / 2);
  const double across = settings.searchAcross + clearest.width / 2;
  const auto lookFrom = [&](double click, int dir) {
    const double seen = firstSeen(picture, fr, curve, clearest, click, dir, reach, across);
    if (!(dir * (click - seen) > 4)) return click;
    const double in = click - dir * length;
    const Point p = fr.image(click, curve.at(click)), q = fr.image(in, curve.at(in));
    const WireFit f = dir < 0 ? fitWire(picture, p, q, ends) : fitWire(picture, q, p, ends);
    if (f.found &&
        !(dir * (click - firstSeen(picture, fr, curve, f, click, dir, reach, across)) > 4))
      return click;
    return seen + dir * 4;
  };
  const double xa = lookFrom(0, -1), xb = lookFrom(span, +1);
  const WireFit endA =
      endBeyond(fr.image(xa, curve.at(xa)), fr.image(xa + length, curve.at(xa + length)), true);
  const WireFit endB =
      endBeyond(fr.image(xb, curve.at(xb)), fr.image(xb - length, curve.at(xb - length)), false);
  if (anchored.size() > pass.samples.size()) {
    Poly next;
    const int degree = std::clamp(int(anchored.size()) / 6, 2, 5);
    if (fitPoly(anchored, 0, span, degree, next, rms)) curve = next;
  }
  double from = 0, to = span, y = 0;
  if (endA.found) fr.local(endA.a, from, y);
  if (endB.found) fr.local(endB.b, to, y);
  if (!(to > from + 8)) return none;
  const double foundFrom = from, foundTo = to;  // an end pulled back is at no edge
  // Then the centre line measured across the curve itself, twice: the
  // second time about the first's, the wire whole inside every station.
  std::vector<WireFit> looks = pass.fits;
  std::vector<double> middles = pass.middles;
  for (const WireFit* f : {&endA, &endB}) {
    if (!f->found) continue;
    looks.push_back(*f);
    double mx = 0;
    fr.local({0.5 * (f->a.x + f->b.x), 0.5 * (f->a.y + f->b.y)}, mx, y);
    middles.push_back(mx);
  }
  for (int round = 0; round < 2; ++round) {
    double seen = 0;
    std::vector<double> weak;
    std::vector<Station> along =
        measureAcross(picture, fr, stationsAlong(fr, curve, from, to, middles), looks, seen, &weak);
    if (seen < 0.75) return none;
    Poly next;
    if (round == 0) {
      // The ends pulled back to where the curve's own stations last see
      // the wire, when that is short of where the end pieces found them.
      const double margin = clearest.width / 2 + 2;
      from = trimmed(along, weak, 0, from, -1, margin);
      to = trimmed(along, weak, span, to, +1, margin);
      if (!(to > from + 8)) return none;
      std::vector<Station> kept;
      for (const Station& q : along) {
        if (q.x >= from && q.x <= to) kept.push_back(q);
      }
      along = std::move(kept);
    }
    if (!fitPoly(along, 0, span, 5, next, rms)) return none;
    curve = next;
  }
  if (!(rms <= 0.5)) return none;
  // The softness and contrast across the curve, where the wire stands out
  // by the clearest piece's channel: a straight piece of a bending wire
  // smears its profile as a blur would. The width is the pieces' median,
  // each fitted on its own.
  Profile profile;
  {
    const Stations st = stationsAlong(fr, curve, from, to, middles);
    std::vector<Point> at, across;
    for (std::size_t g = 0; g < looks.size(); ++g) {
      if (!sameChannel(looks[g].channel, clearest.channel)) continue;
      at.insert(at.end(), st.at[g].begin(), st.at[g].end());
      across.insert(across.end(), st.across[g].begin(), st.across[g].end());
    }
    profile = profileAcross(picture, clearest, at, across, settings.widestWire);
  }

  CurveFit out;
  out.found = true;
  out.residual = rms;
  // As few equal pieces along x as keep every chord within the tolerance.
  const auto within = [&](int n) {
    for (int k = 0; k < n; ++k) {
      const double p = from + (to - from) * k / n, q = from + (to - from) * (k + 1) / n;
      const Point a = fr.image(p, curve.at(p)), b = fr.image(q, curve.at(q));
      const double len = std::hypot(b.x - a.x, b.y - a.y);
      for (int j = 1; j < 8; ++j) {
        const double x = p + (q - p) * j / 8;
        const Point c = fr.image(x, curve.at(x));
        const double off = std::abs((c.x - a.x) * (b.y - a.y) - (c.y - a.y) * (b.x - a.x)) / len;
        if (off > chordTolerance) return false;
      }
    }
    return true;
  };
  int n = std::max(segments, 1);
  while (segments <= 0 && n < 1000 && !within(n)) ++n;
  for (int k = 0; k <= n; ++k) {
    const double x = from + (to - from) * k / n;
    out.polyline.push_back(fr.image(x, curve.at(x)));
  }
  std::vector<double> width, softness, contrast, confidence;
  for (const WireFit& f : pass.fits) {
    width.push_back(f.width);
    softness.push_back(f.softness);
    contrast.push_back(f.contrast);
    confidence.push_back(f.confidence);
  }
  WireFit& w = out.wire;
  w.found = true;
  w.a = out.polyline.front();
  w.b = out.polyline.back();
  w.aAtEdge = endA.found && endA.aAtEdge && from == foundFrom;
  w.bAtEdge = endB.found && endB.bAtEdge && to == foundTo;
  w.polarity = clearest.polarity;
  w.channel = clearest.channel;
  w.width = median(width);
  w.softness = profile.found ? profile.softness : median(softness);
  w.contrast = profile.found ? profile.contrast : median(contrast);
  w.confidence = median(confidence) * std::clamp(1.5 - rms, 0.0, 1.0);
  return out;
}

}  // namespace fit

#include "fit/curve_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace fit {
namespace {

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
  // d2y/dx2
  double bend(double x) const {
    double v = 0;
    const double q = s(x);
    for (std::size_t k = c.size(); k-- > 2;) v = v * q + double(k) * double(k - 1) * c[k];
    return v * 4 / ((hi - lo) * (hi - lo));
  }
};

struct Station {
  double x, y, weight;
};

// Weighted least squares of degree `degree` (lowered to what the samples
// hold), by elimination with partial pivoting; empty when singular.
std::vector<double> leastSquares(const std::vector<Station>& v, const Poly& shape, int degree) {
  degree = std::min(degree, int(v.size()) - 1);
  if (degree < 0) return {};
  const std::size_t m = std::size_t(degree) + 1;
  std::vector<double> a(m * (m + 1), 0.0);
  for (const Station& q : v) {
    std::vector<double> pw(m);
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
  double sum = 0;
  for (const Station& q : v) sum += (q.y - out.at(q.x)) * (q.y - out.at(q.x));
  rms = std::sqrt(sum / double(v.size()));
  return true;
}

// The foot of p on the line through a fit's ends.
Point footOn(const WireFit& f, Point p) {
  const double ux = f.b.x - f.a.x, uy = f.b.y - f.a.y;
  const double t = ((p.x - f.a.x) * ux + (p.y - f.a.y) * uy) / (ux * ux + uy * uy);
  return {f.a.x + t * ux, f.a.y + t * uy};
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

struct Pass {
  std::vector<Station> samples;
  std::vector<WireFit> fits;  // the pieces found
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
  const int n = std::max(1, int(std::ceil((to - from) / length)));
  for (int k = 0; k < n; ++k)
    spans.push_back({from + (to - from) * k / n, from + (to - from) * (k + 1) / n});
  // Half pieces at the ends: stations nearer them than a whole piece's.
  if (n > 1) {
    const double half = 0.5 * (to - from) / n;
    spans.push_back({from, from + half});
    spans.push_back({to - half, to});
  }
  for (const auto& [p, q] : spans) {
    ++out.pieces;
    const WireFit f = fitWire(picture, fr.image(p, curve.at(p)), fr.image(q, curve.at(q)), fs);
    if (!f.found) continue;
    out.fits.push_back(f);
    const double mid = 0.5 * (p + q), off = 0.5 * (q - p) / std::sqrt(3.0);
    for (const double x : {mid - off, mid + off}) {
      double lx = 0, ly = 0;
      fr.local(footOn(f, fr.image(x, curve.at(x))), lx, ly);
      out.samples.push_back({lx, ly, 1.0});
    }
  }
  return out;
}

}  // namespace

CurveFit fitCurve(const Picture& picture, const std::vector<Point>& clicks,
                  const FitSettings& settings, double chordTolerance, int segments) {
  CurveFit none;
  if (clicks.size() < 3 || picture.pixels == nullptr) return none;
  const Point first = clicks.front(), last = clicks.back();
  const double span = std::hypot(last.x - first.x, last.y - first.y);
  if (!(span >= 8)) return none;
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
  // Through the clicks first: a curve of low degree, a parabola from three.
  Poly curve;
  curve.lo = 0;
  curve.hi = span;
  curve.c = leastSquares(rough, curve, std::min(int(clicks.size()) - 1, 3));
  if (curve.c.empty()) return none;

  FitSettings piece = settings;
  piece.searchBeyond = 0;
  piece.searchBeyondShare = 0;
  double from = 0, to = span;
  WireFit endA, endB, clearest;
  Pass pass;
  double rms = 0;
  constexpr int kPasses = 2;  // found near the clicks' curve, then again on its own
  for (int round = 0; round < kPasses; ++round) {
    if (round > 0) piece.searchAcross = 2;
    // Near the clicks' curve, longer pieces: found, not yet measured.
    pass = fitPieces(picture, fr, curve, from, to, piece, round == 0 ? 1.5 : 0.5);
    if (pass.fits.size() * 4 < std::size_t(pass.pieces) * 3) return none;
    // Each piece by the channel it stands out by: along a long cable the
    // background changes, and with it the colour the wire differs by.
    if (round == 0) {
      clearest = *std::max_element(
          pass.fits.begin(), pass.fits.end(),
          [](const WireFit& a, const WireFit& b) { return a.confidence < b.confidence; });
    }
    const int degree = std::clamp(int(pass.samples.size()) / 6, 2, 5);
    Poly next;
    if (!fitPoly(pass.samples, 0, span, degree, next, rms)) return none;
    curve = next;
    if (round == 0) {
      // The ends beyond the outer clicks, each from a piece reaching in from it.
      FitSettings ends = piece;
      ends.searchBeyond = settings.searchBeyond;
      ends.searchBeyondShare = settings.searchBeyondShare;
      ends.searchAcross = 2;
      const double length = std::min(pieceLength(curve, 0, span, 0.5), span / 2);
      endA = fitWire(picture, fr.image(0, curve.at(0)), fr.image(length, curve.at(length)), ends);
      endB = fitWire(picture, fr.image(span - length, curve.at(span - length)),
                     fr.image(span, curve.at(span)), ends);
      double y = 0;
      if (endA.found) fr.local(endA.a, from, y);
      if (endB.found) fr.local(endB.b, to, y);
      if (!(to > from + 8)) return none;
    }
  }
  if (!(rms <= 0.5)) return none;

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
  w.aAtEdge = endA.found && endA.aAtEdge;
  w.bAtEdge = endB.found && endB.bAtEdge;
  w.polarity = clearest.polarity;
  w.channel = clearest.channel;
  w.width = median(width);
  w.softness = median(softness);
  w.contrast = median(contrast);
  w.confidence = median(confidence) * std::clamp(1.5 - rms, 0.0, 1.0);
  return out;
}

}  // namespace fit

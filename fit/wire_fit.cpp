#include "fit/wire_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace fit {
namespace {

constexpr double kStep = 0.25;  // across the line, pixels between samples
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Luma with bilinear interpolation; NaN beyond half a pixel outside the picture.
class Luma {
 public:
  explicit Luma(const Picture& p) : p_(p), unit_(1.0 / p.white) {}

  double at(double x, double y) const {
    if (!(x >= -0.5 && y >= -0.5 && x <= p_.width - 0.5 && y <= p_.height - 0.5)) return kNaN;
    x = std::clamp(x, 0.0, double(p_.width - 1));
    y = std::clamp(y, 0.0, double(p_.height - 1));
    const int x0 = std::min(int(x), p_.width - 1);
    const int y0 = std::min(int(y), p_.height - 1);
    const int x1 = std::min(x0 + 1, p_.width - 1);
    const int y1 = std::min(y0 + 1, p_.height - 1);
    const double fx = x - x0;
    const double fy = y - y0;
    const double top = pixel(x0, y0) * (1 - fx) + pixel(x1, y0) * fx;
    const double bottom = pixel(x0, y1) * (1 - fx) + pixel(x1, y1) * fx;
    return top * (1 - fy) + bottom * fy;
  }

  bool inside(Point q) const {
    return q.x >= -0.5 && q.y >= -0.5 && q.x <= p_.width - 0.5 && q.y <= p_.height - 0.5;
  }

  // The largest t <= 0 (or smallest >= 0, by `forward`) at which o + t u is
  // still inside; o itself must be inside.
  double exit(Point o, Point u, bool forward) const {
    double t = std::numeric_limits<double>::infinity();
    const auto limit = [&](double o1, double u1, double hi) {
      const double d = forward ? u1 : -u1;
      if (d > 1e-12) t = std::min(t, (hi - o1) / d);
      if (d < -1e-12) t = std::min(t, (-0.5 - o1) / d);
    };
    limit(o.x, u.x, p_.width - 0.5);
    limit(o.y, u.y, p_.height - 0.5);
    return forward ? t : -t;
  }

 private:
  double pixel(int x, int y) const {
    const auto* q = static_cast<const unsigned char*>(p_.pixels) + std::size_t(y) * p_.rowBytes +
                    std::size_t(x) * std::size_t(p_.pixelBytes);
    const auto channel = [&](int c) -> double {
      switch (p_.sample) {
        case Sample::U8:
          return q[c];
        case Sample::U16: {
          std::uint16_t v;
          std::memcpy(&v, q + 2 * c, 2);
          return v;
        }
        case Sample::F32:
          break;
      }
      float v;
      std::memcpy(&v, q + 4 * c, 4);
      return v;
    };
    if (p_.red == p_.green && p_.green == p_.blue) return channel(p_.red) * unit_;
    return (0.2126 * channel(p_.red) + 0.7152 * channel(p_.green) + 0.0722 * channel(p_.blue)) *
           unit_;
  }
  const Picture& p_;
  double unit_;
};

struct Line {
  Point o;  // t = 0
  Point u;  // unit, along
  Point n;  // unit, across: (u.y, -u.x), the side the effect's across is positive on
  Point at(double t, double s) const { return {o.x + t * u.x + s * n.x, o.y + t * u.y + s * n.y}; }
};

Line lineThrough(Point a, Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len = std::hypot(dx, dy);
  const Point u{dx / len, dy / len};
  return {a, u, {u.y, -u.x}};
}

double distance(Point a, Point b) { return std::hypot(b.x - a.x, b.y - a.y); }

// Samples across the line at every station: values[i * across + j] at
// (t[i], -half + j * kStep).
struct Strip {
  std::vector<double> t;
  int across = 0;
  double half = 0;
  std::vector<double> values;
  double s(int j) const { return -half + j * kStep; }
  const double* row(std::size_t i) const { return values.data() + i * std::size_t(across); }
};

Strip sampleStrip(const Luma& luma, const Line& line, std::vector<double> stations, double half) {
  Strip st;
  st.t = std::move(stations);
  st.across = int(std::lround(2 * half / kStep)) + 1;
  st.half = (st.across - 1) * kStep / 2;
  st.values.resize(st.t.size() * std::size_t(st.across));
  for (std::size_t i = 0; i < st.t.size(); ++i) {
    for (int j = 0; j < st.across; ++j) {
      const Point q = line.at(st.t[i], st.s(j));
      st.values[i * std::size_t(st.across) + std::size_t(j)] = luma.at(q.x, q.y);
    }
  }
  return st;
}

double median(std::vector<double> v) {
  if (v.empty()) return kNaN;
  const auto mid = v.begin() + std::ptrdiff_t(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

double polaritySign(Polarity p) { return p == Polarity::Dark ? 1.0 : -1.0; }

// ---- Coarse search ------------------------------------------------------------
// A line detector for each candidate width: the contrast of a centre strip
// against the weaker of its two flanks, so a step edge answers nothing.
struct Coarse {
  Polarity polarity = Polarity::Dark;
  double width = 0;
  double offsetA = 0;  // across, at the first click
  double offsetB = 0;
  double score = -std::numeric_limits<double>::infinity();
};

Coarse coarseSearch(const Luma& luma, Point a, Point b, const FitSettings& fs) {
  const Line rough = lineThrough(a, b);
  const double length = distance(a, b);
  const double reach = fs.searchAcross;
  constexpr double kGap = 0.75;
  constexpr double kFlankMax = 4.0;
  const int stations = std::clamp(int(length), 2, 200);
  std::vector<double> t(static_cast<std::size_t>(stations));
  for (int i = 0; i < stations; ++i) t[std::size_t(i)] = length * i / (stations - 1);
  const Strip st = sampleStrip(luma, rough, t, reach + fs.widestWire / 2 + kGap + kFlankMax + 0.5);

  const int offsets = int(std::lround(2 * reach / kStep)) + 1;
  const int firstOffset = int(std::lround((st.half - reach) / kStep));
  std::vector<double> widths;
  for (double w : {1.0, 2.0, 3.0, 4.5, 6.5, 9.0, 12.0, 16.0}) {
    if (w <= fs.widestWire + 1e-9) widths.push_back(w);
  }

  // Prefix sums of each valid station.
  const std::size_t across = std::size_t(st.across);
  std::vector<double> prefix(st.t.size() * (across + 1), 0.0);
  std::vector<char> valid(st.t.size(), 1);
  for (std::size_t i = 0; i < st.t.size(); ++i) {
    const double* r = st.row(i);
    double* p = &prefix[i * (across + 1)];
    for (std::size_t j = 0; j < across; ++j) {
      if (std::isnan(r[j])) valid[i] = 0;
      p[j + 1] = p[j] + (std::isnan(r[j]) ? 0.0 : r[j]);
    }
  }
  const auto mean = [&](std::size_t i, int from, int to) {  // samples [from, to]
    const double* p = &prefix[i * (across + 1)];
    return (p[to + 1] - p[from]) / double(to - from + 1);
  };

  Coarse best;
  std::vector<double> response(st.t.size() * std::size_t(offsets));
  for (double w : widths) {
    const int core = std::max(0, int(std::lround(w / 2 / kStep)) - 1);
    const int gap = int(std::lround(kGap / kStep));
    const int flank = int(std::lround(std::clamp(w, 1.5, kFlankMax) / kStep));
    for (Polarity pol : {Polarity::Dark, Polarity::Light}) {
      const double sign = polaritySign(pol);
      for (std::size_t i = 0; i < st.t.size(); ++i) {
        for (int k = 0; k < offsets; ++k) {
          double& r = response[i * std::size_t(offsets) + std::size_t(k)];
          const int c = firstOffset + k;
          const int lo = c - core - gap - flank, hi = c + core + gap + flank;
          if (!valid[i] || lo < 0 || hi >= st.across) {
            r = 0;
            continue;
          }
          const double centre = mean(i, c - core, c + core);
          const double left = mean(i, lo, c - core - gap - 1);
          const double right = mean(i, c + core + gap + 1, hi);
          r = sign > 0 ? std::min(left, right) - centre : centre - std::max(left, right);
        }
      }
      // Lines on a half-pixel grid of offsets: the refinement does the rest.
      for (int ka = 0; ka < offsets; ka += 2) {
        for (int kb = 0; kb < offsets; kb += 2) {
          double sum = 0;
          const double* r = response.data();
          for (std::size_t i = 0; i < st.t.size(); ++i, r += offsets) {
            const double f = st.t[i] / length;
            sum += r[int(ka * (1 - f) + kb * f + 0.5)];
          }
          const double oa = -reach + ka * kStep, ob = -reach + kb * kStep;
          // Of two lines alike, the one nearer the clicks.
          const double near = 1.0 / (1.0 + (oa * oa + ob * ob) / (2 * reach * reach));
          const double score = sum / double(st.t.size()) * near;
          if (score > best.score) best = {pol, w, oa, ob, score};
        }
      }
    }
  }
  return best;
}

// ---- Refinement ----------------------------------------------------------------
// The model of a wire's mean profile across: a box of the wire's width, drawn
// with pixel coverage and read back with bilinear interpolation (a quadratic
// B-spline), as its cumulative integral.
double splineIntegral(double x) {
  if (x <= -1.5) return 0;
  if (x >= 1.5) return 1;
  const auto outer = [](double v) {  // integral from -1.5 to v of 0.5 (1.5 + v)^2
    const double q = 1.5 + v;
    return q * q * q / 6;
  };
  if (x <= -0.5) return outer(x);
  if (x <= 0.5) return outer(-0.5) + 0.75 * (x + 0.5) - (x * x * x + 0.125) / 3;
  return 1 - outer(-x);
}

double modelProfile(double s, double width) {
  return splineIntegral(s + width / 2) - splineIntegral(s - width / 2);
}

struct Station {
  bool valid = false;    // the core and at least one flank inside the picture
  double contrast = 0;   // background minus core, by polarity (> 0 on the wire)
  double centre = 0;     // across, centroid of the contrast
  double weight = 0;     // sum of positive contrast
  double roughness = 0;  // RMS residual of the background fit
};

struct Analysis {
  std::vector<Station> stations;
  // Contrast at every sample of the core (NaN elsewhere), laid out as the strip.
  std::vector<double> profiles;
  int across = 0;
  double coreHalf = 0;
  const double* profile(std::size_t i) const { return profiles.data() + i * std::size_t(across); }
};

Analysis analyse(const Strip& st, Polarity pol, double width) {
  const double sign = polaritySign(pol);
  const double hw = width / 2;
  const double core = hw + 1.5;
  const double flankIn = hw + 1.5, flankOut = hw + 3.0;
  const double inner = std::max(hw - 0.5, kStep);
  Analysis an;
  an.coreHalf = core;
  an.across = st.across;
  an.stations.resize(st.t.size());
  an.profiles.assign(st.values.size(), kNaN);
  for (std::size_t i = 0; i < st.t.size(); ++i) {
    const double* r = st.row(i);
    Station& out = an.stations[i];
    double n = 0, ss = 0, sv = 0, sss = 0, ssv = 0;
    int leftCount = 0, rightCount = 0;
    bool coreOk = true;
    for (int j = 0; j < st.across; ++j) {
      const double s = st.s(j), v = r[j];
      const double d = std::abs(s);
      if (d <= core && std::isnan(v)) coreOk = false;
      if (d >= flankIn - 1e-9 && d <= flankOut + 1e-9 && !std::isnan(v)) {
        n += 1;
        ss += s;
        sv += v;
        sss += s * s;
        ssv += s * v;
        (s < 0 ? leftCount : rightCount) += 1;
      }
    }
    if (!coreOk || leftCount + rightCount < 4) continue;
    double slope = 0;
    const double det = n * sss - ss * ss;
    if (leftCount > 0 && rightCount > 0 && det > 1e-12) slope = (n * ssv - ss * sv) / det;
    const double level = (sv - slope * ss) / n;
    double res = 0, cin = 0, nin = 0, sw = 0, w = 0;
    for (int j = 0; j < st.across; ++j) {
      const double s = st.s(j), v = r[j];
      const double d = std::abs(s);
      const double bg = level + slope * s;
      if (d >= flankIn - 1e-9 && d <= flankOut + 1e-9 && !std::isnan(v)) res += (v - bg) * (v - bg);
      if (d > core + 1e-9) continue;
      const double c = sign * (bg - v);
      an.profiles[i * std::size_t(st.across) + std::size_t(j)] = c;
      if (d <= inner + 1e-9) {
        cin += c;
        nin += 1;
      }
      if (c > 0) {
        sw += s * c;
        w += c;
      }
    }
    out.valid = true;
    out.contrast = cin / nin;
    out.weight = w;
    out.centre = w > 0 ? sw / w : 0;
    out.roughness = std::sqrt(res / n);
  }
  return an;
}

// The stations of the wire: every strong one between the clicks, and beyond
// them as far as no gap of more than `gap` stations of weak contrast interrupts.
struct Run {
  std::ptrdiff_t lo = -1, hi = -1;
  bool loAtEdge = false, hiAtEdge = false;
};

Run findRun(const Strip& st, const Analysis& an, double length, double level, double gap) {
  Run run;
  const auto strong = [&](std::size_t i) {
    return an.stations[i].valid && an.stations[i].contrast >= level;
  };
  for (std::size_t i = 0; i < st.t.size(); ++i) {
    if (st.t[i] < 0 || st.t[i] > length || !strong(i)) continue;
    if (run.lo < 0) run.lo = std::ptrdiff_t(i);
    run.hi = std::ptrdiff_t(i);
  }
  if (run.lo < 0) return run;
  const auto extend = [&](std::ptrdiff_t& end, int dir, bool& atEdge) {
    std::ptrdiff_t j = end + dir;
    while (j >= 0 && j < std::ptrdiff_t(st.t.size()) && double(std::abs(j - end)) <= gap + 1e-9) {
      if (!an.stations[std::size_t(j)].valid) {
        atEdge = true;
        return;
      }
      if (strong(std::size_t(j))) end = j;
      j += dir;
    }
  };
  extend(run.lo, -1, run.loAtEdge);
  extend(run.hi, +1, run.hiAtEdge);
  // Only an edge reached right after the last strong station ends the wire there.
  if (run.loAtEdge && run.lo > 0 && an.stations[std::size_t(run.lo - 1)].valid)
    run.loAtEdge = false;
  if (run.hiAtEdge && run.hi + 1 < std::ptrdiff_t(st.t.size()) &&
      an.stations[std::size_t(run.hi + 1)].valid) {
    run.hiAtEdge = false;
  }
  return run;
}

// Least squares of the centroids against t, weighted by contrast, twice, the
// second time without the stations far off the first line.
bool fitCentreLine(const Strip& st, const Analysis& an, const Run& run, double& offset,
                   double& slope) {
  std::vector<std::size_t> use;
  for (std::ptrdiff_t i = run.lo; i <= run.hi; ++i) {
    const Station& s = an.stations[std::size_t(i)];
    if (s.valid && s.weight > 0 && s.contrast > 0) use.push_back(std::size_t(i));
  }
  double limit = std::numeric_limits<double>::infinity();
  for (int pass = 0; pass < 2; ++pass) {
    double w = 0, wt = 0, wc = 0, wtt = 0, wtc = 0;
    for (std::size_t i : use) {
      const Station& s = an.stations[i];
      if (std::abs(s.centre - (offset + slope * st.t[i])) > limit) continue;
      const double k = s.contrast, t = st.t[i];
      w += k;
      wt += k * t;
      wc += k * s.centre;
      wtt += k * t * t;
      wtc += k * t * s.centre;
    }
    const double det = w * wtt - wt * wt;
    if (w <= 0 || det <= 1e-12 * w * w) return false;
    slope = (w * wtc - wt * wc) / det;
    offset = (wc - slope * wt) / w;
    std::vector<double> dev;
    for (std::size_t i : use)
      dev.push_back(std::abs(an.stations[i].centre - (offset + slope * st.t[i])));
    limit = std::max(3 * 1.4826 * median(dev), 0.3);
  }
  return true;
}

// The wire's width and contrast from the mean profile of the run, by least
// squares against the model at every width on a 0.05 px grid.
double fitWidth(const Strip& st, const Analysis& an, const Run& run, double centre, double widest,
                double& contrast) {
  std::vector<double> sum(std::size_t(st.across), 0.0);
  double count = 0;
  for (std::ptrdiff_t i = run.lo; i <= run.hi; ++i) {
    const Station& s = an.stations[std::size_t(i)];
    if (!s.valid) continue;
    const double* p = an.profile(std::size_t(i));
    for (int j = 0; j < st.across; ++j) {
      if (!std::isnan(p[j])) sum[std::size_t(j)] += p[j];
    }
    count += 1;
  }
  if (count == 0) return 0;
  double bestWidth = 0, bestError = std::numeric_limits<double>::infinity();
  for (double w = 0.5; w <= widest + 1e-9; w += 0.05) {
    double mm = 0, md = 0, dd = 0;
    for (int j = 0; j < st.across; ++j) {
      if (std::abs(st.s(j)) > an.coreHalf + 1e-9) continue;
      const double m = modelProfile(st.s(j) - centre, w), d = sum[std::size_t(j)] / count;
      mm += m * m;
      md += m * d;
      dd += d * d;
    }
    if (mm <= 0) continue;
    const double error = dd - md * md / mm;
    if (error < bestError) {
      bestError = error;
      bestWidth = w;
      contrast = md / mm;
    }
  }
  return bestWidth;
}

// Where along the line the run's contrast falls through `level`, between
// the last strong station and the first weak one; the frame's edge when the
// run reaches it.
double endOf(const Luma& luma, const Line& line, const Strip& st, const Analysis& an,
             std::ptrdiff_t end, bool atEdge, int dir, double level) {
  const double t = st.t[std::size_t(end)];
  if (atEdge) return t + luma.exit(line.at(t, 0), line.u, dir > 0);
  const std::ptrdiff_t next = end + dir;
  if (next < 0 || next >= std::ptrdiff_t(st.t.size())) return t;
  const double e0 = an.stations[std::size_t(end)].contrast;
  const double e1 = an.stations[std::size_t(next)].contrast;
  const double share = e0 > e1 ? std::clamp((e0 - level) / (e0 - e1), 0.0, 1.0) : 0.5;
  return t + dir * share;
}

}  // namespace

WireFit fitWire(const Picture& picture, Point roughA, Point roughB, const FitSettings& fs) {
  WireFit none;
  none.a = roughA;
  none.b = roughB;
  if (picture.pixels == nullptr || picture.width <= 0 || picture.height <= 0) return none;
  const double roughLength = distance(roughA, roughB);
  if (!(roughLength >= 1.0)) return none;
  const Luma luma(picture);
  const Coarse coarse = coarseSearch(luma, roughA, roughB, fs);
  if (!(coarse.score > 0)) return none;

  const Line rough = lineThrough(roughA, roughB);
  Point p0 = rough.at(0, coarse.offsetA);
  Point p1 = rough.at(roughLength, coarse.offsetB);
  double width = coarse.width;
  double contrast = 0;
  const double beyond = fs.searchBeyond + fs.searchBeyondShare * roughLength;
  constexpr int kRounds = 4;  // the last only measures: line, width and ends settled
  for (int round = 0;; ++round) {
    const Line line = lineThrough(p0, p1);
    const double length = distance(p0, p1);
    std::vector<double> t;
    // Every pixel along in the round that finds the ends; before, a few hundred stations.
    const double step = round + 1 < kRounds ? std::max(1.0, (length + 2 * beyond) / 400) : 1.0;
    for (double v = -std::floor(beyond); v <= length + beyond; v += step) t.push_back(v);
    const Strip st = sampleStrip(luma, line, std::move(t), width / 2 + 3.0 + kStep);
    const Analysis an = analyse(st, coarse.polarity, width);
    std::vector<double> inner;
    for (std::size_t i = 0; i < st.t.size(); ++i) {
      if (st.t[i] >= 0 && st.t[i] <= length && an.stations[i].valid)
        inner.push_back(an.stations[i].contrast);
    }
    const double typical = median(inner);
    if (!(typical > 0)) return none;
    const double level = 0.5 * typical;
    const Run run = findRun(st, an, length, level, (3 + std::ceil(width)) / step);
    if (run.lo < 0) return none;
    double offset = 0, slope = 0;
    if (!fitCentreLine(st, an, run, offset, slope)) return none;
    const double mid = 0.5 * (st.t[std::size_t(run.lo)] + st.t[std::size_t(run.hi)]);
    const double fitted = fitWidth(st, an, run, offset + slope * mid, fs.widestWire, contrast);
    if (fitted > 0) width = fitted;

    if (round + 1 < kRounds) {
      p0 = line.at(0, offset);
      p1 = line.at(length, offset + slope * length);
      continue;
    }
    WireFit f;
    const double ta = endOf(luma, line, st, an, run.lo, run.loAtEdge, -1, level);
    const double tb = endOf(luma, line, st, an, run.hi, run.hiAtEdge, +1, level);
    f.a = line.at(ta, offset + slope * ta);
    f.b = line.at(tb, offset + slope * tb);
    f.aAtEdge = run.loAtEdge;
    f.bAtEdge = run.hiAtEdge;
    f.polarity = coarse.polarity;
    f.width = width;
    f.contrast = contrast > 0 ? contrast : typical;
    int strong = 0, seen = 0;
    std::vector<double> rough;
    for (std::size_t i = 0; i < st.t.size(); ++i) {
      const Station& s = an.stations[i];
      if (!s.valid) continue;
      if (std::ptrdiff_t(i) >= run.lo && std::ptrdiff_t(i) <= run.hi) rough.push_back(s.roughness);
      if (st.t[i] < 0 || st.t[i] > length) continue;
      ++seen;
      strong += s.contrast >= level;
    }
    const double coverage = seen > 0 ? double(strong) / seen : 0;
    const double clarity = typical / (median(rough) + 0.002);
    f.confidence = std::clamp(coverage, 0.0, 1.0) * std::clamp((clarity - 2.0) / 8.0, 0.0, 1.0);
    f.found = coverage >= 0.5 && clarity >= 3.0 && f.contrast >= 0.004;
    if (!f.found) return none;
    return f;
  }
}

BandControls controlsFor(const WireFit& f, const ControlChoice& c) {
  BandControls out;
  const double len = distance(f.a, f.b);
  const Point u = len > 0 ? Point{(f.b.x - f.a.x) / len, (f.b.y - f.a.y) / len} : Point{};
  out.pointA = {f.a.x - u.x * c.endMargin, f.a.y - u.y * c.endMargin};
  out.pointB = {f.b.x + u.x * c.endMargin, f.b.y + u.y * c.endMargin};
  out.thickness = std::clamp(f.width / 2 + c.thicknessMargin, 0.0, 100.0);
  out.slope = std::clamp(c.slope, 0.0, 1.0);
  out.mirrorBlend = std::clamp(c.mirrorBlend, 0.0, 1.0);
  return out;
}

}  // namespace fit

#include "fit/wire_fit.h"

#include "fit/sampler.h"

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
using detail::kNaN;
using detail::modelProfile;
using detail::Sampler;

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

Strip sampleStrip(const Sampler& px, const Line& line, std::vector<double> stations, double half) {
  Strip st;
  st.t = std::move(stations);
  st.across = int(std::lround(2 * half / kStep)) + 1;
  st.half = (st.across - 1) * kStep / 2;
  st.values.resize(st.t.size() * std::size_t(st.across));
  // Across, each sample's step from the station's point on the line: the
  // sum line.at forms, in its order.
  std::vector<double> dx(std::size_t(st.across)), dy(std::size_t(st.across));
  for (int j = 0; j < st.across; ++j) {
    dx[std::size_t(j)] = st.s(j) * line.n.x;
    dy[std::size_t(j)] = st.s(j) * line.n.y;
  }
  for (std::size_t i = 0; i < st.t.size(); ++i) {
    double* r = st.values.data() + i * std::size_t(st.across);
    const double bx = line.o.x + st.t[i] * line.u.x, by = line.o.y + st.t[i] * line.u.y;
    // Each point is affine in s, so the row lies inside when its ends do
    // (and the station is a number): a strip reaching past the edge mostly
    // still does.
    if (px.inside(Point{bx + dx.front(), by + dy.front()}, Point{bx + dx.back(), by + dy.back()})) {
      px.insideRow(bx, by, dx.data(), dy.data(), st.across, r);
      continue;
    }
    for (std::size_t j = 0; j < dx.size(); ++j) r[j] = px.at(bx + dx[j], by + dy[j]);
  }
  return st;
}

double median(std::vector<double> v) {
  if (v.empty()) return kNaN;
  const auto mid = v.begin() + std::ptrdiff_t(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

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

// The best line of each polarity looked for, the better first. Or, with
// `either`, the best line by whichever polarity answers at each station
// (a wire whose contrast flips along it), of the polarity that answers
// along most of it. A line answering nothing scores -infinity.
std::vector<Coarse> coarseSearch(const Sampler& px, Point a, Point b, const FitSettings& fs,
                                 bool either) {
  const Line rough = lineThrough(a, b);
  const double length = distance(a, b);
  const double reach = fs.searchAcross;
  constexpr double kGap = 0.75;
  constexpr double kFlankMax = 4.0;
  // A line alone (a piece of a curve, short) is placed well enough from fewer.
  const int stations = int(std::clamp(length, 2.0, fs.measureEnds ? 100.0 : 32.0));
  std::vector<double> t(static_cast<std::size_t>(stations));
  for (int i = 0; i < stations; ++i) t[std::size_t(i)] = length * i / (stations - 1);
  const Strip st = sampleStrip(px, rough, t, reach + fs.widestWire / 2 + kGap + kFlankMax + 0.5);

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

  std::array<Coarse, 2> best;  // dark, light; or, with `either`, the first alone
  const std::size_t cells = st.t.size() * std::size_t(offsets);
  std::array<std::vector<double>, 2> response{std::vector<double>(cells),
                                              std::vector<double>(cells)};
  std::vector<double> larger(either ? cells : 0);
  // Both polarities' responses from the same three means.
  const auto respond = [&](int core, int gap, int flank, bool dark, bool light) {
    for (std::size_t i = 0; i < st.t.size(); ++i) {
      for (int k = 0; k < offsets; ++k) {
        const std::size_t at = i * std::size_t(offsets) + std::size_t(k);
        const int c = firstOffset + k;
        const int lo = c - core - gap - flank, hi = c + core + gap + flank;
        if (!valid[i] || lo < 0 || hi >= st.across) {
          response[0][at] = 0;
          response[1][at] = 0;
          continue;
        }
        const double centre = mean(i, c - core, c + core);
        const double left = mean(i, lo, c - core - gap - 1);
        const double right = mean(i, c + core + gap + 1, hi);
        if (dark) response[0][at] = std::min(left, right) - centre;
        if (light) response[1][at] = centre - std::max(left, right);
      }
    }
  };
  std::vector<double> share(st.t.size());  // of the way from the first click to the second
  for (std::size_t i = 0; i < st.t.size(); ++i) share[i] = st.t[i] / length;
  const auto cell = [&](std::size_t i, int ka, int kb) {
    const double f = share[i];
    return i * std::size_t(offsets) + std::size_t(int(ka * (1 - f) + kb * f + 0.5));
  };
  // Each line's cells, worked out the first time any width or polarity
  // scores it: every one scores the same lines. Kept in the order first
  // scored, `slot` saying where, so only the lines scored take room; a
  // line's cells stay put until the next line's are worked out.
  const std::size_t lines = std::size_t(offsets) * std::size_t(offsets);
  const std::size_t along = st.t.size();
  std::vector<std::uint32_t> lineCells;
  std::vector<std::size_t> slot(lines, lines);  // `lines`: not yet worked out
  const auto cellsOf = [&](int ka, int kb) {
    const std::size_t line = std::size_t(ka) * std::size_t(offsets) + std::size_t(kb);
    if (slot[line] == lines) {
      slot[line] = lineCells.size() / along;
      for (std::size_t i = 0; i < along; ++i) lineCells.push_back(std::uint32_t(cell(i, ka, kb)));
    }
    return static_cast<const std::uint32_t*>(lineCells.data() + slot[line] * along);
  };
  // Lines on a half-pixel grid of offsets: the refinement does the rest.
  // A line alone is looked for on a whole-pixel grid first, then on the
  // half-pixel one about the best of it.
  const int grid = fs.measureEnds ? 2 : 4;
  const auto bestLine = [&](const std::vector<double>& r, Polarity pol, double w, Coarse& into) {
    Coarse local;
    int bestA = 0, bestB = 0;
    const auto scan = [&](int fromA, int toA, int fromB, int toB, int by) {
      for (int ka = std::max(fromA, 0); ka <= std::min(toA, offsets - 1); ka += by) {
        for (int kb = std::max(fromB, 0); kb <= std::min(toB, offsets - 1); kb += by) {
          double sum = 0;
          const std::uint32_t* c = cellsOf(ka, kb);
          for (std::size_t i = 0; i < st.t.size(); ++i) sum += r[c[i]];
          const double oa = -reach + ka * kStep, ob = -reach + kb * kStep;
          // Of two lines alike, the one nearer the clicks.
          const double near = 1.0 / (1.0 + (oa * oa + ob * ob) / (2 * reach * reach));
          const double score = sum / double(st.t.size()) * near;
          if (score > local.score) {
            local = {pol, w, oa, ob, score};
            bestA = ka;
            bestB = kb;
          }
        }
      }
    };
    scan(0, offsets - 1, 0, offsets - 1, grid);
    if (grid > 2) {
      const int a = bestA, b = bestB;
      scan(a - grid / 2, a + grid / 2, b - grid / 2, b + grid / 2, 2);
    }
    if (local.score > into.score) into = local;
  };
  for (double w : widths) {
    const int core = std::max(0, int(std::lround(w / 2 / kStep)) - 1);
    const int gap = int(std::lround(kGap / kStep));
    const int flank = int(std::lround(std::clamp(w, 1.5, kFlankMax) / kStep));
    const auto wanted = [&](Polarity pol) { return either || !fs.polarity || *fs.polarity == pol; };
    respond(core, gap, flank, wanted(Polarity::Dark), wanted(Polarity::Light));
    for (Polarity pol : {Polarity::Dark, Polarity::Light}) {
      if (!wanted(pol)) continue;
      const std::size_t side = pol == Polarity::Dark ? 0 : 1;
      if (!either) bestLine(response[side], pol, w, best[side]);
    }
    if (!either) continue;
    for (std::size_t k = 0; k < cells; ++k) larger[k] = std::max(response[0][k], response[1][k]);
    const Coarse before = best[0];
    bestLine(larger, Polarity::Dark, w, best[0]);
    if (best[0].score == before.score) continue;
    // The polarity of most stations on the new best line.
    const int ka = int(std::lround((best[0].offsetA + reach) / kStep));
    const int kb = int(std::lround((best[0].offsetB + reach) / kStep));
    int dark = 0, light = 0;
    for (std::size_t i = 0; i < st.t.size(); ++i) {
      const std::size_t k = cell(i, ka, kb);
      if (larger[k] > 0) (response[0][k] >= response[1][k] ? dark : light) += 1;
    }
    best[0].polarity = light > dark ? Polarity::Light : Polarity::Dark;
  }
  if (either) return {best[0]};
  if (best[1].score > best[0].score) std::swap(best[0], best[1]);
  return {best[0], best[1]};
}

// ---- Refinement ----------------------------------------------------------------
struct Station {
  bool valid = false;     // the core and at least one flank inside the picture
  bool dark = true;       // the polarity the station's contrast is taken by
  double background = 0;  // the channel under the centre, from the flanks
  double contrast = 0;    // background minus core, by `dark` (> 0 on the wire)
  double centre = 0;      // across, centroid of the contrast
  double weight = 0;      // sum of positive contrast
  double roughness = 0;   // RMS residual of the background fit
  double offWire = kNaN;  // by colour: the core's distance from the wire's colour
};

struct Analysis {
  std::vector<Station> stations;
  // Contrast at every sample of the core (NaN elsewhere), laid out as the strip.
  std::vector<double> profiles;
  int across = 0;
  double coreHalf = 0;
  int innerSamples = 1;  // averaged into a station's contrast
  const double* profile(std::size_t i) const { return profiles.data() + i * std::size_t(across); }
};

// A soft wire's tails reach 2 `softness` past its box before the flanks
// that give the background begin.
double coreHalfOf(double width, double softness) { return width / 2 + 1.5 + 2 * softness; }
double stripHalfOf(double width, double softness) {
  return coreHalfOf(width, softness) + 1.5 + softness + kStep;
}

// The wire's share of the inner samples' mean, for a wire centred on the
// line: an inner contrast divided by it is the wire's full step.
double innerShare(double width, double softness) {
  const double inner = std::max(width / 2 - 0.5, kStep);
  double sum = 0;
  int n = 0;
  for (double s = -inner; s <= inner + 1e-9; s += kStep, ++n)
    sum += modelProfile(s, width, softness);
  return std::max(sum / n, 0.05);
}

// A wire of one colour is darker than a bright background and lighter than
// a dark one, so with `wireLuma` known (not NaN) each station's polarity is
// the side its background lies on; the sign then follows the background
// alone, not the core, and noise where the wire is absent stays unbiased.
// Without it every station takes `pol`.
Analysis analyse(const Strip& st, Polarity pol, double width, double softness,
                 double wireLuma = kNaN) {
  const double hw = width / 2;
  const double core = coreHalfOf(width, softness);
  const double flankIn = core, flankOut = core + 1.5 + softness;
  const double inner = std::max(hw - 0.5, kStep);
  Analysis an;
  an.coreHalf = core;
  an.across = st.across;
  an.stations.resize(st.t.size());
  an.profiles.assign(st.values.size(), kNaN);
  // Which samples across are flank, core and inner is the same at every
  // station: listed once, in order across, so each sum adds as it would.
  std::vector<int> flank, coreSamples;
  std::vector<double> flankS, coreS;  // their places across
  std::vector<char> innerSample;
  bool strictCore = true;  // every core sample also within `core` without the tolerance
  for (int j = 0; j < st.across; ++j) {
    const double s = st.s(j), d = std::abs(s);
    if (d >= flankIn - 1e-9 && d <= flankOut + 1e-9) {
      flank.push_back(j);
      flankS.push_back(s);
    }
    if (d <= core + 1e-9) {
      coreSamples.push_back(j);
      coreS.push_back(s);
      innerSample.push_back(d <= inner + 1e-9);
      strictCore = strictCore && d <= core;
    }
  }
  // The flank's sums of place alone, as a station with every flank sample
  // read adds them.
  double allN = 0, allSs = 0, allSss = 0;
  int allLeft = 0, allRight = 0;
  for (const double s : flankS) {
    allN += 1;
    allSs += s;
    allSss += s * s;
    (s < 0 ? allLeft : allRight) += 1;
  }
  for (std::size_t i = 0; i < st.t.size(); ++i) {
    const double* r = st.row(i);
    Station& out = an.stations[i];
    bool coreOk = true;
    for (std::size_t k = 0; k < coreSamples.size(); ++k) {
      if (std::isnan(r[coreSamples[k]]) && (strictCore || std::abs(coreS[k]) <= core))
        coreOk = false;
    }
    if (!coreOk) continue;
    double sv = 0, ssv = 0;
    bool whole = true;
    for (std::size_t k = 0; k < flank.size(); ++k) {
      const double v = r[flank[k]];
      if (std::isnan(v)) {
        whole = false;
        continue;
      }
      sv += v;
      ssv += flankS[k] * v;
    }
    double n = allN, ss = allSs, sss = allSss;
    int leftCount = allLeft, rightCount = allRight;
    if (!whole) {
      n = ss = sss = 0;
      leftCount = rightCount = 0;
      for (std::size_t k = 0; k < flank.size(); ++k) {
        if (std::isnan(r[flank[k]])) continue;
        const double s = flankS[k];
        n += 1;
        ss += s;
        sss += s * s;
        (s < 0 ? leftCount : rightCount) += 1;
      }
    }
    if (leftCount + rightCount < 4) continue;
    double slope = 0;
    const double det = n * sss - ss * ss;
    if (leftCount > 0 && rightCount > 0 && det > 1e-12) slope = (n * ssv - ss * sv) / det;
    const double level = (sv - slope * ss) / n;
    const bool dark = std::isnan(wireLuma) ? pol == Polarity::Dark : level > wireLuma;
    const double sign = dark ? 1.0 : -1.0;
    double res = 0, cin = 0, nin = 0, sw = 0, w = 0;
    for (std::size_t k = 0; k < flank.size(); ++k) {
      const double v = r[flank[k]];
      const double bg = level + slope * flankS[k];
      if (!std::isnan(v)) res += (v - bg) * (v - bg);
    }
    double* profile = an.profiles.data() + i * std::size_t(st.across);
    for (std::size_t k = 0; k < coreSamples.size(); ++k) {
      const int j = coreSamples[k];
      const double s = coreS[k], v = r[j];
      const double bg = level + slope * s;
      const double c = sign * (bg - v);
      profile[j] = c;
      if (innerSample[k]) {
        cin += c;
        nin += 1;
      }
      if (c > 0) {
        sw += s * c;
        w += c;
      }
    }
    out.valid = true;
    out.dark = dark;
    out.background = level;
    an.innerSamples = int(nin);
    out.contrast = cin / nin;
    out.weight = w;
    out.centre = w > 0 ? sw / w : 0;
    out.roughness = std::sqrt(res / n);
  }
  return an;
}

// The stations of the wire, from the clicks outwards as far as no gap of
// more than `gap` stations of weak contrast interrupts it. Contrast is weak
// below half its level just inside the click, so a wire whose contrast
// changes along it is followed to its end; a click past the end finds it
// inside, up to `inward` stations from the click, or up to `farInward`
// where only the background's noise lies by the click. With `seen` (the
// run by luma, whose stations these are), only as far in as it starts.
struct Run {
  std::ptrdiff_t lo = -1, hi = -1;
  bool loAtEdge = false, hiAtEdge = false;
  double loLevel = 0, hiLevel = 0;
  // Where each side started, and whether further than `inward` inside the click.
  std::ptrdiff_t loStart = -1, hiStart = -1;
  bool loPast = false, hiPast = false;
};

Run findRun(const Strip& st, const Analysis& an, double length, double typical, double gap,
            double near, double inward, double farInward, const Run* seen = nullptr) {
  Run run;
  std::ptrdiff_t first = -1, last = -1;
  for (std::size_t i = 0; i < st.t.size(); ++i) {
    if (st.t[i] < 0 || st.t[i] > length) continue;
    if (first < 0) first = std::ptrdiff_t(i);
    last = std::ptrdiff_t(i);
  }
  if (first < 0) return run;
  const std::ptrdiff_t count = std::ptrdiff_t(st.t.size());
  const auto strong = [&](std::ptrdiff_t i, double level) {
    return an.stations[std::size_t(i)].valid && an.stations[std::size_t(i)].contrast >= level;
  };
  // Below this, contrast is the background's own noise.
  std::vector<double> rough;
  for (std::ptrdiff_t i = first; i <= last; ++i) {
    if (an.stations[std::size_t(i)].valid) rough.push_back(an.stations[std::size_t(i)].roughness);
  }
  const double noise = rough.empty() ? 0 : 2.5 * median(rough) / std::sqrt(double(an.innerSamples));
  const auto levelNear = [&](std::ptrdiff_t from, int dir) {
    std::vector<double> e;
    for (std::ptrdiff_t i = from; i >= first && i <= last && std::abs(i - from) <= near; i += dir) {
      if (an.stations[std::size_t(i)].valid) e.push_back(an.stations[std::size_t(i)].contrast);
    }
    const double local = e.empty() ? typical : median(e);
    return std::max({0.5 * local, 0.1 * typical, noise});
  };
  // Whether the wire is seen from station i on, inwards: most of the next
  // `gap` stations strong too, so one station of noise is not taken for it.
  const auto seenFrom = [&](std::ptrdiff_t i, int dir, double level) {
    int stations = 0, strongOnes = 0;
    for (std::ptrdiff_t j = i; j >= first && j <= last && double(std::abs(j - i)) <= gap + 1e-9;
         j += dir) {
      ++stations;
      strongOnes += strong(j, level);
    }
    return strong(i, level) && 2 * strongOnes > stations;
  };
  // Where what lies by the click (`inward` stations) stands out by no more
  // than the background's noise or a twentieth of the wire's contrast (a
  // textured background's own), the click is past the wire's end: it starts
  // where it stands out as it does along most of its length (a
  // photograph's own edges stand out as much as a faint wire), up to
  // `farInward` inside, and is followed out from there. Else it starts at
  // the first strong station by the click, or at the click itself: the user
  // clicked on the wire where it barely shows.
  const double absent = std::max(noise, 0.05 * typical);
  const auto start = [&](std::ptrdiff_t from, int dir, double level, bool& past) {
    std::vector<double> by;
    for (std::ptrdiff_t i = from; i >= first && i <= last && std::abs(i - from) <= inward;
         i += dir) {
      if (an.stations[std::size_t(i)].valid) by.push_back(an.stations[std::size_t(i)].contrast);
    }
    if (median(by) < absent && (!seen || (dir > 0 ? seen->loPast : seen->hiPast))) {
      const std::ptrdiff_t until = !seen     ? from + dir * std::ptrdiff_t(farInward)
                                   : dir > 0 ? seen->loStart
                                             : seen->hiStart;
      past = true;
      for (std::ptrdiff_t i = from; i >= first && i <= last && dir * (until - i) >= 0; i += dir) {
        if (seenFrom(i, dir, 0.5 * typical)) return i;
      }
      if (seen) return until;
      past = false;
    }
    for (std::ptrdiff_t i = from; i >= first && i <= last && std::abs(i - from) <= inward;
         i += dir) {
      if (strong(i, level)) return i;
    }
    return from;
  };
  const auto extend = [&](std::ptrdiff_t& end, int dir, double level, bool& atEdge) {
    for (std::ptrdiff_t j = end + dir;
         j >= 0 && j < count && double(std::abs(j - end)) <= gap + 1e-9; j += dir) {
      if (!an.stations[std::size_t(j)].valid) {
        // Only an edge reached right after the last strong station ends the wire there.
        atEdge = j == end + dir;
        return;
      }
      if (strong(j, level)) end = j;
    }
  };
  run.loLevel = levelNear(first, +1);
  run.hiLevel = levelNear(last, -1);
  run.lo = start(first, +1, run.loLevel, run.loPast);
  run.hi = start(last, -1, run.hiLevel, run.hiPast);
  if (run.lo > run.hi) {
    run.loPast = run.hiPast = false;
    run.lo = first;
    run.hi = last;
  }
  // From a click past the end, the level is the wire's own where it starts.
  if (run.loPast) run.loLevel = levelNear(run.lo, +1);
  if (run.hiPast) run.hiLevel = levelNear(run.hi, -1);
  run.loStart = run.lo;
  run.hiStart = run.hi;
  // By colour, past the end the wire may go on over another background at a
  // lower but steady contrast (a dark wire over black is barely darker):
  // follow it at half that contrast while it is above the noise and the core
  // keeps the wire's own colour, so a darker streak of the background is not
  // taken for it.
  const double least = std::max(0.1 * typical, noise);
  const auto follow = [&](std::ptrdiff_t& end, int dir, double& level, bool& atEdge) {
    for (;;) {
      extend(end, dir, level, atEdge);
      if (atEdge) return;
      std::vector<double> past, off;
      for (std::ptrdiff_t j = end + dir;
           j >= 0 && j < count && double(std::abs(j - end)) <= gap + 1e-9; j += dir) {
        const Station& s = an.stations[std::size_t(j)];
        if (!s.valid || std::isnan(s.offWire)) return;
        past.push_back(s.contrast);
        off.push_back(s.offWire);
      }
      if (past.size() < 3 || !(median(off) < 0.5 * typical)) return;
      const double lower = 0.5 * median(past);
      if (!(lower >= least && lower < level)) return;
      level = lower;
    }
  };
  follow(run.lo, -1, run.loLevel, run.loAtEdge);
  follow(run.hi, +1, run.hiLevel, run.hiAtEdge);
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

// The mean colour of the core and of the background beside it across the
// line at t; false where the core or both flanks lie outside the picture.
struct Colours {
  std::array<double, 3> core{}, back{};
};

bool coloursAt(const Sampler& px, const Line& line, double t, double width, Colours& out) {
  const double hw = width / 2;
  const double inner = std::max(hw - 0.5, kStep);
  const double flankIn = hw + 1.5, flankOut = hw + 3.0;
  std::array<double, 3> c{}, l{}, r{};
  int nc = 0, nl = 0, nr = 0;
  // Affine in s: inside when both ends are (a step past the last s).
  const bool inside = px.inside(line.at(t, -flankOut - kStep), line.at(t, flankOut + kStep));
  for (double s = -flankOut; s <= flankOut + 1e-9; s += kStep) {
    const double d = std::abs(s);
    const bool isCore = d <= inner + 1e-9, isFlank = d >= flankIn - 1e-9;
    if (!isCore && !isFlank) continue;
    const Point q = line.at(t, s);
    double v[3];
    if (inside)
      px.colourInside(q.x, q.y, v);
    else if (!px.colourAt(q.x, q.y, v))
      continue;
    std::array<double, 3>& into = isCore ? c : s < 0 ? l : r;
    (isCore ? nc : s < 0 ? nl : nr) += 1;
    for (int k = 0; k < 3; ++k) into[std::size_t(k)] += v[k];
  }
  if (nc == 0 || nl + nr == 0) return false;
  for (std::size_t k = 0; k < 3; ++k) {
    out.core[k] = c[k] / nc;
    out.back[k] = nl > 0 && nr > 0 ? 0.5 * (l[k] / nl + r[k] / nr) : (l[k] + r[k]) / (nl + nr);
  }
  return true;
}

double colourDistance(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                   (a[2] - b[2]) * (a[2] - b[2]));
}

// How much nearer the wire's own colour a station's core is than the
// background beside it: |background - wire| - |core - wire|. Near zero where
// the wire is absent, whatever the background's brightness or texture.
double nearness(const Colours& c, const std::array<double, 3>& wire) {
  return colourDistance(c.back, wire) - colourDistance(c.core, wire);
}

// The analysis with each station's contrast by colour; `wire` becomes the
// median core colour of the run's stations.
Analysis colourAnalysis(const Sampler& px, const Line& line, const Strip& st, const Analysis& an,
                        const Run& run, double width, std::array<double, 3>& wire) {
  const std::size_t n = st.t.size();
  std::vector<Colours> colours(n);
  Analysis out = an;
  for (std::size_t i = 0; i < n; ++i) {
    Station& o = out.stations[i];
    if (o.valid) o.valid = coloursAt(px, line, st.t[i], width, colours[i]);
  }
  for (std::size_t k = 0; k < 3; ++k) {
    std::vector<double> v;
    for (std::ptrdiff_t i = run.lo; i <= run.hi; ++i) {
      if (out.stations[std::size_t(i)].valid) v.push_back(colours[std::size_t(i)].core[k]);
    }
    wire[k] = median(v);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!out.stations[i].valid) continue;
    out.stations[i].contrast = nearness(colours[i], wire);
    out.stations[i].offWire = colourDistance(colours[i].core, wire);
  }
  return out;
}

// How much of the way from the background beside it to the wire's colour
// the core's colour lies: 1 on the wire, 0 off it, a half where the wire
// covers half the core, whatever the background's own contrast.
double wireShare(const Colours& c, const std::array<double, 3>& wire) {
  double along = 0, span = 0;
  for (std::size_t k = 0; k < 3; ++k) {
    const double d = wire[k] - c.back[k];
    along += (c.core[k] - c.back[k]) * d;
    span += d * d;
  }
  return along / span;
}

// An end found between two stations, placed to a quarter pixel: where the
// core's share of the wire's colour falls through a half closest to `t`
// or, when the wire goes on past that window (the stations' end cut short),
// first beyond it, up to `further` px. Where the background comes within
// half `level` of the wire's colour the share is no measure, and the
// colour's nearness to the wire falling through `level` stands in, within
// the window alone; else the share is the better, since a background
// nearer the wire's colour beside the wire (a dark gap among grass beside
// a dark wire) lowers the nearness inside the wire as an end would.
double refineEnd(const Sampler& px, const Line& line, double t, double width,
                 const std::array<double, 3>& wire, double level, int dir, double further) {
  constexpr int kHalf = 6;  // quarter pixels each way
  const int last = kHalf + int(std::ceil(further / 0.25));
  const double distinctFrom = 0.5 * level;
  std::vector<double> at, share, near;
  bool distinct = true;
  for (int k = -kHalf; k <= last; ++k) {
    const double u = t + dir * k * 0.25;  // from inside the wire outwards
    Colours c;
    if (!coloursAt(px, line, u, width, c)) break;
    const bool apart = colourDistance(c.back, wire) > distinctFrom;
    if (k > kHalf && !(distinct && apart)) break;
    distinct = distinct && apart;
    at.push_back(u);
    near.push_back(nearness(c, wire));
    share.push_back(apart ? wireShare(c, wire) : 0);
  }
  const std::vector<double>& m = distinct ? share : near;
  const double through = distinct ? 0.5 : level;
  const std::size_t window = std::min(at.size(), std::size_t(2 * kHalf + 1));
  double best = t, bestGap = std::numeric_limits<double>::infinity();
  for (std::size_t k = 1; k < m.size(); ++k) {
    if (!(m[k - 1] >= through && m[k] < through)) continue;
    const double x = at[k - 1] + (at[k] - at[k - 1]) * (m[k - 1] - through) / (m[k - 1] - m[k]);
    if (k >= window) return bestGap < std::numeric_limits<double>::infinity() ? best : x;
    if (std::abs(x - t) < bestGap) {
      bestGap = std::abs(x - t);
      best = x;
    }
  }
  return best;
}

// The wire's width and contrast from the mean profile of the run, by least
// squares against the model at every width on a 0.05 px grid.
double fitWidth(const Strip& st, const Analysis& an, const Run& run, double centre, double widest,
                double& contrast, double& softness) {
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
  struct Best {
    double error = std::numeric_limits<double>::infinity();
    double width = 0, contrast = 0;
  };
  // The core's samples, each one's place from the centre and mean profile.
  std::vector<int> core;
  std::vector<double> from, mean;
  double dd = 0;
  for (int j = 0; j < st.across; ++j) {
    if (std::abs(st.s(j)) > an.coreHalf + 1e-9) continue;
    core.push_back(j);
    from.push_back(st.s(j) - centre);
    mean.push_back(sum[std::size_t(j)] / count);
    dd += mean.back() * mean.back();
  }
  const auto search = [&](double softness, double lo, double hi, double step, Best& best) {
    for (double w = lo; w <= hi + 1e-9; w += step) {
      double mm = 0, md = 0;
      for (std::size_t k = 0; k < core.size(); ++k) {
        const double m = modelProfile(from[k], w, softness), d = mean[k];
        mm += m * m;
        md += m * d;
      }
      if (mm <= 0) continue;
      const double error = dd - md * md / mm;
      if (error < best.error) best = {error, w, md / mm};
    }
  };
  // A sharp wire's box, then softer ones on a coarse grid refined around
  // the best: a softer model must explain clearly more of the profile to be
  // taken, since texture beside a sharp wire also looks like a little blur.
  Best sharp;
  search(0, 0.5, widest, 0.05, sharp);
  // The soft grid's widths are whole multiples of kStep apart from each
  // sample's edges, so each edge's erf is one of a table's, shared by all.
  const int most = int(std::floor(widest / 0.5 + 1e-9));  // widths 0.5, 1.0, ... up to widest
  const auto searchGrid = [&](double softness, Best& best) {
    if (core.empty()) return;
    const double k = 1 / std::sqrt(2 * (softness * softness + 0.25));
    const int lo = core.front() - most, hi = core.back() + most;
    std::vector<double> edge(std::size_t(hi - lo + 1));
    for (int i = lo; i <= hi; ++i) edge[std::size_t(i - lo)] = std::erf((st.s(i) - centre) * k);
    for (int m = 1; m <= most; ++m) {  // the width 0.5 m: m samples each side
      double mm = 0, md = 0;
      for (std::size_t c = 0; c < core.size(); ++c) {
        const int j = core[c];
        const double model = 0.5 * (edge[std::size_t(j + m - lo)] - edge[std::size_t(j - m - lo)]);
        const double d = mean[c];
        mm += model * model;
        md += model * d;
      }
      if (mm <= 0) continue;
      const double error = dd - md * md / mm;
      if (error < best.error) best = {error, 0.5 * m, md / mm};
    }
  };
  Best soft;
  double sigma = 0;
  for (const double s : {0.5, 0.75, 1.0, 1.5, 2.0, 2.5, 3.0, 4.0}) {
    Best b;
    searchGrid(s, b);
    if (b.error < soft.error) {
      soft = b;
      sigma = s;
    }
  }
  search(sigma, std::max(0.5, soft.width - 0.5), std::min(widest, soft.width + 0.5), 0.05, soft);
  const Best& chosen = soft.error < 0.1 * sharp.error ? soft : sharp;
  softness = &chosen == &soft ? sigma : 0;
  contrast = chosen.contrast;
  return chosen.width;
}

// Where along the line the run's contrast falls through `level`, between
// the last strong station and the first weak one; the frame's edge when the
// run reaches it.
double endOf(const Sampler& px, const Line& line, const Strip& st, const Analysis& an,
             std::ptrdiff_t end, bool atEdge, int dir, double level) {
  const double t = st.t[std::size_t(end)];
  if (atEdge) return t + px.exit(line.at(t, 0), line.u, dir > 0);
  const std::ptrdiff_t next = end + dir;
  if (next < 0 || next >= std::ptrdiff_t(st.t.size())) return t;
  const double e0 = an.stations[std::size_t(end)].contrast;
  const double e1 = an.stations[std::size_t(next)].contrast;
  const double share = e0 > e1 ? std::clamp((e0 - level) / (e0 - e1), 0.0, 1.0) : 0.5;
  return t + share * (st.t[std::size_t(next)] - t);
}

// The wire's own value in the channel, from the run's stations where it stands out: each
// one's background less its contrast scaled up to the wire's full step.
// NaN when no station stands out.
double wireLumaOf(const Analysis& an, const Run& run, double level, double width, double softness) {
  const double share = innerShare(width, softness);
  std::vector<double> v;
  for (std::ptrdiff_t i = run.lo; i <= run.hi; ++i) {
    const Station& s = an.stations[std::size_t(i)];
    if (s.valid && s.contrast >= level)
      v.push_back(s.background - (s.dark ? 1 : -1) * s.contrast / share);
  }
  return median(v);
}

// The polarity of most of the run's stations where the wire stands out.
Polarity mostOf(const Analysis& an, const Run& run, double level, Polarity otherwise) {
  int dark = 0, light = 0;
  for (std::ptrdiff_t i = run.lo; i <= run.hi; ++i) {
    const Station& s = an.stations[std::size_t(i)];
    if (s.valid && s.contrast >= level) (s.dark ? dark : light) += 1;
  }
  return dark > light ? Polarity::Dark : light > dark ? Polarity::Light : otherwise;
}

// The wire near the line the coarse search found, its centre line, width
// and ends refined; `found` false when it does not stand out.
// `clarity`: how far the wire stands out of the background's own
// roughness, times the share of the clicks' stretch it covers; a found
// wire's confidence saturates where this still tells two fits apart.
WireFit refine(const Sampler& px, Point roughA, Point roughB, const Coarse& coarse,
               const FitSettings& fs, double& clarityOut) {
  WireFit none;
  none.a = roughA;
  none.b = roughB;
  const double roughLength = distance(roughA, roughB);
  const Line rough = lineThrough(roughA, roughB);
  Point p0 = rough.at(0, coarse.offsetA);
  Point p1 = rough.at(roughLength, coarse.offsetB);
  double width = coarse.width;
  double softness = 0;
  double contrast = 0;
  double wireLuma = kNaN;  // unknown until the first round has seen the wire
  const double beyond = fs.searchBeyond + fs.searchBeyondShare * roughLength;
  // The last round only measures: line, width and ends settled. A line
  // alone settles in two, its ends where the stations find them.
  const int rounds = fs.measureEnds ? 4 : 2;
  for (int round = 0;; ++round) {
    const Line line = lineThrough(p0, p1);
    const double length = distance(p0, p1);
    std::vector<double> t;
    // A few hundred stations along, but in the round that finds the ends
    // every pixel near them: beyond the clicks and `reach` inside.
    const bool dense = fs.measureEnds && round + 1 == rounds;
    // A line alone (a short piece of a curve) is placed well from a hundred.
    const double step =
        dense ? 1.0 : std::max(1.0, (length + 2 * beyond) / (fs.measureEnds ? 400 : 100));
    const double sparse = std::max(1.0, length / 400);
    const double reach = 40 + 2 * width;  // beyond what findRun looks at inside the clicks
    for (double v = -std::floor(beyond); v <= length + beyond;) {
      t.push_back(v);
      const bool near = dense && (v < reach || v > length - reach - sparse);
      v += near ? 1.0 : dense ? sparse : step;
    }
    const Strip st = sampleStrip(px, line, std::move(t), stripHalfOf(width, softness));
    const Analysis an = analyse(st, coarse.polarity, width, softness, wireLuma);
    // The median contrast of `a`'s stations between the clicks.
    const auto typicalOf = [&](const Analysis& a) {
      std::vector<double> inner;
      for (std::size_t i = 0; i < st.t.size(); ++i) {
        if (st.t[i] >= 0 && st.t[i] <= length && a.stations[i].valid)
          inner.push_back(a.stations[i].contrast);
      }
      return median(inner);
    };
    // The run of `a`'s stations at the wire's width as it stands.
    const auto runOf = [&](const Analysis& a, double typicalOfA, double farInward,
                           const Run* seen) {
      return findRun(st, a, length, typicalOfA, (3 + std::ceil(width)) / step, 30 / step,
                     std::min(12 + 2 * width, length / 4) / step, farInward, seen);
    };
    const double typical = typicalOf(an);
    if (!(typical > 0)) return none;
    const double level = 0.5 * typical;
    const Run run = runOf(an, typical, round + 1 == rounds ? length / 2 / step : 0, nullptr);
    if (run.lo < 0) return none;
    double offset = 0, slope = 0;
    if (!fitCentreLine(st, an, run, offset, slope)) return none;
    const double mid = 0.5 * (st.t[std::size_t(run.lo)] + st.t[std::size_t(run.hi)]);
    double fittedSoftness = 0;
    // A line alone takes the coarse width until its last round.
    const double fitted =
        fs.measureEnds || round + 1 == rounds
            ? fitWidth(st, an, run, offset + slope * mid, fs.widestWire, contrast, fittedSoftness)
            : 0;
    if (fitted > 0) {
      width = fitted;
      softness = fittedSoftness;
    }
    const double ownLuma = wireLumaOf(an, run, level, width, softness);
    if (!std::isnan(ownLuma)) wireLuma = ownLuma;

    if (round + 1 < rounds) {
      p0 = line.at(0, offset);
      p1 = line.at(length, offset + slope * length);
      continue;
    }
    WireFit f;
    // The ends by colour where it tells more: a wire as bright as what lies
    // behind it may still differ from it in hue.
    std::array<double, 3> wireColour{};
    Analysis byColour;
    double colourTypical = std::numeric_limits<double>::quiet_NaN();
    if (fs.measureEnds) {
      byColour = colourAnalysis(px, line, st, an, run, width, wireColour);
      colourTypical = typicalOf(byColour);
    }
    const bool colourEnds = colourTypical > 0;
    const Analysis& endsFrom = colourEnds ? byColour : an;
    const Run ends = colourEnds ? runOf(byColour, colourTypical, length / 2 / step, &run) : run;
    double ta = endOf(px, line, st, endsFrom, ends.lo, ends.loAtEdge, -1, ends.loLevel);
    double tb = endOf(px, line, st, endsFrom, ends.hi, ends.hiAtEdge, +1, ends.hiLevel);
    if (colourEnds && !ends.loAtEdge)
      ta = refineEnd(px, line, ta, width, wireColour, ends.loLevel, -1, 3 + std::ceil(width));
    if (colourEnds && !ends.hiAtEdge)
      tb = refineEnd(px, line, tb, width, wireColour, ends.hiLevel, +1, 3 + std::ceil(width));
    f.a = line.at(ta, offset + slope * ta);
    f.b = line.at(tb, offset + slope * tb);
    f.aAtEdge = ends.loAtEdge;
    f.bAtEdge = ends.hiAtEdge;
    f.polarity = mostOf(an, run, level, coarse.polarity);
    f.width = width;
    f.softness = softness;
    f.contrast = contrast > 0 ? contrast : typical;
    f.level = wireLuma;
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
    // The wire comes within the search of both clicks: a line the rounds
    // turned away from them (clicks across a wire, not along it) is not it.
    const auto offLine = [&](Point c) {
      return std::abs((f.b.x - f.a.x) * (c.y - f.a.y) - (f.b.y - f.a.y) * (c.x - f.a.x)) /
             distance(f.a, f.b);
    };
    const double near = fs.searchAcross + width / 2 + 1;
    f.found = coverage >= 0.5 && clarity >= 3.0 && f.contrast >= 0.004 && offLine(roughA) <= near &&
              offLine(roughB) <= near;
    if (!f.found) return none;
    clarityOut = coverage * clarity;
    return f;
  }
}

// The fit by one channel alone, as before colour: the polarity found first,
// then both at once for a wire whose contrast flips along it.
WireFit fitBy(const Picture& picture, const Channel& channel, Point roughA, Point roughB,
              const FitSettings& fs, double& clarity) {
  WireFit none;
  none.a = roughA;
  none.b = roughB;
  clarity = 0;
  const Sampler px(picture, channel);
  const std::vector<Coarse> byPolarity = coarseSearch(px, roughA, roughB, fs, false);
  WireFit best = none;
  if (byPolarity[0].score > 0) {
    best = refine(px, roughA, roughB, byPolarity[0], fs, clarity);
    if (best.found && best.polarity == byPolarity[0].polarity) {
      best.channel = channel;
      return best;
    }
  }
  // A wire whose contrast flips along it answers either polarity only on
  // part of its length, where a short strong stretch (the wire crossing
  // something bright) can outscore the rest and mislead the line; such a
  // wire is looked for by both polarities at once, and the clearer fit kept.
  const Coarse flipping = coarseSearch(px, roughA, roughB, fs, true)[0];
  if (flipping.score > 0 && (!fs.polarity || flipping.polarity == *fs.polarity)) {
    double c = 0;
    const WireFit f = refine(px, roughA, roughB, flipping, fs, c);
    if (f.found && (!fs.polarity || f.polarity == *fs.polarity) &&
        (!best.found || f.confidence > best.confidence)) {
      best = f;
      clarity = c;
    }
  }
  if (!best.found) clarity = 0;
  best.channel = channel;
  return best;
}

// The direction in red, green and blue from the background beside a found
// wire to the wire's own colour, unit length: the channel it differs most
// by. Luma when the two cannot be told apart.
Channel colourOf(const Picture& picture, const WireFit& f) {
  const Sampler px(picture, {});
  const Line line = lineThrough(f.a, f.b);
  const double length = distance(f.a, f.b);
  std::array<std::vector<double>, 3> d;
  const int n = std::clamp(int(length / 2), 2, 200);
  for (int i = 0; i < n; ++i) {
    Colours c;
    if (!coloursAt(px, line, length * (i + 0.5) / n, f.width, c)) continue;
    for (std::size_t k = 0; k < 3; ++k) d[k].push_back(c.core[k] - c.back[k]);
  }
  const double r = median(d[0]), g = median(d[1]), b = median(d[2]);
  const double norm = std::sqrt(r * r + g * g + b * b);
  if (!(norm > 1e-6)) return {};
  return {r / norm, g / norm, b / norm};
}

// The fit between the clicks and within the reach beyond them alone.
WireFit fitWithin(const Picture& picture, Point roughA, Point roughB, const FitSettings& fs) {
  WireFit none;
  none.a = roughA;
  none.b = roughB;
  if (picture.pixels == nullptr || picture.width <= 0 || picture.height <= 0) return none;
  const double apart = distance(roughA, roughB);
  if (!(apart >= 1.0) || !std::isfinite(apart)) return none;
  double clarity = 0;
  if (fs.channel) return fitBy(picture, *fs.channel, roughA, roughB, fs, clarity);
  // Luma first: where the wire stands out clearly by it, as most do, that
  // fit stands. Else the wire's contrast in colour: red against green and
  // blue against yellow, each to find it, then the difference of its own
  // colour from the background's beside it, the channel it stands out by
  // most; the clearest fit is kept.
  constexpr double kClear = 10;  // where a fit's confidence saturates
  WireFit best = fitBy(picture, {}, roughA, roughB, fs, clarity);
  if (best.found && clarity >= kClear) return best;
  double bestClarity = clarity;
  const auto consider = [&](const Channel& c) {
    double k = 0;
    const WireFit f = fitBy(picture, c, roughA, roughB, fs, k);
    if (f.found && k > bestClarity) {
      best = f;
      bestClarity = k;
    }
  };
  consider({0.7071, -0.7071, 0});
  consider({0.4082, 0.4082, -0.8165});
  if (best.found) {
    // Signed so that the wire, lighter than the background along its own
    // colour, is of the polarity asked for.
    Channel own = colourOf(picture, best);
    if (fs.polarity == Polarity::Dark) own = {-own.red, -own.green, -own.blue};
    if (!own.isLuma()) consider(own);
  }
  return best;
}

// Whether `end` lies where the search beyond the click `from` (towards it,
// away from `other`) stopped: the wire was still seen there.
bool atReach(Point end, Point from, Point other, double reach) {
  const double len = distance(from, other);
  const double t =
      ((end.x - from.x) * (from.x - other.x) + (end.y - from.y) * (from.y - other.y)) / len;
  return t > reach - 3;
}

}  // namespace

WireFit fitWire(const Picture& picture, Point roughA, Point roughB, const FitSettings& fs) {
  WireFit f = fitWithin(picture, roughA, roughB, fs);
  if (!fs.measureEnds || !fs.runOn) return f;
  // A wire still seen as far as its ends were looked for goes on: looked
  // for again from the ends found, along its line, as it was found, until
  // it ends or leaves the picture. Each look reaches further than the last,
  // so a wire clicked far inside its ends costs a few looks.
  FitSettings again = fs;
  again.searchAcross = std::min(fs.searchAcross, 2.0);
  again.searchBeyondShare = std::max(fs.searchBeyondShare, 0.25);
  const FitSettings* used = &fs;
  const int most = 2 + int(std::log2(1 + double(picture.width + picture.height)));
  for (int look = 0; f.found && look < most; ++look) {
    const double reach = used->searchBeyond + used->searchBeyondShare * distance(roughA, roughB);
    const bool onA = !f.aAtEdge && atReach(f.a, roughA, roughB, reach);
    const bool onB = !f.bAtEdge && atReach(f.b, roughB, roughA, reach);
    if (!onA && !onB) break;
    again.polarity = f.polarity;
    again.channel = f.channel;
    // The found ends as the clicks: the wire is known between them.
    roughA = f.a;
    roughB = f.b;
    used = &again;
    const WireFit g = fitWithin(picture, roughA, roughB, again);
    if (!g.found || distance(g.a, g.b) <= distance(f.a, f.b) + 1) break;
    f = g;
  }
  return f;
}

namespace {

// Samples across at each station along its own normal, as sampleStrip
// takes them across a line.
Strip stripAcross(const Sampler& px, const std::vector<Point>& at, const std::vector<Point>& across,
                  double half) {
  Strip st;
  st.t.assign(at.size(), 0.0);
  st.across = int(std::lround(2 * half / kStep)) + 1;
  st.half = (st.across - 1) * kStep / 2;
  st.values.resize(at.size() * std::size_t(st.across));
  std::vector<double> dx(std::size_t(st.across)), dy(std::size_t(st.across));
  for (std::size_t i = 0; i < at.size(); ++i) {
    double* r = st.values.data() + i * std::size_t(st.across);
    for (int j = 0; j < st.across; ++j) {
      dx[std::size_t(j)] = st.s(j) * across[i].x;
      dy[std::size_t(j)] = st.s(j) * across[i].y;
    }
    const Point first{at[i].x + dx.front(), at[i].y + dy.front()};
    const Point last{at[i].x + dx.back(), at[i].y + dy.back()};
    if (px.inside(first, last)) {
      px.insideRow(at[i].x, at[i].y, dx.data(), dy.data(), st.across, r);
      continue;
    }
    for (std::size_t j = 0; j < dx.size(); ++j) r[j] = px.at(at[i].x + dx[j], at[i].y + dy[j]);
  }
  return st;
}

}  // namespace

std::vector<Crossing> crossings(const Picture& picture, const WireFit& like,
                                const std::vector<Point>& at, const std::vector<Point>& across) {
  std::vector<Crossing> out(at.size());
  if (picture.pixels == nullptr || at.size() != across.size() || at.empty()) return out;
  const Sampler px(picture, like.channel);
  const Strip st = stripAcross(px, at, across, stripHalfOf(like.width, like.softness));
  const Analysis an = analyse(st, like.polarity, like.width, like.softness, like.level);
  for (std::size_t i = 0; i < at.size(); ++i) {
    const Station& s = an.stations[i];
    out[i] = {s.valid, s.centre, s.contrast};
  }
  return out;
}

Profile profileAcross(const Picture& picture, const WireFit& like, const std::vector<Point>& at,
                      const std::vector<Point>& across, double widest) {
  Profile out;
  if (picture.pixels == nullptr || at.size() != across.size() || at.empty()) return out;
  const Sampler px(picture, like.channel);
  const Strip st = stripAcross(px, at, across, stripHalfOf(like.width, like.softness));
  Analysis an = analyse(st, like.polarity, like.width, like.softness, like.level);
  std::vector<double> level;
  for (const Station& s : an.stations) {
    if (s.valid) level.push_back(s.contrast);
  }
  const double least = 0.5 * median(level);
  if (!(least > 0)) return out;
  for (Station& s : an.stations) s.valid = s.valid && s.contrast >= least;
  Run all;
  all.lo = 0;
  all.hi = std::ptrdiff_t(at.size()) - 1;
  out.width = fitWidth(st, an, all, 0, widest, out.contrast, out.softness);
  out.found = out.width > 0 && out.contrast > 0;
  return out;
}

BandControls controlsFor(const WireFit& f, const ControlChoice& c) {
  BandControls out;
  const double len = distance(f.a, f.b);
  const Point u = len > 0 ? Point{(f.b.x - f.a.x) / len, (f.b.y - f.a.y) / len} : Point{};
  out.pointA = {f.a.x - u.x * c.endMargin, f.a.y - u.y * c.endMargin};
  out.pointB = {f.b.x + u.x * c.endMargin, f.b.y + u.y * c.endMargin};
  out.thickness = std::clamp(
      (f.width / 2 + c.thicknessMargin + c.softReach * f.softness) / std::max(c.slope, 0.05), 0.0,
      100.0);
  out.slope = std::clamp(c.slope, 0.0, 1.0);
  out.mirrorBlend = std::clamp(c.mirrorBlend, 0.0, 1.0);
  return out;
}

}  // namespace fit

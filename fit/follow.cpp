#include "fit/follow.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace fit {
namespace {

constexpr std::size_t kPath = 6;     // fits the prediction is drawn through
constexpr std::size_t kMisses = 8;   // misses the tolerance is judged from
constexpr double kLeastMiss = 1.5;   // pixels: below this a fit always agrees
constexpr double kMissSpread = 4.0;  // agreeing: within this many typical misses
constexpr std::size_t kDoubts = 2;   // doubted fits in a row that may start a new path
// Pixels: the searches across where the wire last was, nearest first, so a
// camera that shakes by as much finds it again.
constexpr std::array<double, 2> kWiderAcross{12, 32};
constexpr double kCurveInset = 10;  // pixels: a curve's outer clicks inside its ends

double distance(Point p, Point q) { return std::hypot(q.x - p.x, q.y - p.y); }

// The least-squares polynomial of `degree` (0 to 2) through (t, v), at t = 0.
double extrapolate(const std::vector<double>& t, const std::vector<double>& v, int degree) {
  const int n = degree + 1;
  double m[3][4] = {};
  for (std::size_t i = 0; i < t.size(); ++i) {
    double p[3] = {1, t[i], t[i] * t[i]};
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < n; ++c) m[r][c] += p[r] * p[c];
      m[r][n] += p[r] * v[i];
    }
  }
  for (int c = 0; c < n; ++c) {
    int pivot = c;
    for (int r = c + 1; r < n; ++r) {
      if (std::abs(m[r][c]) > std::abs(m[pivot][c])) pivot = r;
    }
    std::swap(m[c], m[pivot]);
    if (std::abs(m[c][c]) < 1e-12) return v.back();
    for (int r = 0; r < n; ++r) {
      if (r == c) continue;
      const double k = m[r][c] / m[c][c];
      for (int k2 = c; k2 <= n; ++k2) m[r][k2] -= k * m[c][k2];
    }
  }
  return m[0][n] / m[0][0];
}

// `p`, or where the line from it to `q` first comes `margin` px inside the
// picture: a rough point off the picture shows the fit nothing to start
// from, and it puts the end at the picture's edge, however far inside the
// wire ends. `p` itself where that line misses the picture.
Point intoPicture(Point p, Point q, const Picture& picture) {
  constexpr double margin = 2;
  double enter = 0, leave = 1;
  const auto clip = [&](double from, double step, double lo, double hi) {
    if (std::abs(step) < 1e-12) return from >= lo && from <= hi;
    double s0 = (lo - from) / step, s1 = (hi - from) / step;
    if (s0 > s1) std::swap(s0, s1);
    enter = std::max(enter, s0);
    leave = std::min(leave, s1);
    return enter <= leave;
  };
  if (!clip(p.x, q.x - p.x, margin, picture.width - 1 - margin) ||
      !clip(p.y, q.y - p.y, margin, picture.height - 1 - margin))
    return p;
  return {p.x + enter * (q.x - p.x), p.y + enter * (q.y - p.y)};
}

double median(std::deque<double> v) {
  const auto mid = v.begin() + std::ptrdiff_t(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

}  // namespace

Motion::Motion(std::vector<Point> start) : path_{{0, std::move(start)}} {}

std::vector<Point> Motion::predict(const std::deque<Seen>& path, long frame) {
  // Steady motion from a few fits; acceleration only from enough of them,
  // and not across a gap, where a curve's error grows with the square.
  const bool gap = frame - path.back().frame > 1;
  const int degree = path.size() >= 4 && !gap ? 2 : path.size() >= 2 ? 1 : 0;
  std::vector<double> t;
  for (const Seen& s : path) t.push_back(double(s.frame - frame));
  std::vector<Point> out;
  for (std::size_t i = 0; i < path.back().at.size(); ++i) {
    std::vector<double> x, y;
    for (const Seen& s : path) {
      x.push_back(s.at[i].x);
      y.push_back(s.at[i].y);
    }
    out.push_back({extrapolate(t, x, degree), extrapolate(t, y, degree)});
  }
  return out;
}

std::vector<Point> Motion::next() { return predict(path_, ++frame_); }

double Motion::tolerance() const {
  if (misses_.empty()) return kLeastMiss;
  return std::max(kLeastMiss, kMissSpread * median(misses_));
}

double Motion::missOf(const std::vector<Point>& fitted, const std::vector<Point>& expected) {
  double miss = 0;
  for (std::size_t i = 0; i < fitted.size(); ++i)
    miss = std::max(miss, distance(fitted[i], expected[i]));
  return miss;
}

void Motion::accept(const std::vector<Point>& fitted, double miss) {
  // A prediction from one fit knows no motion: its miss is the motion itself.
  if (path_.size() >= 2) {
    misses_.push_back(miss);
    if (misses_.size() > kMisses) misses_.pop_front();
  }
  path_.push_back({frame_, fitted});
  if (path_.size() > kPath) path_.pop_front();
}

void Motion::take(const std::vector<Point>& fitted, double miss) {
  const double tol = tolerance();
  if (miss <= tol || path_.size() < 2) {
    accept(fitted, miss);
    doubts_.clear();
    return;
  }
  // Far from the prediction: a fit gone wrong, or motion that changed. The
  // fits doubted on the frames just before tell the second when this one
  // keeps to a path of their own.
  if (!doubts_.empty() && doubts_.back().frame != frame_ - 1) doubts_.clear();
  if (!doubts_.empty()) {
    const double own = missOf(fitted, predict(doubts_, frame_));
    if (own <= tol) {
      path_ = doubts_;
      accept(fitted, own);
      doubts_.clear();
      return;
    }
  }
  doubts_.push_back({frame_, fitted});
  if (doubts_.size() > kDoubts) doubts_.pop_front();
}

Follower::Follower(const WireFit& start) : good_(start), motion_({start.a, start.b}) {}

WireFit Follower::next(const Picture& picture, bool& found) {
  const std::vector<Point> expected = motion_.next();
  const Point a = expected[0], b = expected[1];
  const double len = distance(a, b);
  const FitSettings defaults;
  // Rough points a little inside the predicted ends first; where that fit
  // disagrees, further in, so a click on a stretch where the wire changes
  // contrast does not pull the line off it, but still within reach of the
  // ends beyond the clicks.
  const double reach = defaults.searchBeyond + defaults.searchBeyondShare * len;
  std::vector<double> insets{std::min(10.0, 0.1 * len)};
  for (const double share : {1.0 / 3, 2.0 / 3}) {
    const double in = std::min(share * reach, 0.25 * len);
    if (in > insets.back() + 1) insets.push_back(in);
  }
  // The wire keeps its polarity and channel from frame to frame, whatever
  // shows beside it.
  FitSettings same;
  same.polarity = good_.polarity;
  same.channel = good_.channel;
  const double tol = motion_.tolerance();
  WireFit best;
  double bestMiss = std::numeric_limits<double>::infinity();
  const auto consider = [&](Point p, Point q, const FitSettings& fs, double in) {
    const double span = distance(p, q);
    if (span >= 1) {
      const double ux = (q.x - p.x) / span, uy = (q.y - p.y) / span;
      p = {p.x + ux * in, p.y + uy * in};
      q = {q.x - ux * in, q.y - uy * in};
    }
    const Point inP = intoPicture(p, q, picture), inQ = intoPicture(q, p, picture);
    p = inP;
    q = inQ;
    const WireFit f = fitWire(picture, p, q, fs);
    if (!f.found) return;
    const double miss = Motion::missOf({f.a, f.b}, expected);
    if (miss < bestMiss) {
      bestMiss = miss;
      best = f;
    }
  };
  for (const double in : insets) {
    consider(a, b, same, in);
    if (bestMiss <= tol) break;
  }
  if (!best.found) {
    // Motion that changed more than the prediction allows: look again
    // where the wire last was, wider.
    for (const double across : kWiderAcross) {
      FitSettings wider = same;
      wider.searchAcross = across;
      consider(good_.a, good_.b, wider, insets.front());
      if (best.found) break;
    }
  }
  found = best.found;
  if (!found) return good_;
  good_ = best;
  motion_.take({best.a, best.b}, bestMiss);
  return best;
}

namespace {

// Where a curve's motion is followed: its ends, and points between them, a
// few close to the ends so the curve near them is predicted too.
constexpr std::array<double, 7> kShares{0, 0.03, 0.26, 0.5, 0.74, 0.97, 1};

// Lengths along `line` from its first point, pixels.
std::vector<double> lengthsOf(const std::vector<Point>& line) {
  std::vector<double> along{0};
  for (std::size_t i = 1; i < line.size(); ++i)
    along.push_back(along.back() + distance(line[i - 1], line[i]));
  return along;
}

Point pointAt(const std::vector<Point>& line, const std::vector<double>& along, double at) {
  const std::size_t i = std::size_t(
      std::clamp<std::ptrdiff_t>(std::upper_bound(along.begin(), along.end(), at) - along.begin(),
                                 1, std::ptrdiff_t(line.size()) - 1));
  const double f = (at - along[i - 1]) / std::max(along[i] - along[i - 1], 1e-9);
  return {line[i - 1].x + (line[i].x - line[i - 1].x) * f,
          line[i - 1].y + (line[i].y - line[i - 1].y) * f};
}

std::vector<Point> pointsAlong(const std::vector<Point>& polyline) {
  const std::vector<double> along = lengthsOf(polyline);
  std::vector<Point> out;
  for (const double share : kShares) out.push_back(pointAt(polyline, along, share * along.back()));
  return out;
}

// Rough points on a curve through `points` (pointsAlong's): its middle
// ones, and a little inside each end, where the end's search reaches past
// them whatever the curve's length.
std::vector<Point> clicksOn(const std::vector<Point>& points) {
  const std::vector<double> along = lengthsOf(points);
  const double in = std::min(kCurveInset, 0.1 * along.back());
  return {pointAt(points, along, in), points[2], points[3], points[4],
          pointAt(points, along, along.back() - in)};
}

}  // namespace

CurveFollower::CurveFollower(const CurveFit& start)
    : good_(start), motion_(pointsAlong(start.polyline)) {}

CurveFit CurveFollower::next(const Picture& picture, bool& found) {
  const std::vector<Point> expected = motion_.next();
  const int segments = int(good_.polyline.size()) - 1;
  CurveFit best;
  double bestMiss = std::numeric_limits<double>::infinity();
  // Each piece by the channel it stands out by, as on the start frame.
  const auto consider = [&](const std::vector<Point>& clicks, const FitSettings& fs) {
    CurveFit c = fitCurve(picture, clicks, fs, kChordTolerance, segments);
    if (!c.found) return;
    const double miss = Motion::missOf(pointsAlong(c.polyline), expected);
    if (miss < bestMiss) {
      bestMiss = miss;
      best = std::move(c);
    }
  };
  // Once: a fit from clicks further inside the ends, kept where it lands
  // nearer a prediction that lags a change of motion, finds the ends worse.
  consider(clicksOn(expected), {});
  if (!best.found) {
    // Motion that changed more than the prediction allows: look again
    // where the curve last was, wider.
    for (const double across : kWiderAcross) {
      FitSettings wider;
      wider.searchAcross = across;
      consider(clicksOn(pointsAlong(good_.polyline)), wider);
      if (best.found) break;
    }
  }
  found = best.found;
  if (!found) return good_;
  good_ = best;
  motion_.take(pointsAlong(best.polyline), bestMiss);
  return best;
}

}  // namespace fit

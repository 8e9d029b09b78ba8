#include "fit/follow.h"

#include <algorithm>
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

double median(std::deque<double> v) {
  const auto mid = v.begin() + std::ptrdiff_t(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

}  // namespace

Follower::Follower(const WireFit& start) : good_(start), path_{{0, start.a, start.b}} {}

void Follower::predict(const std::deque<Seen>& path, long frame, Point& a, Point& b) {
  // Steady motion from a few fits; acceleration only from enough of them,
  // and not across a gap, where a curve's error grows with the square.
  const bool gap = frame - path.back().frame > 1;
  const int degree = path.size() >= 4 && !gap ? 2 : path.size() >= 2 ? 1 : 0;
  std::vector<double> t, ax, ay, bx, by;
  for (const Seen& s : path) {
    t.push_back(double(s.frame - frame));
    ax.push_back(s.a.x);
    ay.push_back(s.a.y);
    bx.push_back(s.b.x);
    by.push_back(s.b.y);
  }
  a = {extrapolate(t, ax, degree), extrapolate(t, ay, degree)};
  b = {extrapolate(t, bx, degree), extrapolate(t, by, degree)};
}

double Follower::tolerance() const {
  if (misses_.empty()) return kLeastMiss;
  return std::max(kLeastMiss, kMissSpread * median(misses_));
}

void Follower::accept(const WireFit& f, double miss) {
  // A prediction from one fit knows no motion: its miss is the motion itself.
  if (path_.size() >= 2) {
    misses_.push_back(miss);
    if (misses_.size() > kMisses) misses_.pop_front();
  }
  path_.push_back({frame_, f.a, f.b});
  if (path_.size() > kPath) path_.pop_front();
}

WireFit Follower::next(const Picture& picture, bool& found) {
  ++frame_;
  Point a, b;
  predict(path_, frame_, a, b);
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
  const double tol = tolerance();
  WireFit best;
  double bestMiss = std::numeric_limits<double>::infinity();
  const auto consider = [&](Point p, Point q, const FitSettings& fs, double in) {
    const double span = distance(p, q);
    if (span >= 1) {
      const double ux = (q.x - p.x) / span, uy = (q.y - p.y) / span;
      p = {p.x + ux * in, p.y + uy * in};
      q = {q.x - ux * in, q.y - uy * in};
    }
    const WireFit f = fitWire(picture, p, q, fs);
    if (!f.found) return;
    const double miss = std::max(distance(f.a, a), distance(f.b, b));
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
    FitSettings wider = same;
    wider.searchAcross = 12;
    consider(good_.a, good_.b, wider, insets.front());
  }
  found = best.found;
  if (!found) return good_;
  good_ = best;
  if (bestMiss <= tol || path_.size() < 2) {
    accept(best, bestMiss);
    doubts_.clear();
    return best;
  }
  // Far from the prediction: a fit gone wrong, or motion that changed. The
  // fits doubted on the frames just before tell the second when this one
  // keeps to a path of their own.
  if (!doubts_.empty() && doubts_.back().frame != frame_ - 1) doubts_.clear();
  if (!doubts_.empty()) {
    Point ea, eb;
    predict(doubts_, frame_, ea, eb);
    const double miss = std::max(distance(best.a, ea), distance(best.b, eb));
    if (miss <= tol) {
      path_ = doubts_;
      accept(best, miss);
      doubts_.clear();
      return best;
    }
  }
  doubts_.push_back({frame_, best.a, best.b});
  if (doubts_.size() > kDoubts) doubts_.pop_front();
  return best;
}

}  // namespace fit

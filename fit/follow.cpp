#include "fit/follow.h"

#include <algorithm>
#include <cmath>

namespace fit {

WireFit Follower::next(const Picture& picture, bool& found) {
  Point a{a_.x + va_.x, a_.y + va_.y}, b{b_.x + vb_.x, b_.y + vb_.y};
  const auto inside = [](Point& p, Point& q) {
    const double len = std::hypot(q.x - p.x, q.y - p.y);
    if (len < 1) return;
    const double in = std::min(10.0, 0.1 * len);
    const double ux = (q.x - p.x) / len, uy = (q.y - p.y) / len;
    p = {p.x + ux * in, p.y + uy * in};
    q = {q.x - ux * in, q.y - uy * in};
  };
  Point ra = a, rb = b;
  inside(ra, rb);
  // The wire keeps its polarity from frame to frame, whatever shows beside it.
  FitSettings same;
  same.polarity = good_.polarity;
  WireFit f = fitWire(picture, ra, rb, same);
  if (!f.found) {
    // Motion that changed more than the prediction allows: look again
    // where the wire last was, wider.
    Point c = a_, d = b_;
    inside(c, d);
    FitSettings wider = same;
    wider.searchAcross = 12;
    f = fitWire(picture, c, d, wider);
  }
  found = f.found;
  if (!found) {
    a_ = a;
    b_ = b;
    return good_;
  }
  va_ = {f.a.x - a_.x, f.a.y - a_.y};
  vb_ = {f.b.x - b_.x, f.b.y - b_.y};
  a_ = f.a;
  b_ = f.b;
  good_ = f;
  return f;
}

}  // namespace fit

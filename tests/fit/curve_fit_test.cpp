// Smoothly bending wires from a few rough clicks, on small pictures whose
// curves are known exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "fit/curve_fit.h"
#include "tests/fit/draw_wire.h"

namespace {

using fit::Point;
using fit_test::Rgb;

// The polyline's corners and chords within this of the true centre line:
// the chord's own tolerance and the curve's fit, pixels.
constexpr double kCurveTolerance = 0.2;
constexpr double kEndTolerance = 1.0;

// Rough clicks on the path: at the given shares of its length, `off` px to
// alternate sides of it.
std::vector<Point> clicksOn(const std::vector<Point>& path, const std::vector<double>& shares,
                            double off) {
  std::vector<Point> out;
  for (std::size_t k = 0; k < shares.size(); ++k) {
    const std::size_t i = std::min(path.size() - 2, std::size_t(shares[k] * (path.size() - 1)));
    const double dx = path[i + 1].x - path[i].x, dy = path[i + 1].y - path[i].y;
    const double len = std::hypot(dx, dy), side = k % 2 ? off : -off;
    out.push_back({path[i].x - dy / len * side, path[i].y + dx / len * side});
  }
  return out;
}

// The farthest any corner or any point of a chord lies from the path,
// across it: beside its ends (the round caps the wire is drawn with reach
// past them), the distance along is the ends' measure.
double worstOff(const std::vector<Point>& path, const std::vector<Point>& polyline) {
  const Point a = path.front(), b = path.back();
  const Point ua{path[1].x - a.x, path[1].y - a.y};
  const Point ub{b.x - path[path.size() - 2].x, b.y - path[path.size() - 2].y};
  double worst = 0;
  for (std::size_t i = 0; i + 1 < polyline.size(); ++i) {
    for (int j = 0; j <= 8; ++j) {
      const Point q{polyline[i].x + (polyline[i + 1].x - polyline[i].x) * j / 8,
                    polyline[i].y + (polyline[i + 1].y - polyline[i].y) * j / 8};
      if ((q.x - a.x) * ua.x + (q.y - a.y) * ua.y <= 0) continue;
      if ((q.x - b.x) * ub.x + (q.y - b.y) * ub.y >= 0) continue;
      worst = std::max(worst, fit_test::offPath(path, q));
    }
  }
  return worst;
}

TEST(CurveFit, AParabolicSagFromThreeClicksIsFollowedWithinTheBound) {
  struct Case {
    std::string name;
    Point a, b;
    double sag, width;
    float level;
    std::vector<double> shares;
  };
  const std::vector<Case> cases{
      {"dark 2 px, 10 % sag, three clicks",
       {12.3, 30.6},
       {228.1, 44.2},
       21.6,
       2.0,
       0.08f,
       {0.04, 0.5, 0.96}},
      {"light 3 px, 6 % sag, three clicks off centre",
       {20.7, 80.2},
       {220.4, 20.9},
       -12.5,
       3.0,
       0.92f,
       {0.05, 0.35, 0.95}},
      {"dark 4 px, 10 % sag, five clicks",
       {10.2, 20.5},
       {230.6, 25.1},
       22.0,
       4.0,
       0.1f,
       {0.04, 0.27, 0.5, 0.73, 0.96}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rgb p = fit_test::texture(240, 140, 0.01);
    const std::vector<Point> path = fit_test::sagging(c.a, c.b, c.sag);
    fit_test::drawPath(p, path, c.width, {c.level, c.level, c.level});
    const fit::CurveFit f = fit::fitCurve(p.picture(), clicksOn(path, c.shares, 2.0));
    ASSERT_TRUE(f.found);
    EXPECT_LT(worstOff(path, f.polyline), kCurveTolerance);
    EXPECT_LT(std::hypot(f.polyline.front().x - c.a.x, f.polyline.front().y - c.a.y),
              kEndTolerance + c.width / 2);
    EXPECT_LT(std::hypot(f.polyline.back().x - c.b.x, f.polyline.back().y - c.b.y),
              kEndTolerance + c.width / 2);
    EXPECT_NEAR(f.wire.width, c.width, 0.4);
    EXPECT_EQ(f.wire.polarity, c.level < 0.5f ? fit::Polarity::Dark : fit::Polarity::Light);
    // As many segments as the bend needs, not one a click.
    EXPECT_GT(f.polyline.size(), c.shares.size() + 1);
    for (std::size_t i = 0; i + 1 < f.polyline.size(); ++i) {
      const Point a = f.polyline[i], b = f.polyline[i + 1];
      EXPECT_GT(std::hypot(b.x - a.x, b.y - a.y), 4.0);
    }
  }
}

// A short wire from three clicks in a line (on it, or the middle one
// half way between the others), straight or barely sagging: the piece the
// clicks' bend allows is longer than the wire, and one piece's two
// stations held no curve, so none was found and the clicks stayed corners.
TEST(CurveFit, AShortWireFromThreeClicksIsACurveTooStraightOrSagging) {
  struct Case {
    std::string name;
    double sag;
    std::size_t segments;  // at most
  };
  for (const Case& c : {Case{"straight", 0.0, 1}, Case{"sagging 2 px", 2.0, 8}}) {
    SCOPED_TRACE(c.name);
    Rgb p = fit_test::texture(180, 120, 0.01);
    const std::vector<Point> path = fit_test::sagging({14.2, 30.5}, {150.8, 82.1}, c.sag);
    fit_test::drawPath(p, path, 3.0, {0.1f, 0.1f, 0.1f});
    const std::vector<Point> ends = clicksOn(path, {0.05, 0.95}, 0.0);
    const Point middle{(ends[0].x + ends[1].x) / 2, (ends[0].y + ends[1].y) / 2};
    const fit::CurveFit f = fit::fitCurve(p.picture(), {ends[0], middle, ends[1]});
    ASSERT_TRUE(f.found);
    EXPECT_LT(worstOff(path, f.polyline), kCurveTolerance);
    EXPECT_LE(f.polyline.size(), c.segments + 1);
    EXPECT_LT(
        std::hypot(f.polyline.front().x - path.front().x, f.polyline.front().y - path.front().y),
        kEndTolerance + 1.5);
    EXPECT_LT(std::hypot(f.polyline.back().x - path.back().x, f.polyline.back().y - path.back().y),
              kEndTolerance + 1.5);
  }
}

// Clicks not in order along the cable, as a compositor may give them (both
// ends, then the sag): the cable is found as from clicks in order.
TEST(CurveFit, ClicksInAnyOrderFindTheCable) {
  Rgb p = fit_test::texture(240, 140, 0.01);
  const std::vector<Point> path = fit_test::sagging({12.3, 30.6}, {228.1, 44.2}, 21.6);
  fit_test::drawPath(p, path, 2.0, {0.08f, 0.08f, 0.08f});
  const std::vector<Point> c = clicksOn(path, {0.04, 0.27, 0.5, 0.73, 0.96}, 1.5);
  struct Case {
    std::string name;
    std::vector<Point> clicks;
  };
  const std::vector<Case> cases{
      {"the ends, then the sag", {c[0], c[4], c[2]}},
      {"the sag, then the ends", {c[2], c[4], c[0]}},
      {"five, shuffled", {c[3], c[0], c[4], c[1], c[2]}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const fit::CurveFit f = fit::fitCurve(p.picture(), k.clicks);
    ASSERT_TRUE(f.found);
    EXPECT_LT(worstOff(path, f.polyline), kCurveTolerance);
    // From the end whose outer click is given first.
    const auto given = [&](Point q) {
      return std::find_if(k.clicks.begin(), k.clicks.end(),
                          [&](Point r) { return r.x == q.x && r.y == q.y; });
    };
    const bool forwards = given(c[0]) < given(c[4]);
    const Point end = forwards ? path.front() : path.back();
    const Point other = forwards ? path.back() : path.front();
    EXPECT_LT(std::hypot(f.polyline.front().x - end.x, f.polyline.front().y - end.y),
              kEndTolerance + 1);
    EXPECT_LT(std::hypot(f.polyline.back().x - other.x, f.polyline.back().y - other.y),
              kEndTolerance + 1);
  }
}

// A wire bent across a steep chord rather than hanging down the picture
// (strung between posts, or a camera rolled), clicked at three points
// spaced unevenly: no polynomial in the picture's x runs near it between
// the clicks, and the curve over the chord is followed instead.
TEST(CurveFit, AWireBentAcrossASteepChordIsFollowedToo) {
  Rgb p = fit_test::flat(640, 400, 0.02);
  const std::vector<Point> path = fit_test::sagging({80, 380}, {480, 45}, -40);
  fit_test::drawPath(p, path, 3.0, {0.05f, 0.05f, 0.05f});
  const fit::CurveFit f = fit::fitCurve(p.picture(), clicksOn(path, {0.02, 0.35, 0.98}, -2.0));
  ASSERT_TRUE(f.found);
  EXPECT_LT(worstOff(path, f.polyline), kCurveTolerance);
}

// Clicks well inside a cable's ends, five of them or three about its
// middle: the ends are found where the cable ends, or at the frame's edge
// where it runs out of the frame (and said to be at it only then), not
// where one look past the click stops, the curve followed out to them.
TEST(CurveFit, EndsFarPastTheOuterClicksAreFound) {
  struct Case {
    std::string name;
    int width, height;  // the picture's
    Point a, b;         // the cable's ends; outside the picture when it runs out
    double sag, thick;
    double inside;                // px from each end to the outer click, along the chord
    std::vector<double> between;  // the other clicks, shares of the chord
    bool atEdges;
  };
  const std::vector<Case> cases{
      {"ends in the picture, clicks 45 px inside",
       480,
       160,
       {20.4, 30.2},
       {460.3, 50.6},
       40.0,
       3.0,
       45.0,
       {0.3, 0.5, 0.7},
       false},
      {"runs out of the picture, clicks 60 px inside its edges",
       480,
       160,
       {-40.2, 20.5},
       {520.6, 44.1},
       50.0,
       3.0,
       100.0,
       {0.3, 0.5, 0.7},
       true},
      {"ends in the picture, three clicks about the middle",
       960,
       200,
       {20.4, 40.2},
       {940.3, 60.6},
       80.0,
       2.5,
       276.0,
       {0.5},
       false},
      {"runs out of the picture, three clicks about the middle",
       960,
       200,
       {-40.2, 30.5},
       {1000.6, 54.1},
       80.0,
       2.5,
       312.0,
       {0.5},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rgb p = fit_test::texture(c.width, c.height, 0.01);
    const std::vector<Point> path = fit_test::sagging(c.a, c.b, c.sag);
    fit_test::drawPath(p, path, c.thick, {0.1f, 0.1f, 0.1f});
    const double first = c.inside / std::hypot(c.b.x - c.a.x, c.b.y - c.a.y);
    std::vector<double> shares{first};
    shares.insert(shares.end(), c.between.begin(), c.between.end());
    shares.push_back(1 - first);
    const fit::CurveFit f = fit::fitCurve(p.picture(), clicksOn(path, shares, 1.5));
    ASSERT_TRUE(f.found);
    EXPECT_LT(worstOff(path, f.polyline), kCurveTolerance);
    EXPECT_EQ(f.wire.aAtEdge, c.atEdges);
    EXPECT_EQ(f.wire.bAtEdge, c.atEdges);
    if (c.atEdges) {
      EXPECT_NEAR(f.polyline.front().x, -0.5, kEndTolerance);
      EXPECT_NEAR(f.polyline.back().x, c.width - 0.5, kEndTolerance);
    } else {
      EXPECT_LT(std::hypot(f.polyline.front().x - c.a.x, f.polyline.front().y - c.a.y),
                kEndTolerance + c.thick / 2);
      EXPECT_LT(std::hypot(f.polyline.back().x - c.b.x, f.polyline.back().y - c.b.y),
                kEndTolerance + c.thick / 2);
    }
  }
}

// A dark 3 px cable from `a` to `b` hanging straight down by 4 sag t (1 - t)
// at t along the chord, as a cable of little stiffness hangs; its path.
std::vector<Point> hangingCable(Rgb& p, Point a, Point b, double sag) {
  std::vector<Point> path;
  for (int k = 0; k <= 800; ++k) {
    const double t = k / 800.0;
    path.push_back({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t + 4 * sag * t * (1 - t)});
  }
  fit_test::drawPath(p, path, 3.0, {0.05f, 0.05f, 0.05f});
  return path;
}

// A deep sag (a fifth of its span) clicked anywhere along it, the outer
// clicks unevenly far inside its ends: near them the cable bends so that a
// straight look past a click loses it within a few tens of px, and a look
// from a click short of a true end reaches past it onto bare background.
// The ends are found where the cable ends, or at the frame's edge where it
// runs out, over a flat background and over a textured one alike. Clicks
// spaced unevenly along the tilted chord, a little to alternate sides, lie
// on no parabola over the chord near the cable: the curve is still found.
TEST(CurveFit, TheEndsOfADeepSagAreFoundWhereverTheOuterClicksLie) {
  struct Case {
    std::string name;
    Point a, b;  // the cable's ends; outside the 640 x 400 picture when it runs out
    double sag;
    std::vector<Point> clicks;  // as a user placed them, a few px off the cable
    bool atEdges;
  };
  const Point a{19.5, 79.5}, b{619.5, 119.5};
  const std::vector<Case> cases{
      {"four clicks, the last 180 px inside end B",
       a,
       b,
       120,
       {{48, 102}, {197, 191}, {318, 219}, {439, 209}},
       false},
      {"three clicks, the last 180 px inside end B",
       a,
       b,
       120,
       {{60, 110}, {320, 218}, {439, 209}},
       false},
      {"the first click 28 px inside end A", a, b, 120, {{48, 102}, {318, 219}, {589, 142}}, false},
      {"the last click 120 px inside end B",
       a,
       b,
       120,
       {{100, 136}, {320, 218}, {500, 185}},
       false},
      {"clicks 21 px inside end A and 60 px inside end B",
       a,
       b,
       120,
       {{40, 99.7}, {320, 216.5}, {560, 161.4}},
       false},
      {"clicks 80 px inside end A and 80 px inside end B",
       a,
       b,
       120,
       {{100, 137.6}, {320, 222.5}, {540, 166.4}},
       false},
      {"three clicks unevenly spaced, 2 px to alternate sides of the cable",
       a,
       b,
       120,
       {{29.5, 86.03}, {319.5, 221.5}, {399.5, 214.3}},
       false},
      {"the same, 3 px to alternate sides",
       a,
       b,
       120,
       {{29.5, 85.03}, {319.5, 222.5}, {399.5, 213.3}},
       false},
      {"running off both edges, clicks 37 px inside them",
       {-80.5, 59.5},
       {719.5, 89.5},
       200,
       {{37, 164}, {318, 275}, {599, 188}},
       true},
  };
  for (const bool textured : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (textured ? ", textured" : ", flat"));
      Rgb p = textured ? fit_test::texture(640, 400, 0.08) : fit_test::flat(640, 400, 0.02);
      const std::vector<Point> path = hangingCable(p, c.a, c.b, c.sag);
      const fit::CurveFit f = fit::fitCurve(p.picture(), c.clicks);
      ASSERT_TRUE(f.found);
      EXPECT_LT(worstOff(path, f.polyline), kCurveTolerance);
      EXPECT_EQ(f.wire.aAtEdge, c.atEdges);
      EXPECT_EQ(f.wire.bAtEdge, c.atEdges);
      if (c.atEdges) {
        EXPECT_NEAR(f.polyline.front().x, -0.5, kEndTolerance);
        EXPECT_NEAR(f.polyline.back().x, 639.5, kEndTolerance);
      } else {
        EXPECT_LT(std::hypot(f.polyline.front().x - c.a.x, f.polyline.front().y - c.a.y),
                  kEndTolerance + 1.5);
        EXPECT_LT(std::hypot(f.polyline.back().x - c.b.x, f.polyline.back().y - c.b.y),
                  kEndTolerance + 1.5);
      }
    }
  }
}

// Over a grainier background the centre measured across the curve wanders
// further near the end than by the clicks: two stations off the line by
// more than those by the clicks are no streak leaving it, and the end stays
// where the cable ends.
TEST(CurveFit, AnEndOverAGrainyBackgroundIsNotCutShort) {
  Rgb p = fit_test::texture(640, 400, 0.15);
  const std::vector<Point> path = hangingCable(p, {19.5, 79.5}, {619.5, 119.5}, 120);
  const fit::CurveFit f =
      fit::fitCurve(p.picture(), {{48, 102}, {197, 191}, {318, 219}, {439, 209}});
  ASSERT_TRUE(f.found);
  EXPECT_LT(worstOff(path, f.polyline), kCurveTolerance);
  EXPECT_LT(std::hypot(f.polyline.back().x - path.back().x, f.polyline.back().y - path.back().y),
            kEndTolerance + 1.5);
}

// Outer clicks past a cable's ends, along its course there, over bare
// background: the curve ends where the cable does, not at the clicks.
TEST(CurveFit, OuterClicksPastTheEndsFindTheEndsInside) {
  for (const double past : {25.0, 45.0}) {  // px beyond each end
    for (const int clicks : {3, 5}) {
      SCOPED_TRACE(testing::Message() << clicks << " clicks, " << past << " px past");
      Rgb p = fit_test::texture(600, 260, 0.02);
      const std::vector<Point> path = fit_test::sagging({60.4, 70.3}, {540.2, 90.6}, 48);
      fit_test::drawPath(p, path, 3.0, {0.08f, 0.08f, 0.08f});
      // Past each end along the cable's own direction there.
      const auto beyond = [&](Point end, Point inner) {
        const double dx = end.x - inner.x, dy = end.y - inner.y, len = std::hypot(dx, dy);
        return Point{end.x + dx / len * past, end.y + dy / len * past};
      };
      std::vector<Point> at = clicksOn(
          path, clicks == 3 ? std::vector<double>{0.5} : std::vector<double>{0.25, 0.5, 0.75}, 1.5);
      at.insert(at.begin(), beyond(path.front(), path[1]));
      at.push_back(beyond(path.back(), path[path.size() - 2]));
      const fit::CurveFit f = fit::fitCurve(p.picture(), at);
      ASSERT_TRUE(f.found);
      EXPECT_LT(worstOff(path, f.polyline), kCurveTolerance);
      EXPECT_LT(
          std::hypot(f.polyline.front().x - path.front().x, f.polyline.front().y - path.front().y),
          kEndTolerance + 1.5);
      EXPECT_LT(
          std::hypot(f.polyline.back().x - path.back().x, f.polyline.back().y - path.back().y),
          kEndTolerance + 1.5);
    }
  }
}

// What changes along a long cable: another wire across it, a background
// darker than the wire on one side and lighter on the other, or of the
// wire's brightness in another hue over part of it (the pieces there find
// it by colour). Its centre line stays within the bound from five clicks.
TEST(CurveFit, ACableIsFollowedWhereWhatLiesAroundItChangesAlongIt) {
  struct Case {
    std::string name;
    std::array<float, 3> wire;
    // The background's colour right of x = 120 (the texture's own left of it), or none.
    std::optional<std::array<float, 3>> right;
    bool crossed;  // a straight wire across the cable
  };
  const std::vector<Case> cases{
      {"a dark wire across it", {0.1f, 0.1f, 0.1f}, std::nullopt, true},
      {"darker, then lighter than what lies behind",
       {0.45f, 0.45f, 0.45f},
       {{0.15f, 0.15f, 0.15f}},
       false},
      {"of the background's brightness but another hue over half",
       {0.25f, 0.55f, 0.25f},
       {{0.55f, 0.4f, 0.55f}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rgb p = fit_test::texture(240, 140, 0.01);
    if (c.right) {
      for (int y = 0; y < p.height; ++y) {
        for (int x = 120; x < p.width; ++x) {
          float* v = p.at(x, y);
          const float grain = v[1] - 0.5f;
          for (std::size_t k = 0; k < 3; ++k) v[k] = (*c.right)[k] + 0.1f * grain;
        }
      }
    }
    if (c.crossed) fit_test::draw(p, {{150.2, 5.5}, {120.4, 135.3}, 2.0, 0.1f});
    const std::vector<Point> path = fit_test::sagging({12.3, 30.6}, {228.1, 44.2}, 21.6);
    fit_test::drawPath(p, path, 3.0, c.wire);
    const fit::CurveFit f =
        fit::fitCurve(p.picture(), clicksOn(path, {0.04, 0.27, 0.5, 0.73, 0.96}, 1.5));
    ASSERT_TRUE(f.found);
    EXPECT_LT(worstOff(path, f.polyline), kCurveTolerance);
  }
}

// A light cable running along the edge of something white for a stretch:
// there a piece may take the white for a wider wire; the curve stays on
// the cable.
TEST(CurveFit, ALightCableAlongAWhiteEdgeStaysOnTheCable) {
  Rgb p = fit_test::texture(240, 140, 0.01);
  const std::vector<Point> path = fit_test::sagging({12.3, 30.6}, {228.1, 44.2}, 21.6);
  // The white: from 55 % to 80 % of the cable, below it, touching its edge.
  std::vector<Point> edge;
  for (std::size_t i = path.size() * 55 / 100; i < path.size() * 80 / 100; ++i)
    edge.push_back({path[i].x, path[i].y + 1.5 + 5});
  fit_test::drawPath(p, edge, 10.0, {0.97f, 0.97f, 0.97f});
  fit_test::drawPath(p, path, 3.0, {0.92f, 0.92f, 0.92f});
  const fit::CurveFit f =
      fit::fitCurve(p.picture(), clicksOn(path, {0.04, 0.27, 0.5, 0.73, 0.96}, 1.5));
  ASSERT_TRUE(f.found);
  EXPECT_LT(worstOff(path, f.polyline), kCurveTolerance);
  EXPECT_NEAR(f.wire.width, 3.0, 0.4);
}

// Past the outer click a lighter streak of the background may carry on
// from the wire's end at an angle (the edge of something the wire ends
// against); its contrast holds for a few pixels, but it leaves the
// curve's line, and the curve ends where the wire does.
TEST(CurveFit, TheCurveEndsWhereTheWireDoesNotAlongAStreakCarryingOnFromIt) {
  struct Case {
    std::string name;
    double turn;    // radians, the streak off the wire's direction at its end
    double length;  // px; 60 reaches the frame's edge
  };
  for (const Case& c : std::vector<Case>{{"turning up", -0.35, 30},
                                         {"turning down", 0.35, 30},
                                         {"turning down to the frame's edge", 0.35, 60}}) {
    SCOPED_TRACE(c.name);
    Rgb p = fit_test::texture(240, 140, 0.01);
    const std::vector<Point> path = fit_test::sagging({12.3, 30.6}, {196.4, 60.2}, 21.6);
    const Point end = path.back(), before = path[path.size() - 6];
    const double along = std::atan2(end.y - before.y, end.x - before.x) + c.turn;
    std::vector<Point> streak;
    for (int k = 0; k <= int(c.length); ++k)
      streak.push_back({end.x + k * std::cos(along), end.y + k * std::sin(along)});
    fit_test::drawPath(p, streak, 3.0, {0.85f, 0.85f, 0.85f});
    fit_test::drawPath(p, path, 3.0, {0.92f, 0.92f, 0.92f});
    const fit::CurveFit f = fit::fitCurve(p.picture(), clicksOn(path, {0.04, 0.5, 0.96}, 1.5));
    ASSERT_TRUE(f.found);
    EXPECT_LT(worstOff(path, f.polyline), kCurveTolerance);
    EXPECT_LT(
        std::hypot(f.polyline.front().x - path.front().x, f.polyline.front().y - path.front().y),
        kEndTolerance + 1.5);
    EXPECT_LT(std::hypot(f.polyline.back().x - end.x, f.polyline.back().y - end.y),
              kEndTolerance + 1.5);
    EXPECT_FALSE(f.wire.bAtEdge) << "the wire ends inside the frame";
  }
}

// A wire with a sharp corner is no smooth curve: it is left to the
// straight segments.
TEST(CurveFit, AWireWithACornerIsNotTakenForACurve) {
  Rgb p = fit_test::texture(240, 140, 0.01);
  const std::vector<Point> path{{15.2, 30.4}, {120.3, 110.6}, {225.8, 25.1}};
  std::vector<Point> fine;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    for (int k = 0; k < 100; ++k)
      fine.push_back({path[i].x + (path[i + 1].x - path[i].x) * k / 100,
                      path[i].y + (path[i + 1].y - path[i].y) * k / 100});
  }
  fine.push_back(path.back());
  fit_test::drawPath(p, fine, 3.0, {0.08f, 0.08f, 0.08f});
  EXPECT_FALSE(fit::fitCurve(p.picture(), clicksOn(fine, {0.05, 0.5, 0.95}, 1.5)).found);
}

}  // namespace

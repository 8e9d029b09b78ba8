// Following a wire through frames whose answers are known.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "fit/follow.h"
#include "tests/fit/draw_wire.h"

namespace {

using fit::Point;
using fit_test::Rgb;
using fit_test::Wire;

// How close each followed end must be to the true one, pixels.
constexpr double kFollowTolerance = 0.6;

// A background dark on the left and light on the right, so a mid-grey wire
// is lighter than what lies beside it on one side and darker on the other.
Rgb halves(int w, int h) {
  Rgb p = fit_test::texture(w, h, 0.01);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) p.at(x, y)[c] = p.at(x, y)[c] * 0.3f + (x < w / 2 ? 0.0f : 0.6f);
    }
  }
  return p;
}

// Follows the wire `frame` draws from rough clicks on frame 0 through frames
// 1 to `last`: found on every one, its ends within kFollowTolerance of
// `truth`'s but on `unchecked`, whose picture does not show the true ends.
void expectFollowed(const std::function<Rgb(int)>& frame, const std::function<Wire(int)>& truth,
                    int last, int unchecked = -1) {
  Point ra, rb;
  fit_test::roughClicks(truth(0), 7.0, 1.5, ra, rb);
  const Rgb first = frame(0);
  const fit::WireFit start = fit::fitWire(first.picture(), ra, rb);
  ASSERT_TRUE(start.found);
  fit::Follower follow(start);
  for (int f = 1; f <= last; ++f) {
    SCOPED_TRACE(f);
    const Rgb p = frame(f);
    bool found = false;
    const fit::WireFit got = follow.next(p.picture(), found);
    EXPECT_TRUE(found);
    if (f == unchecked) continue;
    const Wire w = truth(f);
    EXPECT_LT(std::hypot(got.a.x - w.a.x, got.a.y - w.a.y), kFollowTolerance);
    EXPECT_LT(std::hypot(got.b.x - w.b.x, got.b.y - w.b.y), kFollowTolerance);
  }
}

TEST(Follower, FollowsMovingEndsFrameByFrame) {
  // Mid-grey over the halves; dark over the texture, which runs from 0.2 to
  // 0.8, so a grey wire there would change polarity along itself.
  const auto wireOn = [](int f, float level) {
    return Wire{
        {20.0 + 1.5 * f + 0.2 * f * f, 90.0 - 2.0 * f}, {180.0 - f, 30.0 + 1.0 * f}, 2.5, level};
  };
  for (const bool split : {false, true}) {
    SCOPED_TRACE(split ? "wire lighter on the left, darker on the right" : "textured background");
    const auto frame = [&](int f) {
      Rgb p = split ? halves(200, 120) : fit_test::texture(200, 120);
      fit_test::draw(p, wireOn(f, split ? 0.3f : 0.08f));
      return p;
    };
    expectFollowed(
        frame, [&](int f) { return wireOn(f, 0); }, 8);
  }
}

TEST(Follower, ALostFrameKeepsTheLastFitAndTheWireIsFoundAgain) {
  const auto wireOn = [](int f) {
    return Wire{{20.0 + 2.0 * f, 90.0}, {180.0 + 2.0 * f, 40.0}, 3.0, 0.08f};
  };
  Point ra, rb;
  fit_test::roughClicks(wireOn(0), 7.0, 1.0, ra, rb);
  Rgb p0 = fit_test::texture(240, 120);
  fit_test::draw(p0, wireOn(0));
  const fit::WireFit start = fit::fitWire(p0.picture(), ra, rb);
  ASSERT_TRUE(start.found);
  fit::Follower follow(start);
  for (int f = 1; f <= 4; ++f) {
    SCOPED_TRACE(f);
    Rgb p = fit_test::texture(240, 120);
    if (f != 2) fit_test::draw(p, wireOn(f));  // frame 2: the wire is hidden
    bool found = false;
    const fit::WireFit got = follow.next(p.picture(), found);
    EXPECT_EQ(found, f != 2);
    const Wire w = wireOn(f == 2 ? 1 : f);  // a lost frame: the last good fit, frame 1's
    EXPECT_LT(std::hypot(got.a.x - w.a.x, got.a.y - w.a.y), kFollowTolerance);
  }
}

TEST(Follower, OneFrameThatThrowsTheFitOffIsNotCarriedForward) {
  // Both ends moving, one of them speeding up, as a camera pans.
  const auto wireOn = [](int f) {
    return Wire{{30.0 + 2.0 * f + 0.3 * f * f, 90.0 - 1.5 * f},
                {170.0 + 1.5 * f, 35.0 + 1.0 * f},
                2.5,
                0.08f};
  };
  constexpr int kOff = 4;  // the frame whose fit goes wrong
  struct Case {
    const char* what;
    // What frame kOff shows besides the wire, drawn over it.
    void (*spoil)(Rgb&, const Wire&);
  };
  const Case cases[] = {
      {"an end hidden",
       [](Rgb& p, const Wire& w) {
         // The last 45 px of the wire covered by the background again.
         const Rgb clean = fit_test::texture(p.width, p.height);
         const double len = std::hypot(w.b.x - w.a.x, w.b.y - w.a.y);
         const double ux = (w.b.x - w.a.x) / len, uy = (w.b.y - w.a.y) / len;
         for (int y = 0; y < p.height; ++y) {
           for (int x = 0; x < p.width; ++x) {
             if ((x - w.a.x) * ux + (y - w.a.y) * uy < len - 45) continue;
             for (int c = 0; c < 3; ++c) p.at(x, y)[c] = clean.at(x, y)[c];
           }
         }
       }},
      {"a dark line going on past an end",
       [](Rgb& p, const Wire& w) {
         const double len = std::hypot(w.b.x - w.a.x, w.b.y - w.a.y);
         const double ux = (w.b.x - w.a.x) / len, uy = (w.b.y - w.a.y) / len;
         fit_test::draw(p, Wire{w.b, {w.b.x + 25 * ux, w.b.y + 25 * uy}, w.width, w.level});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto frame = [&](int f) {
      Rgb p = fit_test::texture(240, 130);
      fit_test::draw(p, wireOn(f));
      if (f == kOff) c.spoil(p, wireOn(f));
      return p;
    };
    expectFollowed(frame, wireOn, 9, kOff);
  }
}

TEST(Follower, AJumpThatLastsIsTakenUp) {
  // The camera jolts on frame 4, moving the wire across itself, and pans
  // back from there: the frames after it are not held to the motion before.
  constexpr int kJolt = 4;
  // Within the search across, beyond it, and a camera shake's jolt.
  for (const double jolt : {4.0, 9.0, 20.0}) {
    SCOPED_TRACE(jolt);
    const auto wireOn = [&](int f) {
      const double s = f >= kJolt ? jolt : 0;  // across: the wire runs 15 degrees off level
      const double x = f < kJolt ? 2.0 * f : 2.0 * kJolt - 2.0 * (f - kJolt);
      return Wire{{30.0 + x + 0.26 * s, 90.0 - 1.0 * f + 0.97 * s},
                  {200.0 + x + 0.26 * s, 44.4 - 1.0 * f + 0.97 * s},
                  2.5,
                  0.08f};
    };
    const auto frame = [&](int f) {
      Rgb p = fit_test::texture(240, 130);
      fit_test::draw(p, wireOn(f));
      return p;
    };
    expectFollowed(frame, wireOn, 12);
  }
}

}  // namespace

TEST(Follower, AnEndThatTurnsBackShortOfTheEdgeIsNotPutAtIt) {
  // As the camera pans, one end slides along the wire towards the picture's
  // left edge at up to 20 px a frame, slows, turns back 5 px short of it
  // and speeds up again: the motion predicts it well off the picture about
  // the turn.
  const auto wireOn = [](int f) {
    const double x = 5.0 + 80.0 * (1 + std::cos(0.25 * (f + 1)));
    return Wire{{x, 190.0 - 0.45 * x}, {560.0 - 3.5 * f, 30.0}, 2.5, 0.08f};
  };
  const auto frame = [&](int f) {
    Rgb p = fit_test::texture(600, 210);
    fit_test::draw(p, wireOn(f));
    return p;
  };
  expectFollowed(frame, wireOn, 20);
}

TEST(CurveFollower, ACameraShakeIsTakenUp) {
  // A sagging cable that pans, jolted 20 px across its chord on frame 4 and
  // panning on from there.
  constexpr int kJolt = 4;
  const auto cableOn = [](int f) {
    const double s = f >= kJolt ? 20.0 : 0.0;
    const double x = 2.0 * f;
    return fit_test::sagging({30.0 + x + 0.26 * s, 60.0 - 1.0 * f + 0.97 * s},
                             {210.0 + x + 0.26 * s, 40.0 - 1.0 * f + 0.97 * s}, 18);
  };
  const auto frame = [&](int f) {
    Rgb p = fit_test::texture(250, 150);
    fit_test::drawPath(p, cableOn(f), 2.5, {0.08f, 0.08f, 0.08f});
    return p;
  };
  const auto clicksOn = [](const std::vector<Point>& path) {
    std::vector<Point> clicks;
    for (const double share : {0.04, 0.3, 0.5, 0.7, 0.96})
      clicks.push_back(path[std::size_t(share * double(path.size() - 1))]);
    return clicks;
  };
  const Rgb first = frame(0);
  const fit::CurveFit start = fit::fitCurve(first.picture(), clicksOn(cableOn(0)));
  ASSERT_TRUE(start.found);
  fit::CurveFollower follow(start);
  for (int f = 1; f <= 9; ++f) {
    SCOPED_TRACE(f);
    const Rgb p = frame(f);
    bool found = false;
    const fit::CurveFit got = follow.next(p.picture(), found);
    EXPECT_TRUE(found);
    const std::vector<Point> truth = cableOn(f);
    const Point a = truth.front(), b = truth.back();
    // The ends as the bench holds them; the joints between on the cable.
    EXPECT_LT(std::hypot(got.polyline.front().x - a.x, got.polyline.front().y - a.y), 1.5);
    EXPECT_LT(std::hypot(got.polyline.back().x - b.x, got.polyline.back().y - b.y), 1.5);
    for (std::size_t i = 1; i + 1 < got.polyline.size(); ++i)
      EXPECT_LT(fit_test::offPath(truth, got.polyline[i]), 0.2);
  }
}

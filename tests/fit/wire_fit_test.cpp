// The wire analysis on small pictures whose wires are known exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fit/sampler.h"
#include "fit/wire_fit.h"
#include "tests/fit/draw_wire.h"

namespace {

using fit::Point;
using fit_test::Rgb;
using fit_test::Wire;

// How close the fitted centre line must pass the true one at both ends,
// how close each fitted end must lie to the true one along the line, and
// how close the fitted width must be, pixels.
constexpr double kCentreTolerance = 0.1;
constexpr double kEndTolerance = 0.6;
constexpr double kWidthTolerance = 0.4;

double along(const Wire& w, Point q, Point end) {
  const double dx = w.b.x - w.a.x, dy = w.b.y - w.a.y;
  return std::abs(((q.x - end.x) * dx + (q.y - end.y) * dy) / std::hypot(dx, dy));
}

struct Case {
  std::string name;
  double angle;  // degrees from the x axis
  double width;
  float level;   // the wire's value; the background is textured about 0.5
  double grain;  // the background's fine noise
};

Wire wireAt(double angleDeg, double width, float level, Point centre, double halfLength) {
  const double r = angleDeg * M_PI / 180.0;
  const double ux = std::cos(r), uy = std::sin(r);
  return Wire{{centre.x - ux * halfLength, centre.y - uy * halfLength},
              {centre.x + ux * halfLength, centre.y + uy * halfLength},
              width,
              level};
}

TEST(WireFit, FindsCentreLineWidthPolarityAndEndsFromRoughClicks) {
  const std::vector<Case> cases{
      {"dark 2 px, shallow", 11.3, 2.0, 0.08f, 0.01},
      {"dark 3 px, steep", 71.0, 3.0, 0.1f, 0.02},
      {"dark 5 px, diagonal", 45.0, 5.0, 0.05f, 0.02},
      {"light 2 px, level", 0.0, 2.0, 0.95f, 0.01},
      {"light 3 px, upright", 90.0, 3.0, 0.9f, 0.02},
      {"light 6 px, falling", 152.0, 6.0, 0.95f, 0.02},
      {"dark 1.5 px, grainy", 33.0, 1.5, 0.15f, 0.03},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rgb p = fit_test::texture(160, 120, c.grain);
    const Wire w = wireAt(c.angle, c.width, c.level, {81.3, 58.6}, 45);
    fit_test::draw(p, w);
    Point ra, rb;
    fit_test::roughClicks(w, 7.0, 1.5, ra, rb);
    const fit::WireFit f = fit::fitWire(p.picture(), ra, rb);
    ASSERT_TRUE(f.found);
    EXPECT_LT(fit_test::offLine(w, f.a), kCentreTolerance);
    EXPECT_LT(fit_test::offLine(w, f.b), kCentreTolerance);
    EXPECT_LT(along(w, f.a, w.a), kEndTolerance);
    EXPECT_LT(along(w, f.b, w.b), kEndTolerance);
    EXPECT_NEAR(f.width, c.width, kWidthTolerance);
    EXPECT_EQ(f.softness, 0.0);
    EXPECT_EQ(f.polarity, c.level < 0.5f ? fit::Polarity::Dark : fit::Polarity::Light);
    EXPECT_FALSE(f.aAtEdge);
    EXPECT_FALSE(f.bAtEdge);
    EXPECT_GT(f.confidence, 0.5);
  }
}

// An out-of-focus or moving wire has tails well past its core: the band
// must reach past them, or its samples bring the wire's shade back as a
// broad ghost, and must not grow much further than they reach.
TEST(WireFit, ASoftWiresBandReachesPastItsTails) {
  struct Soft {
    double width, softness;
    float level;
  };
  for (const Soft& c : {Soft{3, 1.0, 0.08f}, Soft{3, 2.0, 0.92f}, Soft{2, 1.5, 0.1f}}) {
    SCOPED_TRACE(testing::Message() << c.width << " px, softness " << c.softness);
    Rgb p = fit_test::texture(200, 150, 0.01);
    Wire w = wireAt(28.0, c.width, c.level, {100.4, 75.2}, 55);
    w.softness = c.softness;
    fit_test::draw(p, w);
    Point ra, rb;
    fit_test::roughClicks(w, 8.0, 1.0, ra, rb);
    const fit::WireFit f = fit::fitWire(p.picture(), ra, rb);
    ASSERT_TRUE(f.found);
    EXPECT_LT(fit_test::offLine(w, f.a), kCentreTolerance);
    EXPECT_LT(fit_test::offLine(w, f.b), kCentreTolerance);
    const fit::BandControls bc = fit::controlsFor(f);
    // The wire's share at the band's edge, where the samples are taken.
    const double k = 1 / (std::sqrt(2.0) * c.softness);
    const double tail = 0.5 * (std::erf((bc.thickness + c.width / 2) * k) -
                               std::erf((bc.thickness - c.width / 2) * k));
    EXPECT_LT(tail, 0.03);
    EXPECT_LT(bc.thickness, c.width / 2 + 2.5 * c.softness + 2.5);
  }
}

// Clicks past a wire's ends, a little or by several times its width over
// bare background: the ends are where the wire ends, not at the clicks.
// Where the wire's last stretch runs over a darker patch it shows only
// faintly against, a click at its end still reaches it there.
TEST(WireFit, ClicksBeyondTheEndsFindTheEndsInside) {
  struct Case {
    std::string name;
    double width;
    double past;      // px from each end out to its click, along the wire
    double grain;     // the textured background's, or a flat one's when below 0
    float faint = 0;  // when set, the patch's level under the last 60 px and on
  };
  const std::vector<Case> cases{
      {"6 px past", 3.0, 6.0, 0.02},
      {"25 px past, flat", 2.0, 25.0, -0.02},
      {"25 px past", 3.0, 25.0, 0.02},
      {"40 px past, wide", 5.0, 40.0, 0.02},
      {"60 px past, over grain", 3.0, 60.0, 0.03},
      {"at the end of a faint stretch", 3.0, 0.0, 0.01, 0.13f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rgb p = c.grain < 0 ? fit_test::flat(400, 160, -c.grain) : fit_test::texture(400, 160, c.grain);
    const Wire w = wireAt(6.0, c.width, 0.08f, {200.3, 80.2}, 120);
    if (c.faint > 0) {
      for (int y = 0; y < p.height; ++y) {
        for (int x = int(w.b.x) - 60; x < p.width; ++x) {
          float* v = p.at(x, y);
          v[0] = v[1] = v[2] = c.faint + 0.1f * (v[1] - 0.5f);
        }
      }
    }
    fit_test::draw(p, w);
    Point ra, rb;
    fit_test::roughClicks(w, -c.past, 1.0, ra, rb);
    const fit::WireFit f = fit::fitWire(p.picture(), ra, rb);
    ASSERT_TRUE(f.found);
    EXPECT_LT(along(w, f.a, w.a), kEndTolerance);
    EXPECT_LT(along(w, f.b, w.b), kEndTolerance);
    EXPECT_LT(fit_test::offLine(w, f.a), kCentreTolerance);
    EXPECT_LT(fit_test::offLine(w, f.b), kCentreTolerance);
  }
}

TEST(WireFit, NothingLikeAWireIsNotFound) {
  const std::vector<std::pair<std::string, Rgb>> pictures{
      {"texture", fit_test::texture(160, 120, 0.03)},
      {"flat", Rgb(160, 120)},
  };
  for (const auto& [name, p] : pictures) {
    SCOPED_TRACE(name);
    const Point ra{40, 30}, rb{120, 90};
    const fit::WireFit f = fit::fitWire(p.picture(), ra, rb);
    EXPECT_FALSE(f.found);
    EXPECT_EQ(f.a.x, ra.x);
    EXPECT_EQ(f.b.y, rb.y);
  }
}

TEST(WireFit, AWireLeavingTheFrameEndsAtTheEdge) {
  Rgb p = fit_test::texture(160, 120);
  // From inside to 30 px past the right edge.
  const Wire w{{50.0, 40.0}, {190.0, 80.0}, 3.0, 0.1f};
  fit_test::draw(p, w);
  const Point ra{58.0, 43.8}, rb{152.0, 69.4};
  const fit::WireFit f = fit::fitWire(p.picture(), ra, rb);
  ASSERT_TRUE(f.found);
  EXPECT_FALSE(f.aAtEdge);
  EXPECT_TRUE(f.bAtEdge);
  EXPECT_LT(along(w, f.a, w.a), kEndTolerance);
  EXPECT_NEAR(f.b.x, 159.5, kEndTolerance);
  EXPECT_LT(fit_test::offLine(w, f.b), kCentreTolerance);
  const fit::BandControls c = fit::controlsFor(f);
  EXPECT_GT(c.pointB.x, 160.0) << "the band's end must lie past the frame's edge";
}

// Clicks far inside a wire's ends: it is followed on past where they reach
// to where it ends, or to the frame's edges.
TEST(WireFit, AWireGoingOnPastTheClicksIsFollowedToItsEnds) {
  struct Case {
    std::string name;
    Wire wire;
    bool atEdges;
  };
  const std::vector<Case> cases{
      {"ends 250 px past each click", {{30.4, 40.2}, {930.6, 120.7}, 2.5, 0.1f}, false},
      {"crosses the frame", {{-40.0, 30.5}, {1000.0, 150.2}, 2.5, 0.1f}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rgb p = fit_test::texture(960, 180);
    fit_test::draw(p, c.wire);
    const Wire& w = c.wire;
    // Clicks 280 px and 680 px along a wire about 1,000 px long, 1.5 px off it.
    const double len = std::hypot(w.b.x - w.a.x, w.b.y - w.a.y);
    const double ux = (w.b.x - w.a.x) / len, uy = (w.b.y - w.a.y) / len;
    const Point ra{w.a.x + ux * (c.atEdges ? 320 : 280) - uy * 1.5,
                   w.a.y + uy * (c.atEdges ? 320 : 280) + ux * 1.5};
    const Point rb{w.b.x - ux * (c.atEdges ? 320 : 280) + uy * 1.5,
                   w.b.y - uy * (c.atEdges ? 320 : 280) - ux * 1.5};
    const fit::WireFit f = fit::fitWire(p.picture(), ra, rb);
    ASSERT_TRUE(f.found);
    EXPECT_EQ(f.aAtEdge, c.atEdges);
    EXPECT_EQ(f.bAtEdge, c.atEdges);
    if (c.atEdges) {
      EXPECT_NEAR(f.a.x, -0.5, kEndTolerance);
      EXPECT_NEAR(f.b.x, 959.5, kEndTolerance);
    } else {
      EXPECT_LT(along(w, f.a, w.a), kEndTolerance);
      EXPECT_LT(along(w, f.b, w.b), kEndTolerance);
    }
    EXPECT_LT(fit_test::offLine(w, f.a), kCentreTolerance);
    EXPECT_LT(fit_test::offLine(w, f.b), kCentreTolerance);
  }
}

TEST(WireFit, ASecondLineCloseByIsNotTakenForTheWire) {
  for (const double side : {-1.0, 1.0}) {
    SCOPED_TRACE(side);
    Rgb p = fit_test::texture(160, 120);
    const Wire w = wireAt(17.0, 2.5, 0.1f, {80, 60}, 45);
    // A parallel line as dark, 7 px beside it.
    const double r = 17.0 * M_PI / 180.0;
    Wire other = w;
    other.a = {w.a.x - std::sin(r) * 7 * side, w.a.y + std::cos(r) * 7 * side};
    other.b = {w.b.x - std::sin(r) * 7 * side, w.b.y + std::cos(r) * 7 * side};
    fit_test::draw(p, w);
    fit_test::draw(p, other);
    Point ra, rb;
    fit_test::roughClicks(w, 6.0, 1.5, ra, rb);
    const fit::WireFit f = fit::fitWire(p.picture(), ra, rb);
    ASSERT_TRUE(f.found);
    EXPECT_LT(fit_test::offLine(w, f.a), kCentreTolerance);
    EXPECT_LT(fit_test::offLine(w, f.b), kCentreTolerance);
    EXPECT_NEAR(f.width, 2.5, kWidthTolerance);
  }
}

TEST(WireFit, ControlsCoverTheWireAndItsEnds) {
  fit::WireFit f;
  f.found = true;
  f.a = {10, 20};
  f.b = {40, 60};  // 50 px long, direction (0.6, 0.8)
  f.width = 4;
  const fit::ControlChoice choice{1.25, 0.9, 0.4, 2.5};
  const fit::BandControls c = fit::controlsFor(f, choice);
  EXPECT_DOUBLE_EQ(c.pointA.x, 10 - 0.6 * 2.5);
  EXPECT_DOUBLE_EQ(c.pointA.y, 20 - 0.8 * 2.5);
  EXPECT_DOUBLE_EQ(c.pointB.x, 40 + 0.6 * 2.5);
  EXPECT_DOUBLE_EQ(c.pointB.y, 60 + 0.8 * 2.5);
  EXPECT_DOUBLE_EQ(c.thickness, (2 + 1.25) / 0.9);
  EXPECT_DOUBLE_EQ(c.slope, 0.9);
  EXPECT_DOUBLE_EQ(c.mirrorBlend, 0.4);
  f.softness = 1.5;
  EXPECT_DOUBLE_EQ(fit::controlsFor(f, choice).thickness, (2 + 1.25 + 2 * 1.5) / 0.9);
}

}  // namespace

// A dark wire whose first stretch crosses a black patch: lighter than the
// black, darker than the rest, it is still the wire up to its end.
TEST(WireFit, AnEndOverABlackPatchIsFoundWhereTheWireEnds) {
  Rgb p = fit_test::texture(160, 120);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < 40; ++x)
      for (int k = 0; k < 3; ++k) p.at(x, y)[k] = 0.02f;
  const Wire w = wireAt(8.0, 3.0, 0.1f, {80, 60}, 58);
  fit_test::draw(p, w);
  Point ra, rb;
  fit_test::roughClicks(w, 7.0, 1.5, ra, rb);
  const fit::WireFit f = fit::fitWire(p.picture(), ra, rb);
  ASSERT_TRUE(f.found);
  EXPECT_LT(along(w, f.a, w.a), kEndTolerance);
  EXPECT_LT(along(w, f.b, w.b), kEndTolerance);
}

// A wire of one grey over a dark stretch and a bright one is lighter than
// the one and darker than the other: its contrast flips sign part way, yet
// it is one wire end to end, of the polarity it shows over most of it.
TEST(WireFit, AWireWhoseContrastFlipsAlongItIsFoundEndToEnd) {
  struct Flip {
    std::string name;
    double brightFrom, brightTo;  // the bright stretch, as shares of the wire's run across
    double angle;
    fit::Polarity most;
  };
  const std::vector<Flip> cases{
      {"dark, then bright", 0.4, 2.0, 8.0, fit::Polarity::Dark},
      {"bright, then dark", -1.0, 0.45, -14.0, fit::Polarity::Light},
      {"bright across the middle", 0.3, 0.7, 23.0, fit::Polarity::Light},
  };
  for (const Flip& c : cases) {
    SCOPED_TRACE(c.name);
    Rgb p = fit_test::texture(200, 140, 0.01);
    const Wire w = wireAt(c.angle, 3.0, 0.4f, {100.3, 70.6}, 70);
    const double x0 = w.a.x + c.brightFrom * (w.b.x - w.a.x);
    const double x1 = w.a.x + c.brightTo * (w.b.x - w.a.x);
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        float* v = p.at(x, y);
        const bool bright = x >= x0 && x < x1;
        for (int k = 0; k < 3; ++k) v[k] = bright ? 0.6f + 0.4f * v[k] : 0.2f * v[k];
      }
    }
    fit_test::draw(p, w);
    Point ra, rb;
    fit_test::roughClicks(w, 7.0, 1.5, ra, rb);
    const fit::WireFit f = fit::fitWire(p.picture(), ra, rb);
    ASSERT_TRUE(f.found);
    EXPECT_LT(fit_test::offLine(w, f.a), kCentreTolerance);
    EXPECT_LT(fit_test::offLine(w, f.b), kCentreTolerance);
    EXPECT_LT(along(w, f.a, w.a), kEndTolerance);
    EXPECT_LT(along(w, f.b, w.b), kEndTolerance);
    EXPECT_NEAR(f.width, 3.0, kWidthTolerance);
    EXPECT_EQ(f.polarity, c.most);
  }
}

// Grass with a darker gap between blades across the wire near its end: the
// gap beside the wire is nearer the wire's colour than the grass, which
// must not end the wire early, nor carry it past its end.
TEST(WireFit, AnEndAmongDarkerGapsIsFoundWhereTheWireEnds) {
  for (const double inside : {3.5, 2.0, 0.5, -1.5}) {  // the gap's centre from end A, px along
    SCOPED_TRACE(testing::Message() << "gap " << inside << " px inside the end");
    Rgb p = fit_test::texture(200, 120, 0.01);
    for (float* v = p.px.data(); v < p.px.data() + p.px.size(); v += 3) {
      const float g = v[1];
      v[0] = 0.9f * g;
      v[1] = 0.5f + 0.4f * g;
      v[2] = 0.35f * g;
    }
    const Wire w = wireAt(12.0, 3.0, 0.08f, {100.4, 60.3}, 70);
    const double ux = (w.b.x - w.a.x) / 140, uy = (w.b.y - w.a.y) / 140;
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        const double along = (x - w.a.x) * ux + (y - w.a.y) * uy;
        if (std::abs(along - inside) > 1.0) continue;
        float* v = p.at(x, y);
        v[0] = 0.2f;
        v[1] = 0.42f;
        v[2] = 0.1f;
      }
    }
    fit_test::draw(p, w);
    Point ra, rb;
    fit_test::roughClicks(w, 9.0, 1.0, ra, rb);
    const fit::WireFit f = fit::fitWire(p.picture(), ra, rb);
    ASSERT_TRUE(f.found);
    EXPECT_LT(fit_test::offLine(w, f.a), kCentreTolerance);
    EXPECT_LT(along(w, f.a, w.a), kEndTolerance);
    EXPECT_LT(along(w, f.b, w.b), kEndTolerance);
  }
}

// A wire a person plainly sees by its hue though its brightness is that of
// the background: by luma alone there is nothing to find. The background's
// luma holds still within its grain while its hue drifts; each wire's luma
// is the background's mean.
TEST(WireFit, AWireOfTheBackgroundsBrightnessButAnotherHueIsFound) {
  struct HueCase {
    std::string name;
    double angle, width;
    std::array<float, 3> background;  // the mean colour
    float red, blue;                  // the wire's; its green gives it the background's luma
  };
  const std::vector<HueCase> cases{
      {"grey 2 px over foliage", 8.0, 2.0, {0.20f, 0.42f, 0.15f}, 0.354f, 0.354f},
      {"red 3 px over foliage", 63.0, 3.0, {0.20f, 0.42f, 0.15f}, 0.80f, 0.20f},
      {"blue 2.5 px over sand", 141.0, 2.5, {0.62f, 0.52f, 0.30f}, 0.30f, 0.95f},
      {"orange 5 px over sky", 95.0, 5.0, {0.35f, 0.55f, 0.85f}, 0.95f, 0.05f},
  };
  const auto luma = [](const std::array<float, 3>& c) {
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
  };
  for (const HueCase& c : cases) {
    SCOPED_TRACE(c.name);
    const double l = luma(c.background);
    Rgb p = fit_test::texture(160, 120, 0.01);
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        float* v = p.at(x, y);
        const double grain = v[1] - 0.5;  // the texture's, -0.3 to 0.3
        // Hue drifting: red against blue, luma kept.
        const double drift = 0.04 * std::sin(x * 0.05 + y * 0.031);
        std::array<float, 3> q{float(c.background[0] + drift), c.background[1],
                               float(c.background[2] - drift * 0.2126 / 0.0722)};
        const double shift = l - luma(q) + 0.03 * std::clamp(grain * 3, -1.0, 1.0) * 0.3;
        for (float& k : q) k = float(k + shift);
        v[0] = q[0];
        v[1] = q[1];
        v[2] = q[2];
      }
    }
    const Wire w = wireAt(c.angle, c.width, 0, {80.6, 59.3}, 45);
    const float green = float((l - 0.2126 * c.red - 0.0722 * c.blue) / 0.7152);
    const std::array<float, 3> colour{c.red, green, c.blue};
    ASSERT_NEAR(luma(colour), l, 1e-5);
    fit_test::draw(p, w, colour);
    Point ra, rb;
    fit_test::roughClicks(w, 8.0, 2.0, ra, rb);
    const fit::WireFit f = fit::fitWire(p.picture(), ra, rb);
    ASSERT_TRUE(f.found);
    EXPECT_FALSE(f.channel.isLuma());
    EXPECT_LT(fit_test::offLine(w, f.a), kCentreTolerance);
    EXPECT_LT(fit_test::offLine(w, f.b), kCentreTolerance);
    EXPECT_LT(along(w, f.a, w.a), kEndTolerance);
    EXPECT_LT(along(w, f.b, w.b), kEndTolerance);
    EXPECT_NEAR(f.width, c.width, kWidthTolerance);
    // Followed by the same channel: found again.
    fit::FitSettings same;
    same.channel = f.channel;
    same.polarity = f.polarity;
    EXPECT_TRUE(fit::fitWire(p.picture(), ra, rb, same).found);
  }
}

// The sampler's fast paths for points well inside (one point, a row of
// them, a colour) read what the general one reads, bit for bit, at every
// depth and channel order; and they are offered
// nowhere the edge rules would change a value.
TEST(Sampler, InsideReadsExactlyAsAtDoes) {
  constexpr int kW = 7, kH = 5, kChannels = 4;
  std::vector<std::uint8_t> u8(kW * kH * kChannels);
  std::vector<std::uint16_t> u16(u8.size());
  std::vector<float> f32(u8.size());
  for (std::size_t i = 0; i < u8.size(); ++i) {
    u8[i] = std::uint8_t((i * 73 + 11) % 256);
    u16[i] = std::uint16_t((i * 7919 + 5) % 65536);
    f32[i] = float(u8[i]) / 255.0f + 0.001f * float(i % 7);
  }
  const auto picture = [&](const void* pixels, fit::Sample sample, int bytes, double white) {
    fit::Picture p;
    p.pixels = pixels;
    p.width = kW;
    p.height = kH;
    p.sample = sample;
    p.pixelBytes = kChannels * bytes;
    p.rowBytes = std::size_t(kW) * std::size_t(p.pixelBytes);
    p.red = 2;  // blue, green, red, alpha
    p.green = 1;
    p.blue = 0;
    p.white = white;
    return p;
  };
  const fit::Picture pictures[] = {picture(u8.data(), fit::Sample::U8, 1, 255),
                                   picture(u16.data(), fit::Sample::U16, 2, 65535),
                                   picture(f32.data(), fit::Sample::F32, 4, 1)};
  for (const fit::Picture& p : pictures) {
    SCOPED_TRACE(int(p.sample));
    const fit::Channel channel{0.4082, 0.4082, -0.8165};
    const fit::detail::Sampler px(p, channel);
    // At a pixel, the channel of its own red, green and blue.
    const auto level = [&](int x, int y, int c) {
      const std::size_t i = (std::size_t(y) * kW + std::size_t(x)) * kChannels + std::size_t(c);
      return p.sample == fit::Sample::U8    ? double(u8[i])
             : p.sample == fit::Sample::U16 ? double(u16[i])
                                            : double(f32[i]);
    };
    EXPECT_NEAR(px.at(3, 2),
                (channel.red * level(3, 2, 2) + channel.green * level(3, 2, 1) +
                 channel.blue * level(3, 2, 0)) /
                    p.white,
                1e-12);
    int compared = 0;
    for (double y = -0.5; y <= kH - 0.5; y += 0.125) {
      for (double x = -0.5; x <= kW - 0.5; x += 0.125) {
        const bool inside = px.inside({x, y}, {x, y});
        EXPECT_EQ(inside, x >= 0 && y >= 0 && x < kW - 1 && y < kH - 1) << x << ", " << y;
        if (!inside) continue;
        EXPECT_EQ(px.inside(x, y), px.at(x, y)) << x << ", " << y;
        ++compared;
      }
    }
    EXPECT_GT(compared, 0);
    // A row of points read at once reads each as at() does: steps within a
    // cell, across cells, and back into a cell left before.
    const std::vector<double> dx{0.0, 0.25, 0.3, 1.1, 2.6, 0.05, 4.2, 4.25, -0.7};
    const std::vector<double> dy{0.0, 0.1, 0.1, 0.9, 1.7, 0.02, 2.3, 2.95, 0.4};
    std::vector<double> row(dx.size());
    px.insideRow(0.8, 0.6, dx.data(), dy.data(), int(dx.size()), row.data());
    for (std::size_t j = 0; j < dx.size(); ++j)
      EXPECT_EQ(row[j], px.at(0.8 + dx[j], 0.6 + dy[j])) << j;
    // So does the colour read the quick way.
    for (const Point q : {Point{0.0, 0.0}, Point{2.3, 1.75}, Point{5.99, 3.99}}) {
      double quick[3], checked[3];
      px.colourInside(q.x, q.y, quick);
      ASSERT_TRUE(px.colourAt(q.x, q.y, checked));
      for (int k = 0; k < 3; ++k) EXPECT_EQ(quick[k], checked[k]) << q.x << ", " << q.y;
    }
    // A segment is offered only when both of its ends are.
    EXPECT_TRUE(px.inside(Point{0.5, 0.5}, Point{5.9, 3.9}));
    EXPECT_FALSE(px.inside(Point{0.5, 0.5}, Point{6.0, 3.9}));
    EXPECT_FALSE(px.inside(Point{-0.1, 0.5}, Point{5.9, 3.9}));
    // Nor when either end is not a number.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(px.inside(Point{nan, 0.5}, Point{5.9, 3.9}));
    EXPECT_FALSE(px.inside(Point{0.5, 0.5}, Point{5.9, nan}));
    EXPECT_FALSE(px.inside(Point{0.5, 0.5}, Point{nan, 3.9}));
  }
}

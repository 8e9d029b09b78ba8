// The wire analysis on pictures and clicks no user should give it: clicks
// far outside, folding back, on top of each other, at huge coordinates;
// pictures of one pixel, of one value, of NaN and infinity. Whatever comes
// in, what comes out is finite, inside the picture's reach, and found only
// on a wire drawn there; the sanitizers see that nothing is read outside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fit/curve_fit.h"
#include "fit/follow.h"
#include "fit/probe.h"
#include "fit/wire_fit.h"
#include "tests/fit/draw_wire.h"

namespace {

using fit::Point;
using fit::Sample;
using fit_test::Rgb;
using fit_test::Wire;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A picture owning its bytes, of any of the three sample types, RGB.
struct Plate {
  int width = 0, height = 0;
  Sample sample = Sample::F32;
  double white = 1;
  std::vector<unsigned char> bytes;
  bool hasWire = false;     // a wire is drawn on it somewhere
  std::vector<Point> path;  // where: its centre line, when known
  double halfWidth = 0;
  bool finitePixels = true;  // no NaN nor infinity among them

  int sampleBytes() const { return sample == Sample::U8 ? 1 : sample == Sample::U16 ? 2 : 4; }
  fit::Picture picture() const {
    fit::Picture p;
    p.pixels = bytes.data();
    p.width = width;
    p.height = height;
    p.sample = sample;
    p.pixelBytes = 3 * sampleBytes();
    p.rowBytes = std::size_t(width) * std::size_t(p.pixelBytes);
    p.red = 0;
    p.green = 1;
    p.blue = 2;
    p.white = white;
    return p;
  }
  // Sets a channel from a value where 1 is white (saturating at the depth).
  void set(int x, int y, int c, double v) {
    unsigned char* q =
        bytes.data() +
        (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3 * std::size_t(sampleBytes()) +
        std::size_t(c) * std::size_t(sampleBytes());
    if (sample == Sample::F32) {
      const float f = float(v);
      finitePixels = finitePixels && std::isfinite(f);
      std::memcpy(q, &f, 4);
      return;
    }
    const double most = sample == Sample::U8 ? 255 : 65535;
    const double level = std::isnan(v) ? 0 : std::clamp(std::round(v * white), 0.0, most);
    if (sample == Sample::U8) {
      *q = static_cast<unsigned char>(level);
    } else {
      const auto l = static_cast<std::uint16_t>(level);
      std::memcpy(q, &l, 2);
    }
  }
};

Plate plateOf(int w, int h, Sample s, double white) {
  Plate p;
  p.width = w;
  p.height = h;
  p.sample = s;
  p.white = white;
  p.bytes.assign(std::size_t(w) * std::size_t(h) * 3 * std::size_t(p.sampleBytes()), 0);
  return p;
}

Plate uniform(int w, int h, double v, Sample s = Sample::F32, double white = 1) {
  Plate p = plateOf(w, h, s, white);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) p.set(x, y, c, v);
    }
  }
  return p;
}

// A float picture with a wire drawn on it, copied to a plate of sample type `s`.
Plate fromRgb(const Rgb& rgb, Sample s = Sample::F32, double white = 1) {
  Plate p = plateOf(rgb.width, rgb.height, s, white);
  for (int y = 0; y < rgb.height; ++y) {
    for (int x = 0; x < rgb.width; ++x) {
      for (int c = 0; c < 3; ++c) p.set(x, y, c, rgb.at(x, y)[c]);
    }
  }
  p.hasWire = true;
  return p;
}

Plate wired(int w, int h, Wire wire, float background = 0.6f, Sample s = Sample::F32,
            double white = 1) {
  Rgb rgb(w, h);
  for (float& v : rgb.px) v = background;
  fit_test::draw(rgb, wire);
  Plate p = fromRgb(rgb, s, white);
  p.path = {wire.a, wire.b};
  p.halfWidth = wire.width / 2;
  return p;
}

bool finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Within `margin` px of the picture's pixels.
bool near(const fit::Picture& p, Point q, double margin) {
  return finite(q) && q.x >= -0.5 - margin && q.y >= -0.5 - margin &&
         q.x <= p.width - 0.5 + margin && q.y <= p.height - 0.5 + margin;
}

// What every fit must hold. A fit not found keeps the clicks. `straight`:
// a straight wire's, whose middle lies on the wire too, not a curve's.
void expectSane(const Plate& plate, const fit::WireFit& f, bool straight = true) {
  if (!f.found) return;
  const fit::Picture p = plate.picture();
  EXPECT_TRUE(plate.hasWire) << "found on a picture with no wire";
  // On the wire, where it is known.
  std::vector<Point> on{f.a, f.b};
  if (straight) on.push_back({(f.a.x + f.b.x) / 2, (f.a.y + f.b.y) / 2});
  for (const Point& q : plate.path.empty() ? std::vector<Point>{} : on) {
    EXPECT_LE(fit_test::offPath(plate.path, q), plate.halfWidth + 2) << q.x << "," << q.y;
  }
  EXPECT_TRUE(near(p, f.a, 1.0)) << f.a.x << "," << f.a.y;
  EXPECT_TRUE(near(p, f.b, 1.0)) << f.b.x << "," << f.b.y;
  EXPECT_GT(f.width, 0);
  EXPECT_LE(f.width, fit::FitSettings{}.widestWire + 1e-9);
  EXPECT_TRUE(std::isfinite(f.softness) && f.softness >= 0);
  EXPECT_TRUE(std::isfinite(f.contrast) && f.contrast > 0);
  EXPECT_TRUE(f.confidence >= 0 && f.confidence <= 1);
  const fit::BandControls c = fit::controlsFor(f);
  EXPECT_TRUE(finite(c.pointA) && finite(c.pointB));
  EXPECT_TRUE(c.thickness >= 0 && c.thickness <= 100);
}

void expectSane(const Plate& plate, const fit::CurveFit& c) {
  if (!c.found) return;
  const fit::Picture p = plate.picture();
  EXPECT_TRUE(plate.hasWire) << "a curve found on a picture with no wire";
  ASSERT_GE(c.polyline.size(), 2u);
  EXPECT_LE(c.polyline.size(), 1001u);
  for (const Point& q : c.polyline) {
    EXPECT_TRUE(near(p, q, 1.0)) << q.x << "," << q.y;
    EXPECT_TRUE(plate.path.empty() || fit_test::offPath(plate.path, q) <= plate.halfWidth + 2)
        << q.x << "," << q.y;
  }
  EXPECT_TRUE(std::isfinite(c.residual));
  expectSane(plate, c.wire, false);
}

void expectSane(const fit::ControlChoice& c) {
  EXPECT_TRUE(std::isfinite(c.thicknessMargin) && c.thicknessMargin >= 0);
  EXPECT_TRUE(c.slope >= 0 && c.slope <= 1);
  EXPECT_TRUE(c.mirrorBlend >= 0 && c.mirrorBlend <= 1);
}

// Everything the analysis offers, run on one picture and one list of clicks.
void exercise(const Plate& plate, const std::vector<Point>& clicks) {
  const fit::Picture p = plate.picture();
  std::vector<fit::WireFit> found;
  for (std::size_t i = 0; i + 1 < clicks.size(); ++i) {
    const fit::WireFit f = fit::fitWire(p, clicks[i], clicks[i + 1]);
    expectSane(plate, f);
    if (f.found) found.push_back(f);
  }
  if (clicks.size() >= 3) {
    const fit::CurveFit c = fit::fitCurve(p, clicks);
    expectSane(plate, c);
    if (c.found) {
      fit::CurveFollower follow(c);
      bool ok = false;
      expectSane(plate, follow.next(p, ok));
    }
  }
  expectSane(fit::chooseControls(p, found));
  // Crossings and profiles at the clicks themselves, across each at any
  // angle: a measure of pixels that are not numbers is none either.
  fit::WireFit like;
  like.width = 2;
  std::vector<Point> across;
  for (std::size_t i = 0; i < clicks.size(); ++i)
    across.push_back({std::cos(double(i)), std::sin(double(i))});
  const std::vector<fit::Crossing> crossing = fit::crossings(p, like, clicks, across);
  EXPECT_EQ(crossing.size(), clicks.size());
  for (const fit::Crossing& c : crossing) {
    EXPECT_TRUE(!plate.finitePixels || std::isfinite(c.contrast));
    EXPECT_TRUE(!plate.finitePixels || !c.valid || std::isfinite(c.offset));
  }
  const fit::Profile profile = fit::profileAcross(p, like, clicks, across, 12);
  if (profile.found && plate.finitePixels) {
    EXPECT_TRUE(std::isfinite(profile.width) && profile.width > 0);
    EXPECT_TRUE(std::isfinite(profile.contrast) && std::isfinite(profile.softness));
  }
  for (std::size_t i = 0; i < found.size() && i < 2; ++i) {
    fit::Follower follow(found[i]);
    bool ok = false;
    expectSane(plate, follow.next(p, ok));
  }
}

// Click lists that stress the analysis on a picture w x h.
std::vector<std::pair<std::string, std::vector<Point>>> hostileClicks(int w, int h) {
  const double W = w, H = h;
  return {
      {"far outside", {{-1000, -1000}, {-500, 300}}},
      {"across from far outside", {{-5000, H / 2}, {5000 + W, H / 2}}},
      {"corner to corner", {{0, 0}, {W - 1, H - 1}}},
      {"outer corners", {{-0.5, -0.5}, {W - 0.5, H - 0.5}}},
      {"along the top edge", {{0, 0}, {W - 1, 0}}},
      {"along the left edge", {{0, 0}, {0, H - 1}}},
      {"just past the bottom edge", {{0, H - 0.4}, {W - 1, H - 0.4}}},
      {"all equal", {{W / 2, H / 2}, {W / 2, H / 2}, {W / 2, H / 2}}},
      {"two equal", {{1, 1}, {1, 1}, {W - 1, H - 1}}},
      {"one px apart", {{W / 2, H / 2}, {W / 2 + 1, H / 2}}},
      {"under one px apart", {{W / 2, H / 2}, {W / 2 + 0.5, H / 2}}},
      {"folding back", {{2, 2}, {W - 2, H / 2}, {3, H - 2}}},
      {"zigzag", {{1, 1}, {W / 2, H - 1}, {W / 3, 1}, {W - 1, H - 1}, {W / 4, H / 2}}},
      {"huge", {{1e9, 1e9}, {-1e9, -1e9}}},
      {"huge curve", {{-1e9, H / 2}, {W / 2, H / 2}, {1e9, H / 2}}},
      {"thousands of px along a row", {{-20000, H / 2}, {W / 2, H / 2}, {20000, H / 2}}},
      {"infinite", {{-kInf, 0}, {kInf, 0}}},
      {"infinite curve", {{0, 0}, {W / 2, kInf}, {W, 0}}},
      {"not a number", {{kNaN, 0}, {W, H}}},
      {"not a number in a curve", {{0, 0}, {kNaN, kNaN}, {W, H}}},
      {"largest doubles", {{-1e300, -1e300}, {0, 0}, {1e300, 1e300}}},
  };
}

std::vector<Point> fiftyClicks(int w, int h) {
  std::vector<Point> out;
  for (int i = 0; i < 50; ++i) out.push_back({-10 + (w + 20) * i / 49.0, h / 2 + 3 * std::sin(i)});
  return out;
}

struct Named {
  std::string name;
  Plate plate;
};

std::vector<Named> hostilePictures() {
  std::vector<Named> out;
  out.push_back({"1 x 1", uniform(1, 1, 0.5)});
  out.push_back({"2 x 2", uniform(2, 2, 0.5)});
  out.push_back({"1 x 40", uniform(1, 40, 0.5)});
  out.push_back({"40 x 1", uniform(40, 1, 0.5)});
  out.push_back({"all black", uniform(64, 48, 0)});
  out.push_back({"all white", uniform(64, 48, 1)});
  out.push_back({"all NaN", uniform(64, 48, kNaN)});
  out.push_back({"all infinite", uniform(64, 48, kInf)});
  out.push_back({"largest floats", uniform(64, 48, 3.4e38)});
  out.push_back({"8-bit black", uniform(64, 48, 0, Sample::U8, 255)});
  out.push_back({"16-bit full scale", uniform(64, 48, 1, Sample::U16, 65535)});
  out.push_back({"16-bit past the host's white", uniform(64, 48, 2, Sample::U16, 32768)});
  out.push_back({"a row", wired(64, 48, {{-10, 24}, {80, 24}, 2, 0.05f})});
  out.push_back({"a column", wired(64, 48, {{32, -10}, {32, 60}, 2, 0.05f})});
  out.push_back({"a diagonal", wired(64, 48, {{-10, -10}, {70, 70}, 2, 0.05f})});
  out.push_back({"a row at the edge", wired(64, 48, {{-10, 0}, {80, 0}, 2, 0.05f})});
  out.push_back(
      {"a light row, 8-bit", wired(64, 48, {{-10, 20}, {80, 20}, 3, 1.0f}, 0.2f, Sample::U8, 255)});
  out.push_back({"a row, 16-bit full scale",
                 wired(64, 48, {{-10, 20}, {80, 20}, 3, 0.0f}, 1.0f, Sample::U16, 65535)});
  out.push_back({"a row on 2 px", wired(40, 2, {{-10, 1}, {50, 1}, 1, 0.0f})});
  {
    Plate p = wired(64, 48, {{-10, 24}, {80, 24}, 2, 0.05f});
    for (int x = 10; x < 20; ++x) p.set(x, 24, 1, kNaN);
    for (int x = 30; x < 34; ++x) p.set(x, 23, 0, kInf);
    out.push_back({"a row through NaN and infinity", p});
  }
  // A dark 2 px cable across a flat w x h picture from x = -5 to w + 5.
  const auto sag = [](int w, int h, double by) {
    Rgb rgb(w, h);
    for (float& v : rgb.px) v = 0.6f;
    const std::vector<Point> path = fit_test::sagging({-5, 20}, {w + 5.0, 20}, by);
    fit_test::drawPath(rgb, path, 2, {0.05f, 0.05f, 0.05f});
    Plate p = fromRgb(rgb);
    p.path = path;
    p.halfWidth = 1;
    return p;
  };
  out.push_back({"a sag", sag(160, 100, 40)});
  // Out of the frame at the bottom and back.
  out.push_back({"a curve leaving and re-entering", sag(120, 80, 70)});
  return out;
}

// Clicks across a wire, not along it, one of them 22 px off it: the
// rounds that settle the line turned it to cross the wire at a shallow
// angle, and took that, 7 px wide, for it (the random sweep below met
// more such).
TEST(HostileFit, ClicksAcrossAWireFindNothingOffIt) {
  const Wire wire{{-2, 38.643529050517827}, {64, 33.31426366744563}, 2.7425, 0.910288215f};
  const Plate plate = wired(62, 49, wire, 0.18288924f, Sample::U16, 32768);
  const fit::WireFit f = fit::fitWire(plate.picture(), {53.560072798281908, 11.912462075008079},
                                      {28.635218360461295, 36.021660813950014});
  expectSane(plate, f);
}

// Fifty clicks along a row, somewhat off it, past both ends of the picture.
TEST(HostileFit, FiftyClicksGiveSaneAnswers) {
  for (const Named& pic : hostilePictures()) {
    if (pic.name != "a row" && pic.name != "all NaN" && pic.name != "1 x 40") continue;
    SCOPED_TRACE(pic.name);
    exercise(pic.plate, fiftyClicks(pic.plate.width, pic.plate.height));
  }
}

// The point `share` of the way along a path.
Point along(const std::vector<Point>& path, double share) {
  const double at = share * double(path.size() - 1);
  const std::size_t i = std::min(std::size_t(at), path.size() - 2);
  const double f = at - double(i);
  return {path[i].x + (path[i + 1].x - path[i].x) * f, path[i].y + (path[i + 1].y - path[i].y) * f};
}

// A few float pixels that are no number, on the wire and beside it, are
// no reading, whatever they are: an infinity took the wire for 7 px wide,
// minus infinity lost it.
TEST(HostileFit, FloatPixelsThatAreNoNumberAreNoReading) {
  fit_test::Rgb rgb = fit_test::texture(200, 120, 0.03);
  const Wire wire{{-5, 50}, {205, 71}, 2.5, 0.05f};
  fit_test::draw(rgb, wire);
  const std::vector<Point> sag = fit_test::sagging({-5, 10}, {205, 14}, 15);
  fit_test::drawPath(rgb, sag, 2.5, {0.05f, 0.05f, 0.05f});
  const auto spoilt = [&](double v) {
    Plate p = fromRgb(rgb);
    for (int y = 53; y < 64; ++y) {
      for (int x = 100; x < 102; ++x) {
        for (int c = 0; c < 3; ++c) p.set(x, y, c, v);
      }
    }
    for (int c = 0; c < 3; ++c) p.set(60, int(along(sag, 0.3).y), c, v);  // on the cable
    return p;
  };
  const Plate missing = spoilt(kNaN);
  const std::vector<Point> clicks{{10, 52}, {190, 70}};
  const std::vector<Point> cable{along(sag, 0.08), along(sag, 0.5), along(sag, 0.92)};
  const fit::WireFit want = fit::fitWire(missing.picture(), clicks[0], clicks[1]);
  const fit::CurveFit wantCurve = fit::fitCurve(missing.picture(), cable);
  ASSERT_TRUE(want.found && wantCurve.found);
  const fit::ControlChoice wantControls = fit::chooseControls(missing.picture(), {want});
  for (const double v : {kInf, -kInf}) {
    SCOPED_TRACE(v);
    const Plate plate = spoilt(v);
    const fit::WireFit f = fit::fitWire(plate.picture(), clicks[0], clicks[1]);
    ASSERT_TRUE(f.found);
    EXPECT_EQ(f.a.x, want.a.x);
    EXPECT_EQ(f.a.y, want.a.y);
    EXPECT_EQ(f.b.x, want.b.x);
    EXPECT_EQ(f.b.y, want.b.y);
    EXPECT_EQ(f.width, want.width);
    EXPECT_EQ(f.contrast, want.contrast);
    const fit::ControlChoice c = fit::chooseControls(plate.picture(), {f});
    EXPECT_EQ(c.thicknessMargin, wantControls.thicknessMargin);
    EXPECT_EQ(c.slope, wantControls.slope);
    EXPECT_EQ(c.mirrorBlend, wantControls.mirrorBlend);
    const fit::CurveFit curve = fit::fitCurve(plate.picture(), cable);
    ASSERT_TRUE(curve.found);
    ASSERT_EQ(curve.polyline.size(), wantCurve.polyline.size());
    for (std::size_t i = 0; i < curve.polyline.size(); ++i) {
      EXPECT_EQ(curve.polyline[i].x, wantCurve.polyline[i].x);
      EXPECT_EQ(curve.polyline[i].y, wantCurve.polyline[i].y);
    }
  }
  // And as the wire's own where the missing pixels are few.
  const fit::WireFit clean = fit::fitWire(fromRgb(rgb).picture(), clicks[0], clicks[1]);
  EXPECT_NEAR(want.width, clean.width, 0.05);
  EXPECT_NEAR(want.a.y, clean.a.y, 0.05);
  EXPECT_NEAR(want.b.y, clean.b.y, 0.05);
}

// Clicks on a known wire, in order, backwards, folding back and reaching
// far past the picture along it.
std::vector<std::pair<std::string, std::vector<Point>>> clicksOnWire(const Plate& plate) {
  if (plate.path.empty()) return {};
  const std::vector<Point>& p = plate.path;
  const Point a = along(p, 0.3), m = along(p, 0.5), b = along(p, 0.7);
  std::vector<Point> fifty;
  for (int i = 0; i < 50; ++i) fifty.push_back(along(p, 0.02 + 0.96 * i / 49));
  const Point far{m.x + (b.x - m.x) * 1000, m.y + (b.y - m.y) * 1000};
  const Point farBack{m.x - (b.x - m.x) * 1000, m.y - (b.y - m.y) * 1000};
  return {
      {"on the wire", {a, m, b}},
      {"on the wire, backwards", {b, m, a}},
      {"on the wire, folding back", {m, b, a}},
      {"on the wire, two equal", {a, a, b}},
      {"on the wire and far along it", {farBack, a, m, b, far}},
      {"on the wire, 1 px apart", {m, {m.x + 1, m.y}}},
      {"on the wire, 1 px apart, three", {m, {m.x + 1, m.y}, {m.x + 2, m.y}}},
      {"on the wire, five", {along(p, 0.1), a, m, b, along(p, 0.9)}},
      {"on the wire, fifty", fifty},
  };
}

TEST(HostileFit, EveryClickListOnEveryPictureGivesSaneAnswers) {
  for (const Named& pic : hostilePictures()) {
    SCOPED_TRACE(pic.name);
    auto lists = hostileClicks(pic.plate.width, pic.plate.height);
    for (auto& l : clicksOnWire(pic.plate)) lists.push_back(std::move(l));
    for (const auto& [name, clicks] : lists) {
      SCOPED_TRACE(name);
      exercise(pic.plate, clicks);
    }
  }
}

// Tiny pictures of random pixels or one value, or larger ones with a wire
// drawn, of any depth, and a few clicks anywhere: on the wire, off the
// picture, on its corners, on top of each other, huge.
TEST(HostileFit, RandomPicturesAndClicksGiveSaneAnswers) {
  std::mt19937 rng(20261226);
  const auto unit = [&] { return double(rng()) / 4294967296.0; };
  const auto below = [&](int n) { return int(rng() % std::uint32_t(n)); };
  constexpr Sample kSamples[] = {Sample::U8, Sample::U16, Sample::F32};
  constexpr double kOdd[] = {kNaN, kInf, -kInf, -1.0, 0.0, 1.0, 2.0, 1e30};
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const int kind = below(3);
    // A wire is looked for 16 px to each side: a picture that shows one is larger.
    const int w = kind == 2 ? 40 + below(33) : 1 + below(9);
    const int h = kind == 2 ? 40 + below(33) : 1 + below(9);
    const Sample s = kSamples[below(3)];
    const double white = s == Sample::U8 ? 255 : s == Sample::U16 ? (below(2) ? 32768 : 65535) : 1;
    Plate plate;
    switch (kind) {
      case 0:
        plate = uniform(w, h, s == Sample::F32 && below(2) ? kOdd[below(8)] : unit(), s, white);
        break;
      case 1:
        plate = plateOf(w, h, s, white);
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c) plate.set(x, y, c, below(8) ? unit() : kOdd[below(8)]);
          }
        }
        plate.hasWire = true;  // noise may hold something like one
        break;
      default: {
        // Across the picture, from one side to the other.
        const bool across = below(2) == 1;
        const Point a = across ? Point{-2, unit() * h} : Point{unit() * w, -2};
        const Point b = across ? Point{w + 2.0, unit() * h} : Point{unit() * w, h + 2.0};
        const double width = 0.5 + 3 * unit();
        const float level = float(unit()), background = float(unit());
        plate = wired(w, h, {a, b, width, level}, background, s, white);
        break;
      }
    }
    std::vector<Point> clicks;
    const int n = 2 + below(4);
    for (int i = 0; i < n; ++i) {
      const int where = below(10);
      if (where == 0 && !clicks.empty()) {
        clicks.push_back(clicks.back());
      } else if (where == 1 && !clicks.empty()) {
        clicks.push_back({clicks.back().x + 1, clicks.back().y});
      } else if (where == 2) {
        clicks.push_back({below(2) ? 1e9 : -1e9, unit() * h});
      } else if (where == 3) {
        clicks.push_back({below(2) ? -0.5 : w - 0.5, below(2) ? -0.5 : h - 0.5});
      } else if (where < 7 && !plate.path.empty()) {
        const Point q = along(plate.path, unit());
        clicks.push_back({q.x + unit() - 0.5, q.y + unit() - 0.5});
      } else {
        clicks.push_back({-3 + unit() * (w + 6), -3 + unit() * (h + 6)});
      }
    }
    exercise(plate, clicks);
  }
}

}  // namespace

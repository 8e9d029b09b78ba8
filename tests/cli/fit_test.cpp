// `ferrowisp fit` and fitting in `render`, on pictures with wires drawn at
// known places: the controls it prints remove the wire.
#include <functional>
#include <regex>

#include "cli/wires/wire_fitting.h"
#include "fit/probe.h"
#include "host/fixed.h"
#include "params/param_ids.h"
#include "standin/host.h"
#include "standin/module.h"

#include "tests/cli/cli_support.h"
#include "tests/fit/draw_wire.h"
#include "tests/fit/host_layers.h"

namespace {

using namespace cli_test;

constexpr int kFitW = 160, kFitH = 120;

Picture pictureOf(const fit_test::Rgb& rgb) {
  Picture p(rgb.width, rgb.height);
  for (int y = 0; y < rgb.height; ++y) {
    for (int x = 0; x < rgb.width; ++x) {
      for (int c = 0; c < 3; ++c)
        p.at(x, y)[c] = float(std::round(std::clamp(rgb.at(x, y)[c], 0.0f, 1.0f) * 255) / 255);
    }
  }
  return p;
}

// Peak signal to noise ratio over the pixels within `reach` of the wire,
// ends included, against the clean picture, in dB.
double bandPsnr(const Picture& clean, const Picture& got, const fit_test::Wire& w, double reach) {
  const Segment s{w.a.x, w.a.y, w.b.x, w.b.y};
  double sum = 0;
  int n = 0;
  for (int y = 0; y < clean.height; ++y) {
    for (int x = 0; x < clean.width; ++x) {
      if (s.distance(x, y) > w.width / 2 + reach) continue;
      for (int c = 0; c < 3; ++c) {
        const double d = clean.at(x, y)[c] - got.at(x, y)[c];
        sum += d * d;
      }
      n += 3;
    }
  }
  return 10 * std::log10(1.0 / std::max(sum / n, 1e-12));
}

std::vector<double> numbersAfter(const std::string& text, const std::string& key) {
  const std::regex re("\"" + key + "\": \\[?([-0-9.]+)(, ([-0-9.]+))?");
  std::smatch m;
  if (!std::regex_search(text, m, re)) return {};
  std::vector<double> v{std::stod(m[1])};
  if (m[3].matched) v.push_back(std::stod(m[3]));
  return v;
}

std::string point(const std::vector<double>& v) {
  std::ostringstream s;
  s.precision(10);
  s << v.at(0) << ',' << v.at(1);
  return s.str();
}

struct Drawn {
  Picture clean;
  Picture wired;
  fit_test::Wire wire;
  fit::Point roughA, roughB;
};

Drawn drawnWire(double width, float level) {
  Drawn d;
  fit_test::Rgb rgb = fit_test::texture(kFitW, kFitH);
  d.clean = pictureOf(rgb);
  d.wire = {{21.3, 97.6}, {141.8, 24.2}, width, level};
  fit_test::draw(rgb, d.wire);
  d.wired = pictureOf(rgb);
  fit_test::roughClicks(d.wire, 7.0, 1.5, d.roughA, d.roughB);
  return d;
}

std::string text(fit::Point p) { return point({p.x, p.y}); }

// Rough clicks far inside the frame on a wire that runs off it: the fitted
// band reaches the edge, where the displaced samples read transparent, so
// an opaque plate gains the alpha that says so.
TEST_F(Cli, AFittedWireRunningOffTheFrameKeepsTheAlphaItsBandClears) {
  fit_test::Rgb rgb = fit_test::texture(kFitW, kFitH);
  const fit_test::Wire wire{{-20, 100.4}, {120, 10.2}, 3, 0.08f};
  fit_test::draw(rgb, wire);
  save(at("off.png"), pictureOf(rgb));
  const Outcome o = ferrowisp({"render", at("off.png"), at("off-out.png"), "--point-a", "20,75.6",
                               "--point-b", "100,23.2", "--fit"});
  ASSERT_EQ(o.exitCode, 0) << o.err;
  auto in = OIIO::ImageInput::open(at("off-out.png"));
  ASSERT_TRUE(in);
  const OIIO::ImageSpec spec = in->spec();
  ASSERT_EQ(spec.nchannels, 4);
  std::vector<float> px(spec.image_pixels() * 4);
  ASSERT_TRUE(in->read_image(0, 0, 0, 4, OIIO::TypeFloat, px.data()));
  float lowest = 1;
  for (std::size_t i = 3; i < px.size(); i += 4) lowest = std::min(lowest, px[i]);
  EXPECT_LT(lowest, 1);
}

TEST_F(Cli, FitPrintsControlsThatRemoveTheWire) {
  for (const auto& [width, level] : {std::pair{2.0, 0.05f}, {5.0, 0.95f}}) {
    SCOPED_TRACE(width);
    const Drawn d = drawnWire(width, level);
    save(at("wired.png"), d.wired);
    const std::vector<std::string> rough{"--point-a", text(d.roughA), "--point-b", text(d.roughB)};
    const std::vector<Outcome> fits =
        ferrowispAll({std::vector<std::string>{"fit", at("wired.png"), "--json"} + rough,
                      std::vector<std::string>{"fit", at("wired.png")} + rough});
    ASSERT_EQ(fits[0].exitCode, 0) << fits[0].err;
    ASSERT_EQ(fits[1].exitCode, 0) << fits[1].err;
    const std::string& json = fits[0].out;
    EXPECT_NE(json.find("\"found\": true"), std::string::npos) << json;
    EXPECT_NE(json.find(level < 0.5f ? "\"dark\"" : "\"light\""), std::string::npos) << json;
    const std::vector<double> a = numbersAfter(json, "point_a"), b = numbersAfter(json, "point_b");
    const std::vector<double> t = numbersAfter(json, "thickness"), s = numbersAfter(json, "slope");
    const std::vector<double> m = numbersAfter(json, "mirror_blend");
    ASSERT_EQ(a.size(), 2u) << json;
    ASSERT_EQ(b.size(), 2u) << json;
    ASSERT_FALSE(t.empty() || s.empty() || m.empty()) << json;
    // The text form offers the same controls as options to paste.
    EXPECT_NE(fits[1].out.find("--thickness"), std::string::npos) << fits[1].out;

    const std::vector<Outcome> renders = ferrowispAll(
        {{"render", at("wired.png"), at("fitted.png"), "--point-a", point(a), "--point-b", point(b),
          "--thickness", std::to_string(t[0]), "--slope", std::to_string(s[0]), "--mirror-blend",
          std::to_string(m[0])},
         std::vector<std::string>{"render", at("wired.png"), at("defaults.png")} + rough});
    ASSERT_EQ(renders[0].exitCode, 0) << renders[0].err;
    ASSERT_EQ(renders[1].exitCode, 0) << renders[1].err;
    const double before = bandPsnr(d.clean, d.wired, d.wire, 2);
    const double atDefaults = bandPsnr(d.clean, load(at("defaults.png")).picture, d.wire, 2);
    const double fitted = bandPsnr(d.clean, load(at("fitted.png")).picture, d.wire, 2);
    EXPECT_GT(fitted, before + 15) << "unrepaired " << before << " dB";
    EXPECT_GT(fitted, atDefaults + 10) << "at the defaults " << atDefaults << " dB";
  }
}

TEST_F(Cli, FitWithNoWireKeepsTheRoughPoints) {
  save(at("plain.png"), flat(kFitW, kFitH, 0.4f));
  const std::vector<Outcome> r = ferrowispAll(
      {{"fit", at("plain.png"), "--point-a", "20,30", "--point-b", "140,90"},
       {"fit", at("plain.png"), "--point-a", "20,30", "--point-b", "140,90", "--json"}});
  ASSERT_EQ(r[0].exitCode, 0) << r[0].err;
  EXPECT_NE(r[0].out.find("no wire found"), std::string::npos) << r[0].out;
  EXPECT_NE(r[0].out.find("--point-a 20.00,30.00 --point-b 140.00,90.00"), std::string::npos)
      << r[0].out;
  ASSERT_EQ(r[1].exitCode, 0) << r[1].err;
  EXPECT_NE(r[1].out.find("\"found\": false"), std::string::npos) << r[1].out;
  EXPECT_EQ(numbersAfter(r[1].out, "point_b"), (std::vector<double>{140, 90})) << r[1].out;
}

// A file name with a tab and a quote: JSON names it exactly, escaped.
TEST_F(Cli, FitJsonNamesTheImageAsItIs) {
  save(at("a\tb\"c.png"), flat(kFitW, kFitH, 0.4f));
  const Outcome r =
      ferrowisp({"fit", at("a\tb\"c.png"), "--point-a", "20,30", "--point-b", "140,90", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\"image\": \"" + at("a") + "\\u0009b\\\"c.png\",\n"), std::string::npos)
      << r.out;
}

TEST_F(Cli, BadWiresAreRefusedWithTheReason) {
  save(at("in.png"), texture(kFitW, kFitH));
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string message;
  };
  const std::string in = at("in.png");
  const std::vector<Case> cases{
      {{"fit", in, "--point-a", "10,x", "--point-b", "50,50"}, 2, "Point A takes X,Y"},
      {{"fit", in, "--point-a", "10,10"}, 2, "--point-b"},
      {{"fit", in, "--point-a", "10,10", "--point-b", "10,10"}, 2, "two distinct points"},
      {{"fit", in, "--wire", "10,10,20"}, 2, "give X1,Y1,X2,Y2"},
      {{"fit", in, "--wire", "10,10,20,y"}, 2, "'y' is not a number"},
      {{"fit", in, "--wire", "10,10,10,10,10,10"}, 2, "at least two distinct points"},
      {{"fit", in, "--wire", "10,10,40000,10"}, 2, "outside the point range"},
      {{"fit", in, "--wire", "10,10,50,50", "--point-a", "1,1"}, 2, "leave out --point-a"},
      {{"fit", at("missing.png"), "--wire", "10,10,50,50"}, 3, "does not exist"},
  };
  std::vector<std::vector<std::string>> runs;
  for (const Case& c : cases) runs.push_back(c.args);
  const std::vector<Outcome> outcomes = ferrowispAll(runs);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::string line;
    for (const std::string& a : cases[i].args) line += " " + a;
    SCOPED_TRACE("ferrowisp" + line);
    EXPECT_EQ(outcomes[i].exitCode, cases[i].exit) << outcomes[i].err;
    EXPECT_NE(outcomes[i].err.find(cases[i].message), std::string::npos) << outcomes[i].err;
    EXPECT_EQ(outcomes[i].err.rfind("ferrowisp: error: ", 0), 0u) << outcomes[i].err;
    EXPECT_TRUE(outcomes[i].out.empty()) << outcomes[i].out;
  }
}

}  // namespace

namespace {

// ---- render --fit ---------------------------------------------------------------
TEST_F(Cli, RenderFitRemovesTheWireAndKeepsTheControlsGiven) {
  const Drawn d = drawnWire(3.0, 0.05f);
  save(at("wired.png"), d.wired);
  const std::vector<std::string> rough{"render",    at("wired.png"), "--point-a", text(d.roughA),
                                       "--point-b", text(d.roughB),  "--fit"};
  const std::vector<Outcome> r =
      ferrowispAll({rough + std::vector<std::string>{at("fitted.png"), "--stats"},
                    rough + std::vector<std::string>{at("thin.png"), "--thickness", "0"},
                    rough + std::vector<std::string>{at("half.png"), "--downsample", "2"}});
  ASSERT_EQ(r[0].exitCode, 0) << r[0].err;
  ASSERT_EQ(r[1].exitCode, 0) << r[1].err;
  ASSERT_EQ(r[2].exitCode, 0) << r[2].err;
  EXPECT_NE(r[0].out.find("fitting the wire"), std::string::npos) << r[0].out;
  const double before = bandPsnr(d.clean, d.wired, d.wire, 2);
  EXPECT_GT(bandPsnr(d.clean, load(at("fitted.png")).picture, d.wire, 2), before + 15);
  // Thickness 0 given: the fit's Thickness gives way, and nothing is rebuilt.
  EXPECT_EQ(load(at("thin.png")).picture.px, load(at("wired.png")).picture.px);
  // At half resolution the fit works on the frame the module receives, every
  // other pixel, and its points are scaled back to the layer's.
  const auto half = [](const Picture& p) {
    Picture h(p.width / 2, p.height / 2);
    for (int y = 0; y < h.height; ++y)
      for (int x = 0; x < h.width; ++x)
        for (int c = 0; c < 4; ++c) h.at(x, y)[c] = p.at(2 * x, 2 * y)[c];
    return h;
  };
  const fit_test::Wire small{{d.wire.a.x / 2, d.wire.a.y / 2},
                             {d.wire.b.x / 2, d.wire.b.y / 2},
                             d.wire.width / 2,
                             d.wire.level};
  const Picture cleanHalf = half(d.clean);
  EXPECT_GT(bandPsnr(cleanHalf, load(at("half.png")).picture, small, 1),
            bandPsnr(cleanHalf, half(d.wired), small, 1) + 10);
}

// A control keyed in --keys is the user's as much as a typed one: the fit
// keeps it, and the dry run says which controls the fit chooses instead of
// printing values the render does not use.
TEST_F(Cli, RenderFitKeepsAKeyedControlAndItsDryRunNamesWhatIsFitted) {
  const Drawn d = drawnWire(3.0, 0.05f);
  save(at("wired.png"), d.wired);
  std::ofstream(at("keys.csv")) << "frame,control,value\n0,thickness,0\n";
  const std::vector<std::string> rough{"render",    at("wired.png"), "--point-a", text(d.roughA),
                                       "--point-b", text(d.roughB),  "--fit"};
  const std::vector<std::string> keyed{"--keys", at("keys.csv")};
  const std::vector<Outcome> r = ferrowispAll(
      {rough + keyed + std::vector<std::string>{at("keyed.png")},
       rough + keyed + std::vector<std::string>{at("keyed.png"), "--dry-run"},
       rough + std::vector<std::string>{at("free.png"), "--slope", "50%", "--dry-run"}});
  ASSERT_EQ(r[0].exitCode, 0) << r[0].err;
  // Thickness 0 keyed: nothing is rebuilt.
  EXPECT_EQ(load(at("keyed.png")).picture.px, load(at("wired.png")).picture.px);
  ASSERT_EQ(r[1].exitCode, 0) << r[1].err;
  EXPECT_NE(r[1].out.find("Thickness 0, Slope fitted, Mirror Blend fitted, Frame Offset 5"),
            std::string::npos)
      << r[1].out;
  ASSERT_EQ(r[2].exitCode, 0) << r[2].err;
  EXPECT_NE(r[2].out.find("Thickness fitted, Slope 0.5, Mirror Blend fitted, Frame Offset 5"),
            std::string::npos)
      << r[2].out;
  EXPECT_FALSE(fs::exists(at("free.png")));
}

TEST_F(Cli, RenderFitFollowsATrackedWireFromRoughPoints) {
  constexpr int kFrames = 3;
  std::vector<Drawn> drawn;
  std::ostringstream csv;
  csv << "frame,ax,ay,bx,by\n";
  for (int f = 1; f <= kFrames; ++f) {
    Drawn d;
    fit_test::Rgb rgb = fit_test::texture(kFitW, kFitH);
    d.clean = pictureOf(rgb);
    d.wire = {{20.0 + 4 * f, 90.0 - 3 * f}, {140.0 + 2 * f, 30.0 + 5 * f}, 2.5, 0.08f};
    fit_test::draw(rgb, d.wire);
    d.wired = pictureOf(rgb);
    fit_test::roughClicks(d.wire, 6.0, f % 2 ? 1.5 : -1.5, d.roughA, d.roughB);
    save(at("plate." + std::to_string(f) + ".png"), d.wired);
    csv << f << ',' << d.roughA.x << ',' << d.roughA.y << ',' << d.roughB.x << ',' << d.roughB.y
        << '\n';
    drawn.push_back(d);
  }
  std::ofstream(at("rough.csv")) << csv.str();
  const Outcome r = ferrowisp({"render", at("plate.%d.png"), at("out.%d.png"), "--frames", "1-3",
                               "--track", at("rough.csv"), "--fit", "--quiet"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (int f = 1; f <= kFrames; ++f) {
    SCOPED_TRACE(f);
    const Drawn& d = drawn[std::size_t(f - 1)];
    const double before = bandPsnr(d.clean, d.wired, d.wire, 2);
    EXPECT_GT(bandPsnr(d.clean, load(at("out." + std::to_string(f) + ".png")).picture, d.wire, 2),
              before + 15);
  }
}

// The mean luma of the pixels within `radius` of the wire's centre line,
// clear of its ends.
double lumaOn(const Picture& p, const fit_test::Wire& w, double radius) {
  const double len = std::hypot(w.b.x - w.a.x, w.b.y - w.a.y);
  const double ux = (w.b.x - w.a.x) / len, uy = (w.b.y - w.a.y) / len;
  double sum = 0;
  int n = 0;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const double along = (x - w.a.x) * ux + (y - w.a.y) * uy;
      const double across = (y - w.a.y) * ux - (x - w.a.x) * uy;
      if (along < 4 || along > len - 4 || std::abs(across) > radius) continue;
      const float* v = p.at(x, y);
      sum += 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2];
      ++n;
    }
  }
  return sum / n;
}

TEST_F(Cli, RenderFitKeepsEachWiresFirstPolarity) {
  // A dark wire over grey on both frames; on the second a lighter line of
  // far more contrast runs beside it, nearer the rough points than its own
  // distance from the wire, so a fit free to choose takes the light line.
  const fit_test::Wire wire{{20.0, 88.0}, {140.0, 40.0}, 2.5, 0.4f};
  const double len = std::hypot(wire.b.x - wire.a.x, wire.b.y - wire.a.y);
  const double ux = (wire.b.x - wire.a.x) / len, uy = (wire.b.y - wire.a.y) / len;
  const auto aside = [&](fit::Point p, double along, double across) {
    return fit::Point{p.x + ux * along + uy * across, p.y + uy * along - ux * across};
  };
  const fit_test::Wire light{aside(wire.a, 0, 7), aside(wire.b, 0, 7), 2.5, 0.95f};
  const fit::Point roughA = aside(wire.a, 6, 3), roughB = aside(wire.b, -6, 3);
  std::vector<Picture> wired;
  for (int f = 1; f <= 2; ++f) {
    fit_test::Rgb rgb(kFitW, kFitH);
    if (f == 2) fit_test::draw(rgb, light);
    fit_test::draw(rgb, wire);
    wired.push_back(pictureOf(rgb));
    save(at("plate." + std::to_string(f) + ".png"), wired.back());
  }
  std::ofstream(at("rough.csv")) << "1," << text(roughA) << ',' << text(roughB) << "\n2,"
                                 << text(roughA) << ',' << text(roughB) << '\n';
  const std::vector<std::string> common{"render", at("plate.%d.png"), "--frames", "1-2",
                                        "--fit",  "--quiet"};
  const std::vector<Outcome> r = ferrowispAll(
      {common + std::vector<std::string>{at("still.%d.png"), "--point-a", text(roughA), "--point-b",
                                         text(roughB)},
       common + std::vector<std::string>{at("tracked.%d.png"), "--track", at("rough.csv")}});
  for (const auto& [outcome, name] : {std::pair{r[0], "still"}, {r[1], "tracked"}}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
    for (int f = 1; f <= 2; ++f) {
      SCOPED_TRACE(f);
      const Picture got = load(at(std::string(name) + "." + std::to_string(f) + ".png")).picture;
      const Picture& in = wired[std::size_t(f - 1)];
      // The dark wire gone, back to the grey around it (0.5)...
      EXPECT_LT(lumaOn(in, wire, 0.6), 0.45);
      EXPECT_NEAR(lumaOn(got, wire, 0.6), 0.5, 0.02);
      // ...and the light line, part of the picture, left as it was.
      if (f == 2) {
        EXPECT_NEAR(lumaOn(got, light, 0.6), lumaOn(in, light, 0.6), 0.02);
      }
    }
  }
}

}  // namespace

namespace {

// ---- Several wires, and a bent one ----------------------------------------------
// PSNR over the pixels within `radius` of `at`.
double discPsnr(const Picture& clean, const Picture& got, fit::Point at, double radius) {
  double sum = 0;
  int n = 0;
  for (int y = 0; y < clean.height; ++y) {
    for (int x = 0; x < clean.width; ++x) {
      if (std::hypot(x - at.x, y - at.y) > radius) continue;
      for (int c = 0; c < 3; ++c) {
        const double d = clean.at(x, y)[c] - got.at(x, y)[c];
        sum += d * d;
      }
      n += 3;
    }
  }
  return 10 * std::log10(1.0 / std::max(sum / n, 1e-12));
}

TEST_F(Cli, SeveralWiresAndABentOneAreEachRebuiltWithNoGapAtTheJoint) {
  fit_test::Rgb rgb = fit_test::texture(kFitW, kFitH);
  const Picture clean = pictureOf(rgb);
  const fit_test::Wire straight{{15, 20}, {145, 35}, 2.5, 0.06f};
  const fit_test::Wire left{{20, 100}, {80, 70}, 2.5, 0.06f},
      right{{80, 70}, {145, 95}, 2.5, 0.06f};
  for (const fit_test::Wire& w : {straight, left, right}) fit_test::draw(rgb, w);
  const Picture wired = pictureOf(rgb);
  save(at("wired.png"), wired);
  const std::vector<std::string> controls{"--thickness",    "2.5", "--slope", "1",
                                          "--mirror-blend", "0.5"};
  // Exact points for the render as given; rough ones, inside the ends and
  // off the line, for the fit.
  const std::vector<Outcome> r = ferrowispAll(
      {std::vector<std::string>{"render", at("wired.png"), at("given.png"), "--wire",
                                "12.5,19.7,147.5,35.3", "--wire", "18,101.2,80,70,147.3,95.9"} +
           controls,
       {"render", at("wired.png"), at("fitted.png"), "--fit", "--wire", "22,22.2,139,35.4",
        "--wire", "26,98.5,80.5,71,139,92.5"}});
  for (const auto& [outcome, name] : {std::pair{r[0], "given.png"}, {r[1], "fitted.png"}}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
    const Picture got = load(at(name)).picture;
    for (const fit_test::Wire& w : {straight, left, right}) {
      EXPECT_GT(bandPsnr(clean, got, w, 2), bandPsnr(clean, wired, w, 2) + 15)
          << "the wire from " << w.a.x << "," << w.a.y;
    }
    EXPECT_GT(discPsnr(clean, got, {80, 70}, 4), discPsnr(clean, wired, {80, 70}, 4) + 12)
        << "the wire shows at the joint";
  }
}

// Of several wires, the note names the one not found; a still is named by
// no frame number, and has no fit before it to keep.
TEST_F(Cli, RenderFitNamesTheWireItDidNotFind) {
  const Drawn d = drawnWire(3.0, 0.05f);
  save(at("wired.png"), d.wired);
  save(at("wired.1.png"), d.wired);
  save(at("wired.2.png"), d.wired);
  const std::vector<std::string> wires{"--wire", text(d.roughA) + "," + text(d.roughB), "--wire",
                                       "20,10,60,12", "--fit"};
  const std::vector<Outcome> r =
      ferrowispAll({std::vector<std::string>{"render", at("wired.png"), at("still.png")} + wires,
                    std::vector<std::string>{"render", at("wired.%d.png"), at("o.%d.png")} + wires,
                    {"render", at("wired.png"), at("one.png"), "--point-a", "20,10", "--point-b",
                     "60,12", "--fit"}});
  for (const Outcome& o : r) ASSERT_EQ(o.exitCode, 0) << o.err;
  EXPECT_NE(r[0].err.find("note: --fit found no wire near the rough points of wire 2: rendered "
                          "with the points as given\n"),
            std::string::npos)
      << r[0].err;
  EXPECT_NE(r[1].err.find("note: --fit found no wire near the rough points of wire 2 on 2 frames "
                          "(1 to 2): rendered with the last fit before, where there is one, else "
                          "the points as given\n"),
            std::string::npos)
      << r[1].err;
  EXPECT_NE(r[2].err.find("note: --fit found no wire near the rough points: rendered with the "
                          "points as given\n"),
            std::string::npos)
      << r[2].err;
  for (const Outcome& o : r) EXPECT_EQ(o.err.find("wire 1"), std::string::npos) << o.err;
}

TEST_F(Cli, SeveralWiresRefuseWhatTheyCannotBeGiven) {
  save(at("in.png"), texture(64, 48));
  std::ofstream(at("t.csv")) << "1,2,3,40,30\n";
  const std::vector<Outcome> r = ferrowispAll(
      {{"render", at("in.png"), at("a.png"), "--wire", "1,1,1,1"},
       {"render", at("in.png"), at("b.png"), "--wire", "1,1,30,30", "--track", at("t.csv")},
       {"render", at("in.png"), at("c.png"), "--wire", "1,1,30,30,50,10", "--style",
        "frame-offset"}});
  EXPECT_EQ(r[0].exitCode, 2);
  EXPECT_NE(r[0].err.find("two distinct points"), std::string::npos) << r[0].err;
  EXPECT_EQ(r[1].exitCode, 2);
  EXPECT_NE(r[1].err.find("leave out --track"), std::string::npos) << r[1].err;
  EXPECT_EQ(r[2].exitCode, 2);
  EXPECT_NE(r[2].err.find("stacked copies"), std::string::npos) << r[2].err;
  for (const char* name : {"a.png", "b.png", "c.png"}) EXPECT_FALSE(fs::exists(at(name)));
}

// A cable sagging 10 % of its span, three rough clicks on it: `fit` prints
// a curve cut into as many segments as its bend needs, each within the
// tolerance of the true centre line (not two straight lines between the
// clicks, which miss it by pixels), and `render --fit` removes it as a
// whole, joints too.
TEST_F(Cli, ASaggingCableFromThreeClicksIsFittedAsACurveAndRemoved) {
  fit_test::Rgb rgb = fit_test::texture(240, 140);
  const Picture clean = pictureOf(rgb);
  const std::vector<fit::Point> path = fit_test::sagging({14.6, 28.3}, {226.2, 40.9}, 21.0);
  fit_test::drawPath(rgb, path, 2.5, {0.07f, 0.07f, 0.07f});
  const Picture wired = pictureOf(rgb);
  save(at("sag.png"), wired);
  const fit::Point c1 = path[9], c2 = path[path.size() / 2], c3 = path[path.size() - 10];
  const std::string clicks = text({c1.x + 0.3, c1.y - 1.8}) + "," + text({c2.x - 0.4, c2.y + 1.5}) +
                             "," + text({c3.x, c3.y - 1.6});
  const std::vector<Outcome> r =
      ferrowispAll({{"fit", at("sag.png"), "--json", "--wire", clicks},
                    {"render", at("sag.png"), at("sag-out.png"), "--fit", "--wire", clicks}});
  ASSERT_EQ(r[0].exitCode, 0) << r[0].err;
  const std::string& json = r[0].out;
  ASSERT_NE(json.find("\"curve\": true"), std::string::npos) << json;
  const std::size_t from = json.find("\"polyline\": [");
  const std::string list = json.substr(from, json.find(']', json.find("]]", from)) - from);
  std::vector<fit::Point> polyline;
  const std::regex pt("\\[([-0-9.]+), ([-0-9.]+)\\]");
  for (auto it = std::sregex_iterator(list.begin(), list.end(), pt); it != std::sregex_iterator();
       ++it)
    polyline.push_back({std::stod((*it)[1]), std::stod((*it)[2])});
  ASSERT_GT(polyline.size(), 4u) << json;
  for (std::size_t i = 0; i < polyline.size(); ++i) {
    const fit::Point q = polyline[i];
    if (i == 0 || i + 1 == polyline.size()) {
      EXPECT_LT(fit_test::offPath(path, q), 2.0) << "an end at " << q.x << "," << q.y;
      continue;
    }
    EXPECT_LT(fit_test::offPath(path, q), 0.2) << "a corner at " << q.x << "," << q.y;
    const fit::Point mid{(q.x + polyline[i + 1].x) / 2, (q.y + polyline[i + 1].y) / 2};
    if (i + 2 < polyline.size()) {
      EXPECT_LT(fit_test::offPath(path, mid), 0.2);
    }
  }
  ASSERT_EQ(r[1].exitCode, 0) << r[1].err;
  const Picture got = load(at("sag-out.png")).picture;
  for (std::size_t i = 8; i + 8 < path.size(); i += 20) {
    const fit_test::Wire piece{path[i], path[i + 8], 2.5, 0.07f};
    EXPECT_GT(bandPsnr(clean, got, piece, 2), bandPsnr(clean, wired, piece, 2) + 15)
        << "the cable shows near " << path[i].x << "," << path[i].y;
  }
}

// The effect itself through the stand-in host: what the probe's rebuild
// must agree with.
class ModuleRender {
 public:
  ModuleRender() : module_(modulePath()), host_(module_.mainEntry()) { host_.setLogging(false); }
  // At `layer`'s depth.
  standin::World render(const standin::World& layer, const fit::BandControls& c) {
    host_.setLayer(layer.clone());
    EXPECT_EQ(host_.applyEffect(), PF_Err_NONE);
    fit_test::setBand(host_, c);
    standin::FrameOptions o;
    o.depth = layer.depth();
    o.smart = false;
    standin::World out;
    EXPECT_EQ(host_.renderFrame(o, out).error, PF_Err_NONE);
    return out;
  }
  fit_test::Rgb render(const fit_test::Rgb& in, const fit::BandControls& c) {
    return fit_test::rgbOf(render(fit_test::layerOf(in, standin::Depth::F32), c));
  }

 private:
  standin::Module module_;
  standin::Host host_;
};

// The probe rebuilds a band as the module does, pixel for pixel, away from
// the ends' tapers, at every Slope and Mirror Blend of its grid: in float
// within rounding, at 8 and 16 bits to the level (the stand-in's sampler's
// rounding and the mix's truncation included).
TEST(Probe, ItsRebuildIsTheModules) {
  const fit_test::Rgb in = fit_test::texture(120, 90, 0.05);
  ModuleRender module;
  // As the controls hold them, in 16.16.
  const auto held = [](double v) { return fixedToDouble(toFixed(v)); };
  const fit::Point a{held(14.3), held(70.2)}, b{held(103.6), held(18.9)};
  struct DepthCase {
    standin::Depth depth;
    double white, tolerance;  // in the depth's levels: the integer ones' exact, but
                              // for their conversion to float
  };
  for (const DepthCase& d :
       {DepthCase{standin::Depth::F32, 1.0, 2e-4}, DepthCase{standin::Depth::U8, 255.0, 1e-3},
        DepthCase{standin::Depth::U16, 32768.0, 1e-3}}) {
    const standin::World layer = fit_test::layerOf(in, d.depth);
    const fit::Picture picture = cli::pictureOf(layer);
    for (const double slope : {1.0, 0.75, 0.5}) {
      for (const double blend : {0.25, 0.5, 0.75}) {
        SCOPED_TRACE(testing::Message()
                     << "white " << d.white << ", slope " << slope << ", blend " << blend);
        const double thickness = held(3.1 / slope);
        const fit_test::Rgb got =
            fit_test::rgbOf(module.render(layer, {a, b, thickness, slope, blend}));
        const double len = std::hypot(b.x - a.x, b.y - a.y);
        const double ux = (b.x - a.x) / len, uy = (b.y - a.y) / len;
        double worst = 0;
        int inside = 0;
        for (int y = 0; y < in.height; ++y) {
          for (int x = 0; x < in.width; ++x) {
            const double along = (x - a.x) * ux + (y - a.y) * uy;
            if (along < 4 || along > len - 4) continue;
            double v[3];
            if (!fit::rebuildAt(picture, a, b, thickness, slope, blend, {double(x), double(y)}, v))
              continue;
            inside += std::abs((y - a.y) * ux - (x - a.x) * uy) < thickness;
            for (int k = 0; k < 3; ++k)
              worst = std::max(worst, std::abs(v[k] - got.at(x, y)[k]) * d.white);
          }
        }
        EXPECT_GT(inside, 300);
        EXPECT_LE(worst, d.tolerance);
      }
    }
  }
}

double bandPsnr(const fit_test::Rgb& clean, const fit_test::Rgb& got, const fit_test::Wire& w) {
  const Segment s{w.a.x, w.a.y, w.b.x, w.b.y};
  double sum = 0;
  int n = 0;
  for (int y = 0; y < clean.height; ++y) {
    for (int x = 0; x < clean.width; ++x) {
      if (s.distance(x, y) > w.width / 2 + 2) continue;
      for (int c = 0; c < 3; ++c) sum += std::pow(clean.at(x, y)[c] - got.at(x, y)[c], 2);
      n += 3;
    }
  }
  return 10 * std::log10(1.0 / std::max(sum / n, 1e-12));
}

// The best of `psnr` (a band's PSNR for the controls given) over the
// probe's grid of settings for the fit `f`.
template <typename Psnr>
double bestOfGrid(const fit::WireFit& f, const Psnr& psnr) {
  double best = -1e9;
  for (const fit::ControlChoice& g : fit::controlGrid())
    best = std::max(best, psnr(fit::controlsFor(f, g)));
  return best;
}

// On textures whose best setting differs, the probe's choice rebuilds the
// wire's band within 0.3 dB of the best setting of its grid, as the module
// renders each one.
TEST(Probe, AProbeBandChoosesTheBestSettingOnASyntheticTexture) {
  struct TextureCase {
    std::string name;
    std::function<float(double across, double along, double grain)> value;
  };
  const std::vector<TextureCase> cases{
      {"a ramp across the wire",
       [](double s, double, double g) { return float(0.5 + 0.012 * s + g); }},
      {"blades along the wire, 2.7 to 6.1 px apart",
       [](double s, double, double g) {
         return float(0.5 + 0.08 * std::sin(s * 2 * M_PI / 2.7) +
                      0.08 * std::sin(s * 2 * M_PI / 4.3 + 1) +
                      0.08 * std::sin(s * 2 * M_PI / 6.1 + 2) + g);
       }},
      {"coarse grain", [](double, double, double g) { return float(0.5 + 6 * g); }},
      {"smooth",
       [](double s, double t, double g) {
         return float(0.5 + 0.1 * std::sin(0.05 * t + 0.03 * s) + 0.2 * g);
       }},
  };
  ModuleRender module;
  int fixedMisses = 0;
  for (const TextureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fit_test::Wire w{{12.4, 28.7}, {148.2, 84.9}, 3.0, 0.1f};
    const double len = std::hypot(w.b.x - w.a.x, w.b.y - w.a.y);
    const double ux = (w.b.x - w.a.x) / len, uy = (w.b.y - w.a.y) / len;
    fit_test::Rgb clean = fit_test::texture(kFitW, kFitH, 0.01);
    for (int y = 0; y < kFitH; ++y) {
      for (int x = 0; x < kFitW; ++x) {
        const double grain = clean.at(x, y)[1] - clean.at(x, y)[0] / 1.02 * 1.0 +
                             0.02 * std::sin(x * 12.9898 + y * 78.233);
        const double s = (y - w.a.y) * ux - (x - w.a.x) * uy,
                     t = (x - w.a.x) * ux + (y - w.a.y) * uy;
        const float v = c.value(s, t, grain);
        clean.at(x, y)[0] = v * 1.02f;
        clean.at(x, y)[1] = v;
        clean.at(x, y)[2] = v * 0.95f;
      }
    }
    fit_test::Rgb wired = clean;
    fit_test::draw(wired, w);
    fit::Point ra, rb;
    fit_test::roughClicks(w, 7.0, 1.5, ra, rb);
    const fit::WireFit f = fit::fitWire(wired.picture(), ra, rb);
    ASSERT_TRUE(f.found);
    const double best = bestOfGrid(
        f, [&](const fit::BandControls& b) { return bandPsnr(clean, module.render(wired, b), w); });
    const fit::ControlChoice chosen = fit::chooseControls(wired.picture(), {f});
    const double got = bandPsnr(clean, module.render(wired, fit::controlsFor(f, chosen)), w);
    const double fixed = bandPsnr(clean, module.render(wired, fit::controlsFor(f, {})), w);
    EXPECT_GT(got, best - 0.3) << "margin " << chosen.thicknessMargin << ", slope " << chosen.slope
                               << ", blend " << chosen.mirrorBlend << "; fixed " << fixed;
    fixedMisses += fixed < best - 0.3;
  }
  // Where one setting serves every background, the probe would be idle.
  EXPECT_GE(fixedMisses, 2);
}

// A wire drawn over a background given across and along it, with the
// rough clicks a hand gives it.
struct Across {
  fit_test::Rgb clean, wired;
  fit_test::Wire wire;
  std::vector<cli::LayerPoint> clicks;
};
Across acrossWire(const std::function<double(double across, double along)>& value, double width,
                  float level) {
  Across c;
  c.wire = {{12.4, 28.7}, {148.2, 84.9}, width, level};
  const fit_test::Wire& w = c.wire;
  const double len = std::hypot(w.b.x - w.a.x, w.b.y - w.a.y);
  const double ux = (w.b.x - w.a.x) / len, uy = (w.b.y - w.a.y) / len;
  c.clean = fit_test::Rgb(kFitW, kFitH);
  for (int y = 0; y < kFitH; ++y) {
    for (int x = 0; x < kFitW; ++x) {
      const float v =
          float(value((y - w.a.y) * ux - (x - w.a.x) * uy, (x - w.a.x) * ux + (y - w.a.y) * uy));
      c.clean.at(x, y)[0] = v * 1.02f;
      c.clean.at(x, y)[1] = v;
      c.clean.at(x, y)[2] = v * 0.95f;
    }
  }
  c.wired = c.clean;
  fit_test::draw(c.wired, w);
  fit::Point ra, rb;
  fit_test::roughClicks(w, 7.0, 1.5, ra, rb);
  c.clicks = {{ra.x, ra.y}, {rb.x, rb.y}};
  return c;
}

// `c`'s wire fitted on `picture` as render --fit fits it; the band the
// module rebuilds (`rebuilt`) with the controls chosen is within 0.3 dB of
// the best of the probe's grid.
void expectNearTheGridsBest(const Across& c, const fit::Picture& picture,
                            const std::function<fit_test::Rgb(const fit::BandControls&)>& rebuilt) {
  const std::vector<cli::SegmentFit> got = cli::fitWireChain(picture, c.clicks);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_TRUE(got[0].fit.found);
  const auto psnr = [&](const fit::BandControls& b) {
    return bandPsnr(c.clean, rebuilt(b), c.wire);
  };
  const double best = bestOfGrid(got[0].fit, psnr);
  const fit::BandControls& b = got[0].controls;
  EXPECT_GT(psnr(b), best - 0.3) << "slope " << b.slope << ", blend " << b.mirrorBlend
                                 << ", thickness " << b.thickness;
}

// With some controls typed, the others are chosen to go with them: the
// setting the module rebuilds best among those that keep the typed ones.
// On stripes 12 px apart across the wire (and turning along it) the best
// Mirror Blend is 50 % at Slope 100 % and 25 % at Slope 50 %.
TEST(Probe, TypedControlsAreKeptAndTheOthersChosenToGoWithThem) {
  const Across c = acrossWire(
      [](double s, double t) { return 0.5 + 0.1 * std::sin((s / 12.0 + t / 40.0) * 2 * M_PI); },
      3.0, 0.1f);
  ModuleRender module;
  const std::vector<cli::SegmentFit> free = cli::fitWireChain(c.wired.picture(), c.clicks);
  ASSERT_EQ(free.size(), 1u);
  ASSERT_TRUE(free[0].fit.found);
  const fit::WireFit& f = free[0].fit;
  const auto psnr = [&](const fit::BandControls& b) {
    return bandPsnr(c.clean, module.render(c.wired, b), c.wire);
  };
  struct TypedCase {
    std::string what;
    fit::GivenControls typed;
  };
  for (const TypedCase& t :
       {TypedCase{"Slope 50 %", {{}, 0.5, {}}}, TypedCase{"Thickness 4", {4.0, {}, {}}},
        TypedCase{"Mirror Blend 75 %", {{}, {}, 0.75}}}) {
    SCOPED_TRACE(t.what);
    // The grid's settings that keep the typed controls.
    double best = -1e9;
    for (fit::ControlChoice g : fit::controlGrid()) {
      g.slope = t.typed.slope.value_or(g.slope);
      g.mirrorBlend = t.typed.mirrorBlend.value_or(g.mirrorBlend);
      fit::BandControls b = fit::controlsFor(f, g);
      b.thickness = t.typed.thickness.value_or(b.thickness);
      best = std::max(best, psnr(b));
    }
    const std::vector<cli::SegmentFit> got =
        cli::fitWireChain(c.wired.picture(), c.clicks, 1.0, t.typed);
    ASSERT_EQ(got.size(), 1u);
    const fit::BandControls& b = got[0].controls;
    EXPECT_DOUBLE_EQ(b.thickness, t.typed.thickness.value_or(b.thickness));
    EXPECT_DOUBLE_EQ(b.slope, t.typed.slope.value_or(b.slope));
    EXPECT_DOUBLE_EQ(b.mirrorBlend, t.typed.mirrorBlend.value_or(b.mirrorBlend));
    EXPECT_GT(psnr(b), best - 0.3)
        << "slope " << b.slope << ", blend " << b.mirrorBlend << ", thickness " << b.thickness;
  }
  // Chosen as if free and then overridden, typed Slope 50 % would keep the
  // Thickness and Mirror Blend chosen for Slope 100 %, which rebuild worse.
  fit::BandControls overridden = free[0].controls;
  overridden.slope = 0.5;
  double bestAtHalf = -1e9;
  for (const fit::ControlChoice& g : fit::controlGrid())
    if (g.slope == 0.5) bestAtHalf = std::max(bestAtHalf, psnr(fit::controlsFor(f, g)));
  EXPECT_LT(psnr(overridden), bestAtHalf - 0.3);
}

// A wire over a smooth stretch (a grainy ramp across it) whose edge wanders 8 to
// 24 px from the wire, blades along it beyond: the probes nearest the wire
// lie over the blades along most of it. The band is judged by the probes
// whose background is as smooth as the band's surroundings, so it keeps the
// setting the module rebuilds the ramp best with, not the blades'.
TEST(Probe, ABandOverASmoothStretchIsJudgedByTheProbesAsSmoothAsItsSurroundings) {
  struct EdgeCase {
    std::string what;
    double width;
    float level;
  };
  ModuleRender module;
  for (const EdgeCase& e :
       {EdgeCase{"a 3 px dark wire", 3.0, 0.1f}, EdgeCase{"a 5 px light wire", 5.0, 0.9f}}) {
    SCOPED_TRACE(e.what);
    const Across c = acrossWire(
        [](double s, double t) {
          const double h = 43758.5453 * std::sin(12.9898 * s + 78.233 * t);
          const double grain = 0.01 * (h - std::floor(h) - 0.5);
          if (std::abs(s) < 16 + 8 * std::sin(t / 12)) return 0.5 + 0.012 * s + grain;
          return 0.5 + 0.08 * std::sin(s * 2 * M_PI / 2.7) +
                 0.08 * std::sin(s * 2 * M_PI / 4.3 + 1) + 0.08 * std::sin(s * 2 * M_PI / 6.1 + 2);
        },
        e.width, e.level);
    expectNearTheGridsBest(c, c.wired.picture(),
                           [&](const fit::BandControls& b) { return module.render(c.wired, b); });
  }
}

// On an 8-bit picture the probe rebuilds its band at the depth's
// arithmetic: on a smooth gradient, where the mix's truncation and the
// sampler's rounding decide, it keeps the setting the module's 8-bit render
// rebuilds best, which the float model of the same pixels misses.
TEST(Probe, OnEightBitsTheChoiceIsWhatTheEightBitRenderRebuildsBest) {
  ModuleRender module;
  for (const double width : {2.0, 3.0, 4.0}) {
    SCOPED_TRACE(testing::Message() << "width " << width);
    Across c =
        acrossWire([](double s, double t) { return 0.6 + 0.001 * t - 0.0031 * s; }, width, 0.9f);
    for (fit_test::Rgb* p : {&c.clean, &c.wired})
      for (float& v : p->px) v = float(std::round(std::clamp(v, 0.0f, 1.0f) * 255) / 255);
    const standin::World layer = fit_test::layerOf(c.wired, standin::Depth::U8);
    const std::vector<cli::SegmentFit> got = cli::fitWireChain(cli::pictureOf(layer), c.clicks);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_TRUE(got[0].fit.found);
    const auto psnr = [&](const fit::BandControls& b) {
      return bandPsnr(c.clean, fit_test::rgbOf(module.render(layer, b)), c.wire);
    };
    const double best = bestOfGrid(got[0].fit, psnr);
    const fit::BandControls& b = got[0].controls;
    EXPECT_GT(psnr(b), best - 0.3)
        << "slope " << b.slope << ", blend " << b.mirrorBlend << ", thickness " << b.thickness;
    // The float model's choice on the same pixels, rendered at 8 bits.
    const fit::ControlChoice floatModel = fit::chooseControls(c.wired.picture(), {got[0].fit});
    EXPECT_LT(psnr(fit::controlsFor(got[0].fit, floatModel)), best - 0.3);
  }
}

// Over a smooth 8-bit ramp (a level every 1.6 px across, every 4.4 px along)
// the probe keeps a setting the module rebuilds the band within 0.3 dB of
// the best with. The rows just outside the wire must be read clear of its
// anti-aliased edge, or the band reads rougher than any probe and only a
// few stations count (4 and 1 of 48 for the 5 and 2 px dark wires). And a
// speck in the first station's probes makes that station alone outweigh the
// other 47 between two margins for the 4 px light wire: where the stations
// do not agree, the setting kept without evidence stands.
TEST(Probe, OnASmoothRampEveryStationCountsAndNoneOutweighsTheRest) {
  struct RampCase {
    double width;
    float level;
  };
  ModuleRender module;
  for (const RampCase& e : {RampCase{5.0, 0.08f}, RampCase{2.0, 0.08f}, RampCase{4.0, 0.92f},
                            RampCase{3.0, 0.08f}, RampCase{6.0, 0.92f}}) {
    SCOPED_TRACE(testing::Message() << "width " << e.width << ", level " << e.level);
    Across c = acrossWire(
        [](double s, double t) {
          // A speck 2 px across by the wire's start, 11 px out: in the first
          // station's probes, clear of the band's samples.
          return 0.55 + 0.0009 * t - 0.0024 * s + (std::hypot(t, s + 11) < 1.2 ? 0.35 : 0.0);
        },
        e.width, e.level);
    for (fit_test::Rgb* p : {&c.clean, &c.wired})
      for (float& v : p->px) v = float(std::round(std::clamp(v, 0.0f, 1.0f) * 255) / 255);
    const standin::World layer = fit_test::layerOf(c.wired, standin::Depth::U8);
    expectNearTheGridsBest(c, cli::pictureOf(layer), [&](const fit::BandControls& b) {
      return fit_test::rgbOf(module.render(layer, b));
    });
  }
}

// In float the probe rebuilds pixel by pixel too: a wire's edge covers the
// pixels it crosses by their area, which a profile read finely across the
// line does not show for a wire at an angle to the grid, so the margin that
// clears the last of the edge over a smooth ramp is kept.
TEST(Probe, InFloatTheEdgePixelsAreRebuiltAsTheModuleRebuildsThem) {
  ModuleRender module;
  for (const double width : {2.0, 3.0, 4.0, 5.0}) {
    for (const float level : {0.08f, 0.92f}) {
      SCOPED_TRACE(testing::Message() << "width " << width << ", level " << level);
      const Across c = acrossWire(
          [](double s, double t) {
            const double h = 43758.5453 * std::sin(12.9898 * s + 78.233 * t);
            return 0.55 + 0.0009 * t - 0.0024 * s + 0.0004 * (h - std::floor(h) - 0.5);
          },
          width, level);
      expectNearTheGridsBest(c, c.wired.picture(),
                             [&](const fit::BandControls& b) { return module.render(c.wired, b); });
    }
  }
}

}  // namespace

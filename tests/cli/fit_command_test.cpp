// `ferrowisp fit` against `render --fit` on the same file and options: the
// controls it prints are the ones the render sets on the host, typed ones
// as given, at the working depth render would use.
#include "cli/commands/fit_command.h"

#include <cmath>
#include <memory>
#include <optional>
#include <regex>

#include "cli/sequence/plan.h"
#include "cli/sequence/render_loop.h"
#include "cli/shared/errors.h"
#include "cli/shared/log.h"
#include "host/fixed.h"
#include "params/param_ids.h"
#include "tests/cli/cli_support.h"
#include "tests/fit/draw_wire.h"

namespace {

using namespace cli_test;

// A wire across a smooth gradient, where the probe's choice at 8 bits (the
// mix's truncation, the sampler's rounding) is not its float model's.
struct Gradient {
  Picture wired;
  fit::Point roughA, roughB;
};

Gradient gradientWithWire() {
  const fit_test::Wire w{{12.4, 28.7}, {148.2, 84.9}, 3.0, 0.9f};
  const double len = std::hypot(w.b.x - w.a.x, w.b.y - w.a.y);
  const double ux = (w.b.x - w.a.x) / len, uy = (w.b.y - w.a.y) / len;
  fit_test::Rgb rgb(160, 120);
  for (int y = 0; y < rgb.height; ++y) {
    for (int x = 0; x < rgb.width; ++x) {
      const double across = (y - w.a.y) * ux - (x - w.a.x) * uy;
      const double along = (x - w.a.x) * ux + (y - w.a.y) * uy;
      const float v = float(0.6 + 0.001 * along - 0.0031 * across);
      float* c = rgb.at(x, y);
      c[0] = v * 1.02f;
      c[1] = v;
      c[2] = v * 0.95f;
    }
  }
  fit_test::draw(rgb, w);
  Gradient g;
  g.wired = Picture(rgb.width, rgb.height);
  for (int y = 0; y < rgb.height; ++y)
    for (int x = 0; x < rgb.width; ++x)
      for (int c = 0; c < 3; ++c) g.wired.at(x, y)[c] = rgb.at(x, y)[c];
  fit_test::roughClicks(w, 7.0, 1.5, g.roughA, g.roughB);
  return g;
}

std::string text(fit::Point p) {
  std::ostringstream s;
  s.precision(10);
  s << p.x << ',' << p.y;
  return s.str();
}

// The clicks `by` further right and down: in the display window of a plate
// whose data window starts there.
Gradient shifted(Gradient g, fit::Point by) {
  g.roughA = {g.roughA.x + by.x, g.roughA.y + by.y};
  g.roughB = {g.roughB.x + by.x, g.roughB.y + by.y};
  return g;
}

// What a command line asks of the band, as typed.
struct Asked {
  std::optional<std::string> thickness, slope, mirrorBlend, depth;
};

// What a render and a fit request are both asked: the module, the rough
// points, the typed controls and the depth.
template <typename Request>
void ask(Request& rq, const Gradient& g, const Asked& asked) {
  rq.module = modulePath();
  rq.wires.pointA = text(g.roughA);
  rq.wires.pointB = text(g.roughB);
  rq.controls.thickness = asked.thickness;
  rq.controls.slope = asked.slope;
  rq.controls.mirrorBlend = asked.mirrorBlend;
  rq.depth = asked.depth;
}

// The controls `render --fit` set on the host for the one segment it
// rendered, in layer pixels.
fit::BandControls renderedWith(const std::string& in, const std::string& out, const Gradient& g,
                               const Asked& asked) {
  cli::RenderRequest rq;
  rq.input = in;
  rq.output = out;
  rq.fit = true;
  rq.quiet = true;
  ask(rq, g, asked);
  std::optional<cli::Effect> effect;
  const cli::Plan plan = cli::planOf(rq, effect);
  cli::executePlan(plan, *effect, cli::Log(cli::LogFormat::Text, true), true, false);
  const standin::Host& host = effect->host();
  const auto fixed = [&](ParamId id) { return fixedToDouble(host.param(idValue(id)).u.fd.value); };
  const PF_ParamDef a = host.param(idValue(ParamId::PointA));
  const PF_ParamDef b = host.param(idValue(ParamId::PointB));
  return {{fixedToDouble(a.u.td.x_value), fixedToDouble(a.u.td.y_value)},
          {fixedToDouble(b.u.td.x_value), fixedToDouble(b.u.td.y_value)},
          fixed(ParamId::Thickness),
          fixed(ParamId::Slope),
          fixed(ParamId::MirrorBlend)};
}

cli::FitRequest fitRequest(const std::string& image, const Gradient& g, const Asked& asked) {
  cli::FitRequest rq;
  rq.image = image;
  ask(rq, g, asked);
  return rq;
}

// The host holds a control in 16.16.
constexpr double kHeld = 1.0 / 65536;

void expectSameControls(const fit::BandControls& printed, const fit::BandControls& rendered,
                        double tolerance) {
  EXPECT_NEAR(printed.pointA.x, rendered.pointA.x, tolerance);
  EXPECT_NEAR(printed.pointA.y, rendered.pointA.y, tolerance);
  EXPECT_NEAR(printed.pointB.x, rendered.pointB.x, tolerance);
  EXPECT_NEAR(printed.pointB.y, rendered.pointB.y, tolerance);
  EXPECT_NEAR(printed.thickness, rendered.thickness, tolerance);
  EXPECT_NEAR(printed.slope, rendered.slope, tolerance);
  EXPECT_NEAR(printed.mirrorBlend, rendered.mirrorBlend, tolerance);
}

bool sameChoice(const fit::BandControls& a, const fit::BandControls& b) {
  return std::abs(a.thickness - b.thickness) < 1e-3 && std::abs(a.slope - b.slope) < 1e-3 &&
         std::abs(a.mirrorBlend - b.mirrorBlend) < 1e-3;
}

// On an 8-bit file, at the depth render takes by default and at --depth 32,
// with none or one of the band's controls typed: fit's controls are those
// render --fit set on the host, the typed one as given.
TEST_F(Cli, FitChoosesTheControlsRenderFitRendersWith) {
  const Gradient g = gradientWithWire();
  save(at("gradient.png"), g.wired);
  using Field = double fit::BandControls::*;
  struct Case {
    std::string what;
    Asked asked;
    Field typed = nullptr;  // with its value as the host holds it
    double value = 0;
  };
  const std::vector<Case> cases{
      {"free", {}},
      {"Slope 50 %", {{}, "50%", {}, {}}, &fit::BandControls::slope, 0.5},
      {"Mirror Blend 0.75", {{}, {}, "0.75", {}}, &fit::BandControls::mirrorBlend, 0.75},
      {"Thickness 2", {"2", {}, {}, {}}, &fit::BandControls::thickness, 2.0},
      {"free at 32 bits", {{}, {}, {}, "32"}},
      {"Slope 50 % at 32 bits", {{}, "50%", {}, "32"}, &fit::BandControls::slope, 0.5},
  };
  std::vector<fit::BandControls> printed;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::vector<std::vector<cli::SegmentFit>> fits =
        cli::fitsOf(fitRequest(at("gradient.png"), g, c.asked));
    ASSERT_EQ(fits.size(), 1u);
    ASSERT_EQ(fits[0].size(), 1u);
    ASSERT_TRUE(fits[0][0].fit.found);
    const fit::BandControls& got = fits[0][0].controls;
    printed.push_back(got);
    const fit::BandControls rendered =
        renderedWith(at("gradient.png"), at("out" + std::to_string(i) + ".png"), g, c.asked);
    expectSameControls(got, rendered, kHeld);
    if (c.typed != nullptr) {
      EXPECT_EQ(got.*c.typed, c.value);
    }
  }
  // The fixture shows what it is for: the 8-bit and float choices differ;
  // no typed value is the free fit's own; and a typed Slope or Thickness
  // changes another control, chosen to go with it (a free fit overridden
  // would keep the free one's).
  EXPECT_FALSE(sameChoice(printed[0], printed[4])) << "8 and 32 bits chose alike";
  const fit::BandControls& free = printed[0];
  for (std::size_t i : {1, 2, 3}) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    EXPECT_NE(free.*c.typed, c.value);
    if (c.typed == &fit::BandControls::mirrorBlend) continue;  // here it leaves the others be
    bool othersMoved = false;
    for (const Field f : {&fit::BandControls::thickness, &fit::BandControls::slope,
                          &fit::BandControls::mirrorBlend})
      othersMoved = othersMoved || (f != c.typed && std::abs(printed[i].*f - free.*f) > 1e-3);
    EXPECT_TRUE(othersMoved);
  }
}

// A value fit cannot take is refused with render's own reason, before the
// image is fitted.
TEST_F(Cli, FitRefusesBadControlsWithRendersReason) {
  const Gradient g = gradientWithWire();
  save(at("gradient.png"), g.wired);
  const std::vector<Asked> cases{
      {"-1", {}, {}, {}},  {"x", {}, {}, {}}, {{}, "2", {}, {}},  {{}, "101%", {}, {}},
      {{}, {}, "1e9", {}}, {{}, {}, "", {}},  {{}, {}, {}, "12"},
  };
  const auto reason = [](const std::function<void()>& run) -> std::optional<std::string> {
    try {
      run();
    } catch (const cli::Failure& e) {
      EXPECT_EQ(e.exit(), cli::Exit::Usage);
      return e.what();
    }
    return std::nullopt;
  };
  for (const Asked& asked : cases) {
    SCOPED_TRACE(asked.thickness.value_or("") + "|" + asked.slope.value_or("") + "|" +
                 asked.mirrorBlend.value_or("") + "|" + asked.depth.value_or(""));
    const std::optional<std::string> fit =
        reason([&] { cli::fitsOf(fitRequest(at("gradient.png"), g, asked)); });
    const std::optional<std::string> render =
        reason([&] { renderedWith(at("gradient.png"), at("bad.png"), g, asked); });
    ASSERT_TRUE(fit.has_value());
    EXPECT_EQ(fit, render);
  }
  EXPECT_FALSE(fs::exists(at("bad.png")));
}

// A plate whose data window lies inside its display window: fit prints
// display-window pixels, render sets layer pixels on the host, the same
// point.
TEST_F(Cli, FitOnADataWindowPrintsTheDisplayWindowsPointsOfRendersFit) {
  const Gradient g = gradientWithWire();
  {
    auto out = OIIO::ImageOutput::create(at("window.exr"));
    ASSERT_TRUE(out);
    OIIO::ImageSpec header(g.wired.width, g.wired.height, 4, OIIO::TypeDesc::HALF);
    header.x = 13;
    header.y = 7;
    header.full_width = 200;
    header.full_height = 150;
    ASSERT_TRUE(out->open(at("window.exr"), header)) << out->geterror();
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, g.wired.px.data()));
    ASSERT_TRUE(out->close());
  }
  const Gradient display = shifted(g, {13, 7});
  const std::vector<std::vector<cli::SegmentFit>> fits =
      cli::fitsOf(fitRequest(at("window.exr"), display, {}));
  ASSERT_EQ(fits.size(), 1u);
  ASSERT_EQ(fits[0].size(), 1u);
  ASSERT_TRUE(fits[0][0].fit.found);
  fit::BandControls inLayer = fits[0][0].controls;
  for (fit::Point* p : {&inLayer.pointA, &inLayer.pointB}) *p = {p->x - 13, p->y - 7};
  expectSameControls(inLayer, renderedWith(at("window.exr"), at("window-out.exr"), display, {}),
                     kHeld);
}

double jsonNumber(const std::string& json, const std::string& key, int index = 0) {
  const std::regex re("\"" + key + "\": \\[?([-0-9.]+)(, ([-0-9.]+))?");
  std::smatch m;
  if (!std::regex_search(json, m, re)) return NAN;
  return std::stod(m[index == 0 ? 1 : 3]);
}

// The program itself: what it prints, as text and JSON, is what render
// --fit renders with, to the precision printed; a bad value is exit 2.
TEST_F(Cli, FitPrintsWhatRenderFitRendersWith) {
  const Gradient g = gradientWithWire();
  save(at("gradient.png"), g.wired);
  const std::vector<std::string> fit{
      "fit",          at("gradient.png"), "--point-a",  text(g.roughA), "--point-b",
      text(g.roughB), "--module",         modulePath(), "--slope",      "50%"};
  const std::vector<Outcome> r =
      ferrowispAll({fit + std::vector<std::string>{"--json"},
                    fit,
                    {"fit", at("gradient.png"), "--point-a", text(g.roughA), "--point-b",
                     text(g.roughB), "--slope", "2"}});
  const fit::BandControls rendered =
      renderedWith(at("gradient.png"), at("out.png"), g, {{}, "50%", {}, {}});
  ASSERT_EQ(r[0].exitCode, 0) << r[0].err;
  const std::string& json = r[0].out;
  const fit::BandControls printed{{jsonNumber(json, "point_a"), jsonNumber(json, "point_a", 1)},
                                  {jsonNumber(json, "point_b"), jsonNumber(json, "point_b", 1)},
                                  jsonNumber(json, "thickness"),
                                  jsonNumber(json, "slope"),
                                  jsonNumber(json, "mirror_blend")};
  expectSameControls(printed, rendered, 0.0005 + kHeld);  // 3 decimals, 4 for the shares
  ASSERT_EQ(r[1].exitCode, 0) << r[1].err;
  char line[160];
  std::snprintf(line, sizeof line, "--thickness %.2f --slope 50.0%% --mirror-blend %.1f%%",
                rendered.thickness, rendered.mirrorBlend * 100);
  EXPECT_NE(r[1].out.find(line), std::string::npos) << r[1].out;
  EXPECT_NE(r[1].out.find("Slope         50.0 %"), std::string::npos) << r[1].out;
  EXPECT_EQ(r[2].exitCode, 2);
  EXPECT_NE(r[2].err.find("--slope 2 is outside the range of Slope"), std::string::npos)
      << r[2].err;
  EXPECT_TRUE(r[2].out.empty()) << r[2].out;
}

// Three clicks on a straight wire: a curve that needs no bend is one
// segment, and said so.
TEST_F(Cli, FitOfAStraightWireFromThreeClicksIsOneSegment) {
  const Gradient g = gradientWithWire();
  save(at("gradient.png"), g.wired);
  const fit::Point mid{(g.roughA.x + g.roughB.x) / 2, (g.roughA.y + g.roughB.y) / 2};
  const Outcome r = ferrowisp({"fit", at("gradient.png"), "--wire",
                               text(g.roughA) + "," + text(mid) + "," + text(g.roughB)});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("wire: a curve of 1 segment, "), std::string::npos) << r.out;
}

}  // namespace

// Stacked copies of the effect, in-process: a smart render asks each copy
// only for its band's region and keeps the rest of the frame, and gives the
// very pixels of every copy rendered over the whole frame.
#include "cli/wires/wire_copies.h"

#include <cmath>
#include <memory>

#include "cli/sequence/plan.h"
#include "cli/sequence/render_loop.h"
#include "cli/shared/log.h"
#include "fit/joint.h"
#include "params/param_ids.h"
#include "params/removal_styles.h"
#include "tests/cli/cli_support.h"

namespace {

using namespace cli_test;

// Every pixel differs from its neighbours, so a sample taken from the wrong
// place, or a tap the copy was not given, changes the result.
PF_PixelFloat noise(A_long x, A_long y) {
  const auto hash = [&](double k) {
    const double v = std::sin(x * 12.9898 + y * 78.233 + k) * 43758.5453;
    return float(v - std::floor(v));
  };
  return {0.5f + 0.5f * hash(1.0), hash(2.0), hash(3.0), hash(4.0)};
}

constexpr A_long kWidth = 160, kHeight = 100;

// A sagging cable of five segments whose ends leave the layer, and a bent
// wire crossing it: layer pixels.
const cli::Wires kWires = {
    {{-12, 28}, {30, 52}, {70, 63}, {110, 61}, {150, 44}, {178, 18}},
    {{40, 4}, {47, 58}, {44, 96}},
};

struct StackCase {
  const char* name;
  RemovalStyle style;
  double thickness, slope, mirrorBlend;
  PF_RationalScale ds;
  PF_RationalScale aspect;
};

class Copies : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(modulePath())) GTEST_SKIP() << "the module is not built here";
    effect.emplace(modulePath(), 2);
    source = std::make_shared<cli::SequenceSource>(kWidth, kHeight, true);
    effect->apply(source);
  }

  // The layer as the host would hold it for `c` at `depth`.
  std::shared_ptr<const standin::World> layerFor(const StackCase& c, standin::Depth depth) const {
    const A_long w = standin::downsampledLength(kWidth, c.ds);
    const A_long h = standin::downsampledLength(kHeight, c.ds);
    auto layer = std::make_shared<standin::World>(depth, w, h);
    layer->paint([&](A_long x, A_long y) {
      return noise(standin::fullResolutionCoord(x, c.ds), standin::fullResolutionCoord(y, c.ds));
    });
    return layer;
  }

  std::optional<cli::Effect> effect;
  std::shared_ptr<cli::SequenceSource> source;
};

TEST_F(Copies, BandsGiveThePixelsOfWholeFrameCopies) {
  const StackCase cases[] = {
      {"displace", RemovalStyle::Displace, 5.0, 0.5, 0.25, {1, 1}, {1, 1}},
      {"displace, full slope and blend", RemovalStyle::Displace, 7.5, 1.0, 1.0, {1, 1}, {1, 1}},
      {"displace, half resolution", RemovalStyle::Displace, 6.0, 0.8, 0.5, {1, 2}, {1, 1}},
      {"displace, wide pixels", RemovalStyle::Displace, 4.0, 1.0, 0.25, {1, 1}, {2, 1}},
      {"displace horizontal", RemovalStyle::DisplaceHorizontal, 6.0, 1.0, 0.75, {1, 1}, {1, 1}},
      {"displace horizontal, a third, narrow pixels",
       RemovalStyle::DisplaceHorizontal,
       9.0,
       0.6,
       0.25,
       {1, 3},
       {10, 11}},
      {"fade", RemovalStyle::Fade, 5.0, 0.3, 0.25, {1, 1}, {1, 1}},
  };
  standin::Host& host = effect->host();
  for (const StackCase& c : cases) {
    for (standin::Depth depth : {standin::Depth::U8, standin::Depth::U16, standin::Depth::F32}) {
      SCOPED_TRACE(std::string(c.name) + ", " + standin::depthName(depth));
      host.setPopup(idValue(ParamId::RemovalStyle), idValue(c.style));
      host.setFixed(idValue(ParamId::Thickness), c.thickness);
      host.setFixed(idValue(ParamId::Slope), c.slope);
      host.setFixed(idValue(ParamId::MirrorBlend), c.mirrorBlend);
      const auto layer = layerFor(c, depth);
      const cli::SequenceSource::Frames held{{0, layer}};
      source->hold(held);
      cli::WireCopies copies(*effect, {}, false);
      copies.prepare(0, kWires, c.thickness, *layer, double(c.ds.den) / c.ds.num);

      standin::FrameOptions o;
      o.depth = depth;
      o.downsampleX = o.downsampleY = c.ds;
      o.pixelAspect = c.aspect;
      o.outputInit = standin::Init::Poison;
      const auto render = [&](bool smart, std::optional<PF_LRect> request) {
        o.smart = smart;
        o.request = request;
        standin::World out;
        copies.render(o, out, *source, held, 0, "the image");
        return out;
      };
      host.clearLog();
      host.setLogging(true);
      const standin::World bands = render(true, std::nullopt);
      host.setLogging(false);
      const standin::World whole = render(true, PF_LRect{0, 0, layer->width(), layer->height()});
      const standin::World legacy = render(false, std::nullopt);

      EXPECT_NE(standin::differences(whole, *layer), "") << "the copies changed nothing";
      EXPECT_EQ(standin::differences(bands, whole), "");
      EXPECT_EQ(standin::differences(bands, legacy), "");
      EXPECT_EQ(bands.pf().origin_x, 0);
      EXPECT_EQ(bands.pf().origin_y, 0);
      // Each of the seven copies asked for part of the frame only; at full
      // resolution, for a corner of it at most.
      const std::vector<standin::Call> asked = host.log(standin::Op::CheckoutLayer);
      EXPECT_EQ(asked.size(), 7u);
      const double area = double(layer->width()) * double(layer->height());
      const bool full = c.ds.den == 1;
      for (const standin::Call& k : asked) {
        const PF_LRect& r = k.request.rect;
        EXPECT_LT(double(r.right - r.left) * double(r.bottom - r.top), (full ? 0.6 : 1.0) * area)
            << r.left << "," << r.top << " to " << r.right << "," << r.bottom;
      }
      // The source is left serving the frames it was given, not a running result.
      standin::World served(depth, layer->width(), layer->height());
      standin::FrameRequest req;
      req.depth = depth;
      source->draw(req, served);
      EXPECT_EQ(standin::differences(served, *layer), "");
    }
  }
}

// Where two segments of one wire meet, each pixel is one copy's rebuild, not
// a rebuild of the earlier copy's or a mix of the two: a straight wire cut in
// two over a smooth gradient gives the pixels of one copy along all of it.
// Stacked as they were, the later copy's end taper mixed the earlier rebuild
// into its own by one more truncating mix and its samples read the earlier
// rebuild, half a level low at 8 bits.
TEST_F(Copies, AJointGivesThePixelsOfOneStraightCopy) {
  struct JointCase {
    const char* name;
    RemovalStyle style;
    double slope;
    PF_RationalScale ds;
    // Fade builds on what lies under it: in the earlier copy's end taper,
    // where the later one rebuilds fully, it still fades twice.
    bool twiceInTaper = false;
  };
  const JointCase cases[] = {
      {"displace", RemovalStyle::Displace, 1.0, {1, 1}},
      {"displace, slope 70 %", RemovalStyle::Displace, 0.7, {1, 1}},
      {"displace, half resolution", RemovalStyle::Displace, 1.0, {1, 2}},
      {"fade", RemovalStyle::Fade, 0.5, {1, 1}, true},
  };
  const auto gradient = [](A_long x, A_long y) {
    return PF_PixelFloat{1.0f, float(0.2 + 0.5 * x / kWidth + 0.2 * y / kHeight),
                         float(0.7 - 0.3 * x / kWidth + 0.13 * y / kHeight),
                         float(0.4 + 0.2 * x / kWidth - 0.31 * y / kHeight)};
  };
  constexpr double kThickness = 5, kY = 50.3, kJoint = 80;
  standin::Host& host = effect->host();
  for (const JointCase& c : cases) {
    for (standin::Depth depth : {standin::Depth::U8, standin::Depth::U16, standin::Depth::F32}) {
      SCOPED_TRACE(std::string(c.name) + ", " + standin::depthName(depth));
      host.setPopup(idValue(ParamId::RemovalStyle), idValue(c.style));
      host.setFixed(idValue(ParamId::Thickness), kThickness);
      host.setFixed(idValue(ParamId::Slope), c.slope);
      host.setFixed(idValue(ParamId::MirrorBlend), 0.5);
      const A_long w = standin::downsampledLength(kWidth, c.ds);
      const A_long h = standin::downsampledLength(kHeight, c.ds);
      auto layer = std::make_shared<standin::World>(depth, w, h);
      layer->paint([&](A_long x, A_long y) {
        return gradient(standin::fullResolutionCoord(x, c.ds),
                        standin::fullResolutionCoord(y, c.ds));
      });
      const cli::SequenceSource::Frames held{{0, layer}};
      source->hold(held);
      standin::FrameOptions o;
      o.depth = depth;
      o.downsampleX = o.downsampleY = c.ds;
      const auto render = [&](const cli::Wires& wires, bool smart) {
        cli::WireCopies copies(*effect, {}, false);
        copies.prepare(0, wires, kThickness, *layer, double(c.ds.den) / c.ds.num);
        o.smart = smart;
        standin::World out;
        copies.render(o, out, *source, held, 0, "the image");
        return out;
      };
      const standin::World one = render({{{10, kY}, {150, kY}}}, true);
      const cli::Wires cut = {{{10, kY}, {kJoint, kY}, {150, kY}}};
      const standin::World two = render(cut, true);
      EXPECT_EQ(standin::differences(two, render(cut, false)), "");
      ASSERT_NE(standin::differences(one, *layer), "") << "the copy changed nothing";

      // The earlier copy reaches past the joint by its taper and half a
      // pixel: up to there every pixel is its own rebuild, the very pixels
      // of the one copy; past it the later copy's samples may fall on what
      // the earlier rebuilt in its taper, within two 8-bit levels.
      const double scale = double(c.ds.den) / c.ds.num;
      const double reach = fit::jointReach(kThickness, 0, 1.415 * scale);
      std::size_t unlike = 0, offByMore = 0;
      for (A_long y = 0; y < h; ++y) {
        for (A_long x = 0; x < w; ++x) {
          const PF_PixelFloat p = two.get(x, y), q = one.get(x, y);
          const float d = std::max({std::abs(p.alpha - q.alpha), std::abs(p.red - q.red),
                                    std::abs(p.green - q.green), std::abs(p.blue - q.blue)});
          const double at = double(x) * scale;
          if (at < kJoint + 0.5 - scale) unlike += d != 0;
          const bool inTaper =
              at > kJoint + reach - 1.415 * scale - scale && at < kJoint + reach + scale;
          if (!(c.twiceInTaper && inTaper)) offByMore += d > 2.001f / 255;
        }
      }
      EXPECT_EQ(unlike, 0u);
      EXPECT_EQ(offByMore, 0u);
    }
  }
}

// At a sharp corner the earlier copy's samples past the joint fall on the
// later segment's wire: there the later copy, which samples where the
// earlier removed its wire, keeps its pixels, and no ghost of either wire
// is left.
TEST_F(Copies, ASharpCornerLeavesNoWire) {
  // A dark wire 2.5 px wide turning by 90 degrees at (80, 30), over a gradient.
  const cli::Wires corner = {{{20, 30}, {80, 30}, {80, 95}}};
  const auto offWire = [](double x, double y) {
    return std::min(std::hypot(x - std::clamp(x, 20.0, 80.0), y - 30),
                    std::hypot(x - 80, y - std::clamp(y, 30.0, 95.0)));
  };
  const auto clean = [](A_long x, A_long y) {
    return PF_PixelFloat{1.0f, float(0.3 + 0.4 * x / kWidth), float(0.6 - 0.2 * y / kHeight),
                         float(0.5 + 0.1 * x / kWidth + 0.2 * y / kHeight)};
  };
  standin::Host& host = effect->host();
  host.setPopup(idValue(ParamId::RemovalStyle), idValue(RemovalStyle::Displace));
  host.setFixed(idValue(ParamId::Thickness), 4.0);
  host.setFixed(idValue(ParamId::Slope), 0.8);
  host.setFixed(idValue(ParamId::MirrorBlend), 0.5);
  for (standin::Depth depth : {standin::Depth::U8, standin::Depth::F32}) {
    SCOPED_TRACE(standin::depthName(depth));
    auto layer = std::make_shared<standin::World>(depth, kWidth, kHeight);
    layer->paint([&](A_long x, A_long y) {
      PF_PixelFloat p = clean(x, y);
      const float cover = float(std::clamp(1.75 - offWire(x, y), 0.0, 1.0));
      p.red += (0.05f - p.red) * cover;
      p.green += (0.05f - p.green) * cover;
      p.blue += (0.05f - p.blue) * cover;
      return p;
    });
    const cli::SequenceSource::Frames held{{0, layer}};
    source->hold(held);
    cli::WireCopies copies(*effect, {}, false);
    copies.prepare(0, corner, 4.0, *layer, 1.0);
    standin::FrameOptions o;
    o.depth = depth;
    standin::World out;
    copies.render(o, out, *source, held, 0, "the image");
    float worst = 0;
    for (A_long y = 0; y < kHeight; ++y) {
      for (A_long x = 0; x < kWidth; ++x) {
        if (offWire(x, y) > 3 || std::hypot(x - 80, y - 30) > 10) continue;
        const PF_PixelFloat p = out.get(x, y), q = clean(x, y);
        worst = std::max({worst, std::abs(p.red - q.red), std::abs(p.green - q.green),
                          std::abs(p.blue - q.blue)});
      }
    }
    EXPECT_LT(worst * 255, 4.0f);  // the wire is 60 to 160 levels off
  }
}

// Where the band lies: around the segment, grown by how far its samples
// reach, clipped to the layer; nothing when it misses the layer.
TEST_F(Copies, BandRegionBoundsTheSegmentAndWhatItSamples) {
  standin::Host& host = effect->host();
  struct RegionCase {
    const char* name;
    RemovalStyle style;
    double thickness, slope;
    double ax, ay, bx, by;
    PF_RationalScale ds;
    PF_LRect expected;
  };
  // A 3 px band and a 2 px margin, the right and bottom edges one past the
  // last pixel; Displace Horizontal's samples reach one half-width further.
  const RegionCase cases[] = {
      {"fade", RemovalStyle::Fade, 3.0, 1.0, 40, 50, 100, 50, {1, 1}, {35, 45, 106, 56}},
      {"displace", RemovalStyle::Displace, 3.0, 1.0, 40, 50, 100, 50, {1, 1}, {35, 45, 106, 56}},
      {"displace horizontal",
       RemovalStyle::DisplaceHorizontal,
       3.0,
       1.0,
       40,
       50,
       100,
       50,
       {1, 1},
       {32, 42, 109, 59}},
      {"displace, half resolution",
       RemovalStyle::Displace,
       4.0,
       0.0,
       40,
       50,
       100,
       50,
       {1, 2},
       {16, 21, 55, 30}},
      {"clipped to the layer",
       RemovalStyle::Fade,
       3.0,
       1.0,
       -40,
       -50,
       200,
       50,
       {1, 1},
       {0, 0, 160, 56}},
      {"beside the layer", RemovalStyle::Fade, 3.0, 1.0, 180, 10, 260, 90, {1, 1}, {0, 0, 0, 0}},
  };
  for (const RegionCase& c : cases) {
    SCOPED_TRACE(c.name);
    host.setPopup(idValue(ParamId::RemovalStyle), idValue(c.style));
    host.setFixed(idValue(ParamId::Thickness), c.thickness);
    host.setFixed(idValue(ParamId::Slope), c.slope);
    host.setPoint(idValue(ParamId::PointA), c.ax, c.ay);
    host.setPoint(idValue(ParamId::PointB), c.bx, c.by);
    standin::RenderSettings s;
    s.downsampleX = s.downsampleY = c.ds;
    const PF_LRect r = cli::bandRegion(host, s);
    EXPECT_EQ(r.left, c.expected.left);
    EXPECT_EQ(r.top, c.expected.top);
    EXPECT_EQ(r.right, c.expected.right);
    EXPECT_EQ(r.bottom, c.expected.bottom);
  }
}

// The whole command, on a plate whose data window lies inside its display
// window: smart rendering (each copy over its band) writes the files the
// legacy command (each copy over the whole frame) writes, at every depth.
class CopiesOnAPlate : public Cli {};

TEST_F(CopiesOnAPlate, SmartAndLegacyWriteTheSameFile) {
  if (!fs::exists(modulePath())) GTEST_SKIP() << "the module is not built here";
  {
    auto out = OIIO::ImageOutput::create(at("plate.exr"));
    ASSERT_TRUE(out);
    OIIO::ImageSpec header(kWidth, kHeight, 4, OIIO::TypeDesc::FLOAT);
    header.x = 13;
    header.y = 7;
    header.full_width = 200;
    header.full_height = 130;
    ASSERT_TRUE(out->open(at("plate.exr"), header)) << out->geterror();
    std::vector<float> px;
    for (A_long y = 0; y < kHeight; ++y) {
      for (A_long x = 0; x < kWidth; ++x) {
        const PF_PixelFloat p = noise(x, y);
        px.insert(px.end(), {p.red, p.green, p.blue, p.alpha});
      }
    }
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, px.data()));
    ASSERT_TRUE(out->close());
  }
  for (const char* depth : {"8", "16", "32"}) {
    SCOPED_TRACE(std::string(depth) + " bits");
    std::vector<Loaded> written;
    for (const bool legacy : {false, true}) {
      cli::RenderRequest rq;
      rq.input = at("plate.exr");
      rq.output = at(std::string("out_") + depth + (legacy ? "_legacy" : "_smart") + ".exr");
      rq.module = modulePath();
      rq.depth = depth;
      rq.legacy = legacy;
      rq.quiet = true;
      // Display-window pixels: a sag of four segments, one end off the data window.
      rq.wires.wires = {"5,40,50,62,100,70,150,66,190,48", "60,10,66,100"};
      rq.controls.thickness = "4.5";
      rq.controls.slope = "90%";
      std::optional<cli::Effect> effect;
      const cli::Plan plan = cli::planOf(rq, effect);
      ASSERT_TRUE(plan.stacked);
      ASSERT_TRUE(effect);
      cli::executePlan(plan, *effect, cli::Log(cli::LogFormat::Text, true), true, false);
      written.push_back(load(rq.output));
      ASSERT_TRUE(written.back().ok);
    }
    const Picture& smart = written[0].picture;
    const Picture& legacy = written[1].picture;
    ASSERT_EQ(smart.px.size(), legacy.px.size());
    EXPECT_EQ(written[0].header.x, 13);
    EXPECT_EQ(written[0].header.y, 7);
    std::size_t differing = 0, changed = 0;
    for (int y = 0; y < smart.height; ++y) {
      for (int x = 0; x < smart.width; ++x) {
        differing += !samePixel(smart.at(x, y), legacy.at(x, y));
        const PF_PixelFloat p = noise(x, y);
        const float* s = smart.at(x, y);
        changed += std::abs(s[0] - p.red) > 0.02f;
      }
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(changed, 300u) << "the wires were not removed";
  }
}

}  // namespace

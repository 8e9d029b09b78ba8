// A smart render over part of the layer: the host asks the effect for a
// smaller output rectangle, and what comes back is, inside it, the whole
// frame's render pixel for pixel, so a host may render only where the frame
// changes.
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "standin/frame_source.h"
#include "tests/render_support.h"

namespace {

using render_test::kDepths;
using render_test::kHeight;
using render_test::kWidth;
using standin::Op;

class SmartRequestTest : public render_test::RenderTest {};

struct RequestCase {
  const char* name;
  RemovalStyle style;
  PF_LRect request;  // downsampled layer pixels
  bool band;         // it holds pixels the render changes
};

// Whether `part` (placed by its origin) holds, pixel for pixel, what
// `whole` (at the layer's corner) holds there; "" when it does.
std::string differenceInside(const standin::World& part, const standin::World& whole) {
  const std::size_t bpp = std::size_t(standin::bytesPerPixel(part.depth()));
  const PF_EffectWorld& p = part.pf();
  for (A_long y = 0; y < p.height; ++y) {
    for (A_long x = 0; x < p.width; ++x) {
      const auto* a = static_cast<const unsigned char*>(part.data()) + std::size_t(y) * p.rowbytes +
                      std::size_t(x) * bpp;
      const auto* b = static_cast<const unsigned char*>(whole.data()) +
                      std::size_t(y + p.origin_y) * whole.rowbytes() +
                      std::size_t(x + p.origin_x) * bpp;
      if (std::memcmp(a, b, bpp) != 0)
        return "differs at " + std::to_string(x + p.origin_x) + "," +
               std::to_string(y + p.origin_y);
    }
  }
  return "";
}

// Fade and Frame Offset rebuild a pixel from itself and the same pixel of
// another frame, so any rectangle will do; the displacing styles sample
// beside the pixel, up to Thickness away and on the far side of the wire,
// so the rectangle must hold the band's samples (the wire's band and its
// Thickness again), or lie off the band.
TEST_F(SmartRequestTest, PartOfTheFrameIsTheWholeFramesRenderThere) {
  const RequestCase cases[] = {
      {"fade, across the band", RemovalStyle::Fade, {20, 10, 37, 30}, true},
      {"frame offset, across the band", RemovalStyle::FrameOffset, {5, 20, 40, 33}, true},
      {"displace, the band and its samples", RemovalStyle::Displace, {2, 4, 62, 44}, true},
      {"displace horizontal, the band and its samples",
       RemovalStyle::DisplaceHorizontal,
       {0, 3, 64, 45},
       true},
      {"displace, off the band", RemovalStyle::Displace, {40, 0, 64, 12}, false},
      {"displace, past the layer's edges", RemovalStyle::Displace, {-7, -3, 70, 52}, true},
      {"fade, one pixel", RemovalStyle::Fade, {30, 22, 31, 23}, true},
  };
  // Moving, so that Frame Offset's other frame differs from this one.
  host.setLayer(std::make_shared<standin::PaintedSource>(
      kWidth, kHeight,
      [](A_long time, A_long x, A_long y) { return render_test::texture(x + 2 * time, y); }));
  host.setPoint(idValue(ParamId::PointA), 10.5, 12.25);
  host.setPoint(idValue(ParamId::PointB), 54.0, 36.5);
  host.setFixed(idValue(ParamId::Thickness), 4.0);
  host.setFixed(idValue(ParamId::Slope), 1.0);
  host.setFixed(idValue(ParamId::MirrorBlend), 0.6);
  host.setSlider(idValue(ParamId::FrameOffset), 3);
  for (const RequestCase& c : cases) {
    for (standin::Depth depth : kDepths) {
      SCOPED_TRACE(std::string(c.name) + ", " + standin::depthName(depth));
      setStyle(c.style);
      standin::FrameOptions o;
      o.depth = depth;
      standin::World whole;
      ASSERT_EQ(host.renderFrame(o, whole).error, PF_Err_NONE);
      host.clearLog();
      o.request = c.request;
      standin::World part;
      const standin::FrameResult r = host.renderFrame(o, part);
      ASSERT_EQ(r.error, PF_Err_NONE);
      EXPECT_TRUE(host.balanced()) << host.imbalance();
      // The effect was asked for the rectangle, and answered with it within the layer.
      const PF_LRect within{std::max(0, c.request.left), std::max(0, c.request.top),
                            std::min(kWidth, c.request.right), std::min(kHeight, c.request.bottom)};
      const std::vector<standin::Call> asked = host.log(Op::CheckoutLayer);
      ASSERT_FALSE(asked.empty());
      EXPECT_EQ(r.preRender.result_rect, within);
      EXPECT_EQ(part.pf().origin_x, within.left);
      EXPECT_EQ(part.pf().origin_y, within.top);
      EXPECT_EQ(part.width(), within.right - within.left);
      EXPECT_EQ(part.height(), within.bottom - within.top);
      EXPECT_EQ(differenceInside(part, whole), "");
      const standin::World layer = render_test::layerAt(depth);
      EXPECT_EQ(differenceInside(part, layer).empty(), !c.band) << "what the render changed";
    }
  }
}

}  // namespace

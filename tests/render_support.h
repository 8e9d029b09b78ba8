// A small textured layer at every depth, and helpers to render it through
// the effect with the stand-in host.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "entry/main_entry.h"
#include "params/param_ids.h"
#include "standin/host.h"
#include "tests/test_support.h"
#include "wire/kernel.h"

namespace render_test {

using test_support::kDepths;
inline constexpr A_long kWidth = 64;
inline constexpr A_long kHeight = 48;

// Smooth texture with a little of everything; values stay inside 0..1.
inline PF_PixelFloat texture(A_long x, A_long y) {
  const float fx = float(x), fy = float(y);
  return {0.75f + 0.25f * std::sin(fx * 0.11f), 0.5f + 0.4f * std::sin(fx * 0.21f + fy * 0.13f),
          0.5f + 0.4f * std::cos(fy * 0.17f), 0.3f + 0.2f * std::sin((fx + fy) * 0.05f)};
}

inline standin::World layerAt(standin::Depth depth, A_long w = kWidth, A_long h = kHeight) {
  standin::World world(depth, w, h);
  world.paint([](A_long x, A_long y) { return texture(x, y); });
  return world;
}

// A host with the effect applied to the textured layer at full resolution.
class RenderTest : public test_support::EffectHostTest {
 protected:
  void SetUp() override {
    host.setLayer(layerAt(standin::Depth::F32));
    ASSERT_EQ(host.applyEffect(), PF_Err_NONE);
  }

  void setStyle(RemovalStyle style) {
    host.setPopup(idValue(ParamId::RemovalStyle), idValue(style));
  }

  // Every acquisition of a suite by this name, in this run of the log.
  std::size_t acquisitions(const std::string& suite) const {
    std::size_t n = 0;
    for (const standin::Call& c : host.log(standin::Op::AcquireSuite)) n += c.suite == suite;
    return n;
  }

  // The record the effect handed to iterate, as the host saw it.
  WireInfo lastWireInfo() const {
    EXPECT_TRUE(seenInfo.has_value()) << "iterate was not called";
    return seenInfo.value_or(WireInfo{});
  }

  void watchIterate() {
    host.observeIterate(
        [this](const void* refcon) { seenInfo = *static_cast<const WireInfo*>(refcon); });
  }

  std::optional<WireInfo> seenInfo;
};

}  // namespace render_test

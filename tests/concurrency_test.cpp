// One effect instance rendered from many threads at once, as a host with
// threaded rendering does: every frame, whatever runs beside it, must equal
// its render on a quiet host bit for bit. The frames differ in time only:
// the controls are animated, so one set of controls (one instance) still
// gives every depth, every style, both render paths and two resolutions.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "entry/main_entry.h"
#include "params/param_ids.h"
#include "standin/host.h"
#include "tests/test_support.h"

namespace {

using standin::Depth;
using standin::FrameOptions;
using standin::World;

constexpr int kThreads = 16;
constexpr int kFramesPerThread = 48;
constexpr int kDistinctFrames = 48;  // 4 styles x 3 depths x 2 paths x 2 resolutions
constexpr A_long kW = 64;
constexpr A_long kH = 48;
constexpr A_long kTimeStep = 100;

using test_support::kDepths;

// A plate that changes from frame to frame, so Frame Offset has something to fetch.
PF_PixelFloat plate(A_long time, A_long x, A_long y) {
  const float t = static_cast<float>(time / kTimeStep);
  return PF_PixelFloat{
      0.8f + 0.2f * std::sin(0.3f * x + t), 0.5f + 0.4f * std::sin(0.21f * x + 0.13f * y + t),
      0.5f + 0.4f * std::cos(0.17f * y - t), 0.3f + 0.2f * std::sin(0.05f * (x + y) + 2 * t)};
}

int frameOf(A_long time) { return static_cast<int>(time / kTimeStep) % kDistinctFrames; }

FrameOptions frame(int j) {
  FrameOptions o;
  o.time = j * kTimeStep;
  o.timeStep = kTimeStep;
  o.localTimeStep = kTimeStep;
  o.timeScale = 2400;
  o.depth = kDepths[(j / 4) % 3];
  o.smart = (j / 12) % 2 == 0;
  if ((j / 24) % 2 == 1) o.downsampleX = o.downsampleY = {1, 2};
  if (o.smart && j % 5 == 0) o.request = PF_LRect{6, 4, 40, 37};  // part of the layer
  return o;
}

void animate(standin::Host& host) {
  host.animate(idValue(ParamId::RemovalStyle),
               [](A_long t, PF_ParamDef& d) { d.u.pd.value = 1 + frameOf(t) % 4; });
  host.animate(idValue(ParamId::Thickness), [](A_long t, PF_ParamDef& d) {
    d.u.fd.value = static_cast<PF_Fixed>((1.5 + 0.75 * (frameOf(t) % 5)) * 65536);
  });
  host.animate(idValue(ParamId::Slope), [](A_long t, PF_ParamDef& d) {
    d.u.fd.value = static_cast<PF_Fixed>((0.2 + 0.15 * (frameOf(t) % 5)) * 65536);
  });
  host.animate(idValue(ParamId::MirrorBlend), [](A_long t, PF_ParamDef& d) {
    d.u.fd.value = static_cast<PF_Fixed>((0.1 + 0.2 * (frameOf(t) % 4)) * 65536);
  });
  host.animate(idValue(ParamId::FrameOffset),
               [](A_long t, PF_ParamDef& d) { d.u.sd.value = frameOf(t) % 2 == 0 ? 2 : -3; });
  host.animate(idValue(ParamId::PointA), [](A_long t, PF_ParamDef& d) {
    d.u.td.x_value = static_cast<PF_Fixed>((5 + frameOf(t) % 7) * 65536);
    d.u.td.y_value = 42 * 65536;
  });
  host.animate(idValue(ParamId::PointB), [](A_long t, PF_ParamDef& d) {
    d.u.td.x_value = static_cast<PF_Fixed>((58 - frameOf(t) % 5) * 65536 + 20000);
    d.u.td.y_value = static_cast<PF_Fixed>((3 + frameOf(t) % 3) * 65536);
  });
}

TEST(Concurrency, FramesRenderedAtOnceEqualTheirQuietRenders) {
  standin::Host host(&MainEntry);
  host.setLayer(std::make_shared<standin::PaintedSource>(kW, kH, plate));
  ASSERT_EQ(host.applyEffect(), PF_Err_NONE);
  animate(host);

  // On a quiet host, one thread for the whole frame.
  std::vector<World> quiet(kDistinctFrames);
  for (int j = 0; j < kDistinctFrames; ++j) {
    FrameOptions o = frame(j);
    o.threads = 1;
    ASSERT_EQ(host.renderFrame(o, quiet[j]).error, PF_Err_NONE) << "frame " << j;
  }
  ASSERT_TRUE(host.balanced()) << host.imbalance();

  host.setLogging(false);  // nothing but the effect's own calls to serialise on
  std::atomic<int> rendered{0};
  std::mutex mu;
  std::vector<std::string> failures;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      World out;
      start.arrive_and_wait();
      for (int i = 0; i < kFramesPerThread; ++i) {
        const int j = (t * 7 + i * 5) % kDistinctFrames;
        FrameOptions o = frame(j);
        o.threads = (t + i) % 3;  // alone, with one helper, or the whole pool
        o.inPixel = (t + i) % 2 == 0 ? standin::InPixel::Aliased : standin::InPixel::Copied;
        const standin::FrameResult r = host.renderFrame(o, out);
        ++rendered;
        if (r.error != PF_Err_NONE || !standin::samePixels(out, quiet[j])) {
          std::lock_guard lock(mu);
          failures.push_back("thread " + std::to_string(t) + ", frame " + std::to_string(j) +
                             ": code " + std::to_string(r.error) + " " +
                             standin::differences(out, quiet[j]));
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  host.setLogging(true);

  EXPECT_EQ(rendered.load(), kThreads * kFramesPerThread);
  EXPECT_TRUE(failures.empty()) << failures.size() << " frames differ, first: " << failures.front();
  EXPECT_TRUE(host.balanced()) << host.imbalance();
  std::printf("concurrency: %d threads x %d frames (%d distinct) through one instance\n", kThreads,
              kFramesPerThread, kDistinctFrames);
}

}  // namespace

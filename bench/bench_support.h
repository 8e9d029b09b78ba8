// What both benchmarks share: the frame, the depths and their host suites, the
// empty pixel function that sets the floor, and timing of alternating runs.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "host/effect_api.h"
#include "host/suites.h"
#include "params/param_ids.h"
#include "params/removal_styles.h"
#include "standin/world.h"

namespace bench {

// A UHD frame, the size the targets are set for.
inline constexpr A_long kWidth = 3840;
inline constexpr A_long kHeight = 2160;
inline constexpr double kPixels = double(kWidth) * double(kHeight);

template <typename Pixel>
inline constexpr standin::Depth kDepth = standin::PixelTraits<Pixel>::depth;

// The cheapest pixel function there is: what iterate costs by itself.
template <typename Pixel>
PF_Err PF_CALL emptyPixel(void*, A_long, A_long, Pixel*, Pixel*) {
  return PF_Err_NONE;
}

// Smooth, never flat, inside 0..1 at every depth.
inline PF_PixelFloat texture(A_long x, A_long y) {
  const float fx = float(x), fy = float(y);
  return {0.75f + 0.25f * std::sin(fx * 0.011f), 0.5f + 0.4f * std::sin(fx * 0.021f + fy * 0.013f),
          0.5f + 0.4f * std::cos(fy * 0.017f), 0.3f + 0.2f * std::sin((fx + fy) * 0.005f)};
}

inline standin::World paintedFrame(standin::Depth depth) {
  standin::World world(depth, kWidth, kHeight);
  world.paint(texture);
  return world;
}

// The textured frame at a depth, painted once per run of the program.
inline const standin::World& texturedFrame(standin::Depth depth) {
  static const standin::World u8 = paintedFrame(standin::Depth::U8);
  static const standin::World u16 = paintedFrame(standin::Depth::U16);
  static const standin::World f32 = paintedFrame(standin::Depth::F32);
  return depth == standin::Depth::U8 ? u8 : depth == standin::Depth::U16 ? u16 : f32;
}

// Seconds per pixel of a frame that took `seconds`, as a counter.
inline benchmark::Counter perPixel(double seconds) {
  return benchmark::Counter(kPixels / seconds, benchmark::Counter::kInvert);
}

// Seconds one call of f takes on the wall clock: iterate and copy run on
// the host's pool, so the benchmark thread's CPU time would miss most of it.
template <typename F>
double wallSeconds(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times of a run and of its floor, measured alternately. On a shared machine
// each is slowed now and then by others' work, and both by the clock: the
// fastest of each, taken over the same stretch of time, is what the code itself
// costs.
class Alternation {
 public:
  void add(double seconds, double floorSeconds) {
    fastest_ = std::min(fastest_, seconds);
    fastestFloor_ = std::min(fastestFloor_, floorSeconds);
  }
  double fastest() const { return fastest_; }
  double fastestFloor() const { return fastestFloor_; }
  // 0 until both were timed.
  double ratio() const {
    return fastestFloor_ > 0.0 && fastestFloor_ < kNever ? fastest_ / fastestFloor_ : 0.0;
  }

 private:
  static constexpr double kNever = 1e300;
  double fastest_ = kNever;
  double fastestFloor_ = kNever;
};

// "threads:1", or "threads:all" for 0: the whole pool.
inline std::string threadsLabel(int threads) {
  std::string label = "threads:";
  label += threads == 0 ? std::string("all") : std::to_string(threads);
  return label;
}

// A benchmark's name: its parts joined by '/'.
inline std::string joinName(std::initializer_list<std::string_view> parts) {
  std::string name;
  for (std::string_view part : parts) {
    if (!name.empty()) name += '/';
    name += part;
  }
  return name;
}

}  // namespace bench

// Hand-made records, worlds and a recording sampler for driving the wire
// kernel one pixel at a time, at every depth.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "host/effect_api.h"
#include "host/suites.h"
#include "params/param_ids.h"
#include "wire/kernel.h"

namespace kernel_test {

using Depths = ::testing::Types<PF_Pixel8, PF_Pixel16, PF_PixelFloat>;

template <typename Pixel>
struct Depth;
template <>
struct Depth<PF_Pixel8> {
  using Channel = A_u_char;
  static constexpr Channel full = 255;
  static constexpr Channel half = 127;  // full mixed with 0 at 0.5, truncated
};
template <>
struct Depth<PF_Pixel16> {
  using Channel = A_u_short;
  static constexpr Channel full = 32768;
  static constexpr Channel half = 16384;
};
template <>
struct Depth<PF_PixelFloat> {
  using Channel = float;
  static constexpr Channel full = 1.0f;
  static constexpr Channel half = 0.5f;
};

// Position of the depth in Depths, to pick a depth's column from a table row.
template <typename Pixel>
constexpr std::size_t depthIndex = std::is_same_v<Pixel, PF_Pixel8>    ? 0
                                   : std::is_same_v<Pixel, PF_Pixel16> ? 1
                                                                       : 2;
using PerDepth = std::array<double, 3>;  // 8-bit, 16-bit, float

template <typename Pixel>
Pixel pixel(double a, double r, double g, double b) {
  using C = typename Depth<Pixel>::Channel;
  return Pixel{static_cast<C>(a), static_cast<C>(r), static_cast<C>(g), static_cast<C>(b)};
}

// Channels widened without loss, for comparing and printing.
template <typename Pixel>
std::array<double, 4> channels(const Pixel& p) {
  return {static_cast<double>(p.alpha), static_cast<double>(p.red), static_cast<double>(p.green),
          static_cast<double>(p.blue)};
}

template <typename Pixel>
Pixel uniform(double v) {
  return pixel<Pixel>(v, v, v, v);
}

template <typename Pixel>
bool bitIdentical(const Pixel& a, const Pixel& b) {
  return std::memcmp(&a, &b, sizeof(Pixel)) == 0;
}

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Where the wire lies, in working units.
struct Segment {
  double ax, ay, dirX, dirY, length;
};

inline void place(WireInfo& info, const Segment& s) {
  info.ax = s.ax;
  info.ay = s.ay;
  info.dirX = s.dirX;
  info.dirY = s.dirY;
  info.length = s.length;
}

// A horizontal wire from (0, 10) to (40, 10), band half-width 4, at full
// resolution with square pixels: pixel (x, y) sits at across 10 - y, along x.
// The normal points to smaller y. Each end taper covers 2 units (endScale 0.5):
// x 1 is in the A taper at 0.5, x 39 in the B taper at 0.5, 2..38 in neither.
// Fields only a style reads are poisoned; the tests set what their style needs.
inline WireInfo horizontalWire(RemovalStyle style) {
  WireInfo info{};
  info.ax = 0.0;
  info.ay = 10.0;
  info.dirY = 0.0;
  info.dirX = 1.0;
  info.thickness = 4.0;
  info.invThickness = 0.25;
  info.length = 40.0;
  info.mirrorBlend = kNaN;
  info.slope = kNaN;
  info.invSlope = kNaN;
  info.style = static_cast<std::int32_t>(style);
  info.offsetWorld = nullptr;
  info.scaleX = 1.0;
  info.scaleY = 1.0;
  info.toFixedX = kNaN;
  info.toFixedY = kNaN;
  info.endScale = 0.5;
  info.originX = 0;
  info.originY = 0;
  info.sampleOffsetX = 0x7eadbeef;
  info.sampleOffsetY = 0x7eadbeef;
  info.effectRef = nullptr;
  return info;
}

// What the test sampler hands back and what it was asked, per request.
template <typename Pixel>
struct SampleLog {
  struct Request {
    PF_Fixed x;
    PF_Fixed y;
    const PF_SampPB* params;
  };
  std::array<Pixel, 2> replies{};
  std::array<PF_Err, 2> results{PF_Err_NONE, PF_Err_NONE};
  std::vector<Request> requests;
};

// Sampler whose effect reference is the SampleLog it answers from.
template <typename Pixel>
PF_Err PF_CALL recordingSample(PF_ProgPtr effectRef, PF_Fixed x, PF_Fixed y,
                               const PF_SampPB* params, Pixel* dst) {
  auto& log = *static_cast<SampleLog<Pixel>*>(effectRef);
  const std::size_t i = log.requests.size() % 2;
  log.requests.push_back({x, y, params});
  *dst = log.replies[i];
  return log.results[i];
}

template <typename Pixel>
void useRecordingSampler(WireInfo& info, SampleLog<Pixel>& log) {
  info.effectRef = &log;
  info.subpixelSample = DepthSampler(PF_SubpixelSampleFunc<Pixel>{&recordingSample<Pixel>});
}

// A tiny world owning its rows, with optional padding after each row.
template <typename Pixel>
struct TestWorld {
  TestWorld(std::int32_t width, std::int32_t height, std::int32_t paddingBytes = 0)
      : rowbytes(width * static_cast<std::int32_t>(sizeof(Pixel)) + paddingBytes),
        storage(static_cast<std::size_t>(rowbytes * height) / sizeof(float) + 1) {
    static_assert(alignof(Pixel) <= alignof(float));
    std::memset(storage.data(), 0xa5, storage.size() * sizeof(float));  // padding poison
    world.data = storage.data();
    world.rowbytes = rowbytes;
    world.width = width;
    world.height = height;
    world.extent_hint = {0, 0, width, height};
  }
  TestWorld(const TestWorld&) = delete;
  TestWorld& operator=(const TestWorld&) = delete;

  Pixel& at(std::int32_t x, std::int32_t y) {
    return reinterpret_cast<Pixel*>(reinterpret_cast<unsigned char*>(storage.data()) +
                                    static_cast<std::ptrdiff_t>(y) * rowbytes)[x];
  }
  const Pixel& at(std::int32_t x, std::int32_t y) const {
    return const_cast<TestWorld*>(this)->at(x, y);
  }

  std::int32_t rowbytes;
  std::vector<float> storage;  // float-aligned bytes for any depth
  PF_EffectWorld world{};
};

template <typename Pixel>
PF_Err callKernel(const WireInfo& info, A_long x, A_long y, Pixel* in, Pixel* out) {
  const PF_IteratePixelFunc<Pixel> fn = &wirePixel<Pixel>;
  return fn(const_cast<WireInfo*>(&info), x, y, in, out);
}

}  // namespace kernel_test

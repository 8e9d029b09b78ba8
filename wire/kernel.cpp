#include "wire/kernel.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>

#include "host/wrapping.h"
#include "params/param_ids.h"

// Marks a function the compiler must not inline into its caller.
#if defined(_MSC_VER)
#define FERROWISP_OUT_OF_LINE __declspec(noinline)
#else
#define FERROWISP_OUT_OF_LINE [[gnu::noinline]]
#endif

namespace {

// Every product and sum below is rounded to single precision on its own; a
// fused multiply-add changes results, so the build must not contract them.

// Truncates toward zero wherever the result fits an int32. Sample points far
// off the image under a large fixed-point factor do not fit, nor do mixes
// and fades whose weights hostile host values push far outside 0..1: they
// saturate (NaN gives the lowest value) instead of being undefined. Compiles
// to a max, a min and the usual truncating conversion.
std::int32_t truncateToInt32(double v) {
  constexpr double lowest = -2147483648.0;
  constexpr double highest = 2147483647.0;
  v = v > lowest ? v : lowest;
  v = v < highest ? v : highest;
  return static_cast<std::int32_t>(v);
}

// What differs between the integer depths: the channel type only.
template <typename Channel>
struct IntegerDepth {
  static_assert(std::is_unsigned_v<Channel> && sizeof(Channel) <= 2);
  using ChannelType = Channel;

  static Channel mix(Channel a, Channel b, float t) {
    const float d = static_cast<float>(static_cast<int>(b) - static_cast<int>(a));
    const float product = d * t;
    const float sum = product + static_cast<float>(a);
    // Via int32 so a result past the channel's range wraps rather than
    // being undefined.
    return static_cast<Channel>(truncateToInt32(sum));
  }

  // fade in (0, 1] keeps the truncated product inside the channel.
  static Channel scaleAlpha(Channel alpha, double fade) {
    return static_cast<Channel>(truncateToInt32(static_cast<double>(alpha) * fade));
  }
};

struct FloatDepth {
  using ChannelType = float;

  static float mix(float a, float b, float t) {
    const float d = b - a;
    const float product = d * t;
    return product + a;
  }

  static float scaleAlpha(float alpha, double fade) {
    return static_cast<float>(static_cast<double>(alpha) * fade);
  }
};

template <typename Pixel>
struct PixelDepth;
template <>
struct PixelDepth<PF_Pixel8> : IntegerDepth<A_u_char> {};
template <>
struct PixelDepth<PF_Pixel16> : IntegerDepth<A_u_short> {};
template <>
struct PixelDepth<PF_PixelFloat> : FloatDepth {};

template <typename Pixel>
Pixel mixPixel(Pixel a, Pixel b, float t) {
  using Depth = PixelDepth<Pixel>;
  return Pixel{Depth::mix(a.alpha, b.alpha, t), Depth::mix(a.red, b.red, t),
               Depth::mix(a.green, b.green, t), Depth::mix(a.blue, b.blue, t)};
}

template <typename Pixel>
const Pixel& pixelAt(const PF_EffectWorld& world, std::int32_t x, std::int32_t y) {
  const auto* row = static_cast<const unsigned char*>(world.data) +
                    static_cast<std::ptrdiff_t>(y) * world.rowbytes;
  return reinterpret_cast<const Pixel*>(row)[x];
}

// Where an iterated pixel stands relative to the wire, in working units.
struct Position {
  double px, py;  // the pixel
  double dx, dy;  // from Point A
  double across;  // signed distance from the centre line
};

Position positionOf(const WireInfo& info, A_long x, A_long y) {
  Position p;
  p.px = static_cast<double>(wrapping::add(x, info.originX)) * info.scaleX;
  p.py = static_cast<double>(wrapping::add(y, info.originY)) * info.scaleY;
  p.dx = p.px - info.ax;
  p.dy = p.py - info.ay;
  p.across = info.dirY * p.dx - info.dirX * p.dy;
  return p;
}

// Everything after the across test, for a pixel that passed it. Out of line,
// and handed nothing but the kernel's own arguments: the across test in
// wirePixel, which nearly every pixel of a frame leaves by, then keeps no
// value, saves no register and sets up no stack frame. The position is worked
// out again here, to the same bits.
template <typename Pixel>
FERROWISP_OUT_OF_LINE PF_Err rebuildPixel(const WireInfo& info, A_long x, A_long y, Pixel* in,
                                          Pixel* out) {
  const Position position = positionOf(info, x, y);
  const double px = position.px;
  const double py = position.py;
  const double across = position.across;
  const double along = info.dirX * position.dx + info.dirY * position.dy;
  if (along <= 0.0 || along >= info.length) return PF_Err_NONE;

  const double side = across < 0.0 ? -1.0 : 1.0;
  const double tent = 1.0 - (side * info.invThickness) * across;

  // The A test comes first: on a segment shorter than two tapers a pixel may
  // meet both and then belongs to A.
  const double endPos = along * info.endScale;
  const double endLen = info.length * info.endScale;
  bool inTaper = true;
  double taper = endPos;  // 0 at the wire's end, rising to 1 where the taper ends
  if (endPos >= 1.0) {
    if (endPos > endLen - 1.0) {
      taper = endLen - endPos;
    } else {
      inTaper = false;
    }
  }

  switch (static_cast<RemovalStyle>(info.style)) {
    case RemovalStyle::Fade: {
      double fade = 1.0 - tent * info.invSlope;
      if (inTaper) fade = std::max(fade, 1.0 - taper);
      using Depth = PixelDepth<Pixel>;
      out->alpha =
          fade > 0.0 ? Depth::scaleAlpha(out->alpha, fade) : typename Depth::ChannelType{0};
      return PF_Err_NONE;
    }
    case RemovalStyle::FrameOffset: {
      double mix = tent * info.invSlope;
      if (inTaper) mix = std::min(mix, taper);
      mix = std::min(mix, 1.0);
      const std::int32_t xs = wrapping::add(x, info.sampleOffsetX);
      const std::int32_t ys = wrapping::add(y, info.sampleOffsetY);
      const PF_EffectWorld& world = *info.offsetWorld;
      if (xs < 0 || ys < 0 || xs >= world.width || ys >= world.height) return PF_Err_NONE;
      if (world.data == nullptr) return PF_Err_NONE;
      *out = mixPixel(*in, pixelAt<Pixel>(world, xs, ys), static_cast<float>(mix));
      return PF_Err_NONE;
    }
    case RemovalStyle::Displace:
    case RemovalStyle::DisplaceHorizontal: {
      // Taken before `out` is written: the host may hand `out` itself as `in`.
      const Pixel original = *in;
      const double push = (side * info.thickness - across) * info.slope;
      const double mirrorPush = -2.0 * across - push;
      // Displace Horizontal keeps both samples on the iterated row.
      const bool onRow = info.style == static_cast<std::int32_t>(RemovalStyle::DisplaceHorizontal);
      const std::int32_t rowY = wrapping::add(wrapping::toFixed(y), info.sampleOffsetY);
      const auto fixedX = [&](double p) {
        return wrapping::add(truncateToInt32((px + info.dirY * p) * info.toFixedX),
                             info.sampleOffsetX);
      };
      const auto fixedY = [&](double p) {
        if (onRow) return rowY;
        return wrapping::add(truncateToInt32((py - info.dirX * p) * info.toFixedY),
                             info.sampleOffsetY);
      };

      const PF_SubpixelSampleFunc<Pixel> sample = info.subpixelSample.as<Pixel>();
      Pixel ownSide{};
      Pixel mirrored{};
      sample(info.effectRef, fixedX(push), fixedY(push), &info.sampPB, &ownSide);
      const PF_Err result =
          sample(info.effectRef, fixedX(mirrorPush), fixedY(mirrorPush), &info.sampPB, &mirrored);

      Pixel rebuilt = mixPixel(ownSide, mirrored, static_cast<float>(tent * info.mirrorBlend));
      if (inTaper) rebuilt = mixPixel(original, rebuilt, static_cast<float>(taper));
      *out = rebuilt;
      return result;
    }
  }
  return PF_Err_NONE;
}

}  // namespace

template <typename Pixel>
Pixel lerpPixel(Pixel a, Pixel b, float t) {
  return mixPixel(a, b, t);
}

template <typename Pixel>
PF_Err PF_CALL wirePixel(void* refcon, A_long x, A_long y, Pixel* in, Pixel* out) {
  const WireInfo& info = *static_cast<const WireInfo*>(refcon);
  // across >= thickness or across <= -thickness, NaN and all, in one comparison.
  if (std::abs(positionOf(info, x, y).across) >= info.thickness) return PF_Err_NONE;
  return rebuildPixel(info, x, y, in, out);
}

template PF_Pixel8 lerpPixel<PF_Pixel8>(PF_Pixel8, PF_Pixel8, float);
template PF_Pixel16 lerpPixel<PF_Pixel16>(PF_Pixel16, PF_Pixel16, float);
template PF_PixelFloat lerpPixel<PF_PixelFloat>(PF_PixelFloat, PF_PixelFloat, float);
template PF_Err PF_CALL wirePixel<PF_Pixel8>(void*, A_long, A_long, PF_Pixel8*, PF_Pixel8*);
template PF_Err PF_CALL wirePixel<PF_Pixel16>(void*, A_long, A_long, PF_Pixel16*, PF_Pixel16*);
template PF_Err PF_CALL wirePixel<PF_PixelFloat>(void*, A_long, A_long, PF_PixelFloat*,
                                                 PF_PixelFloat*);

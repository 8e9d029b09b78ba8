/*
 * Moves pixels between float RGBA images and the host's worlds, whose float pixels put alpha
 * first, and builds the pictures a user can view. `layerWorld` takes an image into a world of a
 * given depth; `imageOf` and `placeInto` bring a world back as floats. These three run a generic
 * lambda through `withPixelType`, so one loop body serves each pixel type. `floatsOfHalves` stands
 * apart, choosing a conversion routine by processor, and `viewOf` works on finished images alone.
 */
#include "cli/io/pixels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "cli/shared/errors.h"
#include "cli/shared/text.h"
#include "standin/frame_source.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace cli {
namespace {

// The reference result, which the faster routine must match bit for bit. The count is narrowed to
// int, so `n` must fit one.
void floatsOfHalvesPlainly(const std::uint16_t* h, float* d, std::size_t n) {
  OIIO::convert_pixel_values(OIIO::TypeHalf, h, OIIO::TypeFloat, d, int(n));
}

#if defined(__x86_64__)
// The converter built for any x86-64 looks each half up in a table; this
// takes eight at a time where the processor can.
__attribute__((target("avx,f16c"))) void floatsOfHalvesF16c(const std::uint16_t* h, float* d,
                                                            std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
    // The instruction quiets signalling NaNs (all ones exponent, quiet bit
    // clear, a payload); the table keeps their bits.
    const __m128i nanExponent =
        _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(0x7E00)), _mm_set1_epi16(0x7C00));
    // Infinity has the same masked exponent but no payload, so it must be told apart: 0x7C00 gives
    // 0 here and stays on the fast path, while 0x7D01 gives 0x0101 and counts as signalling.
    const __m128i noPayload =
        _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(0x01FF)), _mm_setzero_si128());
    // One signalling NaN sends its whole group of eight to the plain converter.
    if (_mm_movemask_epi8(_mm_andnot_si128(noPayload, nanExponent)) != 0) {
      floatsOfHalvesPlainly(h + i, d + i, 8);
      continue;
    }
    _mm256_storeu_ps(d + i, _mm256_cvtph_ps(v));
  }
  // The last 0 to 7 values: with n = 20, two groups of eight are done above and four remain.
  floatsOfHalvesPlainly(h + i, d + i, n - i);
}

bool hasF16c() { return __builtin_cpu_supports("avx") && __builtin_cpu_supports("f16c"); }
#endif

template <typename P>
PF_PixelFloat floatOf(const P& p) {
  if constexpr (std::is_same_v<P, PF_PixelFloat>) {
    return p;
  } else {
    return standin::toFloat(p);
  }
}

}  // namespace

void floatsOfHalves(const void* halves, float* dst, std::size_t n) {
  const auto* h = static_cast<const std::uint16_t*>(halves);
#if defined(__x86_64__)
  // The processor is asked once, on the first call; initialising a local static is thread-safe.
  static const bool f16c = hasF16c();
  if (f16c) {
    floatsOfHalvesF16c(h, dst, n);
    return;
  }
#endif
  floatsOfHalvesPlainly(h, dst, n);
}

standin::World layerWorld(const Image& image, standin::Depth depth, PF_RationalScale dsX,
                          PF_RationalScale dsY) {
  const A_long w = standin::downsampledLength(image.width, dsX);
  const A_long h = standin::downsampledLength(image.height, dsY);
  // The world's pixels are not cleared first, so the loops below must write every one.
  standin::World world(depth, w, h, 0, standin::Init::Keep);
  // Source columns are the same for each row, so they are worked out once.
  std::vector<A_long> columns(static_cast<std::size_t>(w));
  for (A_long x = 0; x < w; ++x) columns[std::size_t(x)] = standin::fullResolutionCoord(x, dsX);
  standin::withPixelType(depth, [&](auto zero) {
    using P = decltype(zero);
    for (A_long y = 0; y < h; ++y) {
      const int sy = standin::fullResolutionCoord(y, dsY);
      P* row = world.row<P>(y);
      for (A_long x = 0; x < w; ++x) {
        const float* s = image.at(columns[std::size_t(x)], sy);
        if constexpr (std::is_same_v<P, PF_PixelFloat>) {
          row[x] = PF_PixelFloat{s[3], s[0], s[1], s[2]};  // float passes through unchanged
        } else {
          row[x] = standin::fromFloat<P>(PF_PixelFloat{s[3], s[0], s[1], s[2]});
        }
      }
    }
  });
  return world;
}

Image imageOf(const standin::World& world) {
  Image image(world.width(), world.height());
  standin::withPixelType(world.depth(), [&](auto zero) {
    using P = decltype(zero);
    for (A_long y = 0; y < world.height(); ++y) {
      const P* row = world.row<P>(y);
      float* d = image.at(0, y);
      for (A_long x = 0; x < world.width(); ++x, d += 4) {
        const PF_PixelFloat f = floatOf(row[x]);
        d[0] = f.red;
        d[1] = f.green;
        d[2] = f.blue;
        d[3] = f.alpha;
      }
    }
  });
  return image;
}

// Pixels are replaced, not blended, and those outside the overlap keep their values. With origin_x
// -3, width 10 and a frame 5 wide, x runs from 0 to 4 and reading starts at the world's column 3.
// Without overlap the loops copy nothing.
void placeInto(const standin::World& world, Image& frame) {
  const PF_EffectWorld& r = world.pf();
  const int x0 = std::max(0, r.origin_x);
  const int x1 = std::min(frame.width, r.origin_x + r.width);
  const int y0 = std::max(0, r.origin_y);
  const int y1 = std::min(frame.height, r.origin_y + r.height);
  standin::withPixelType(world.depth(), [&](auto zero) {
    using P = decltype(zero);
    for (int y = y0; y < y1; ++y) {
      const P* row = world.row<P>(y - r.origin_y);
      float* d = frame.at(x0, y);
      for (int x = x0; x < x1; ++x, d += 4) {
        const PF_PixelFloat f = floatOf(row[x - r.origin_x]);
        d[0] = f.red;
        d[1] = f.green;
        d[2] = f.blue;
        d[3] = f.alpha;
      }
    }
  });
}

Image viewOf(View view, const Image& input, const Image& result) {
  switch (view) {
    case View::Result:
      return result;
    // One index walks both pixel arrays, so input and result must be the same size.
    case View::Difference: {
      Image d(result.width, result.height);
      for (std::size_t i = 0; i < d.pixels.size(); i += 4) {
        const float alpha = std::abs(result.pixels[i + 3] - input.pixels[i + 3]);
        for (std::size_t c = 0; c < 3; ++c) {
          // An alpha going from 1.0 to 0.25 lifts each colour to at least 0.75, even where the
          // colours agree.
          d.pixels[i + c] = std::max(std::abs(result.pixels[i + c] - input.pixels[i + c]), alpha);
        }
        d.pixels[i + 3] = 1.0f;
      }
      return d;
    }
    case View::SideBySide:
      break;
  }
  // The new image starts as zeros, so rows below the shorter picture stay transparent black.
  Image s(input.width + result.width, std::max(input.height, result.height));
  for (int y = 0; y < s.height; ++y) {
    if (y < input.height)
      std::memcpy(s.at(0, y), input.at(0, y), sizeof(float) * 4 * std::size_t(input.width));
    if (y < result.height) {
      std::memcpy(s.at(input.width, y), result.at(0, y),
                  sizeof(float) * 4 * std::size_t(result.width));
    }
  }
  return s;
}

// Relies on `fail` not returning, since no view is returned after it. The message quotes the text
// as typed, not its lower-case copy.
View parseView(const std::string& text) {
  const std::string t = lowerCase(text);
  if (t == "result") return View::Result;
  if (t == "difference") return View::Difference;
  if (t == "side-by-side") return View::SideBySide;
  fail(Exit::Usage, "--view '" + text + "': use result, difference or side-by-side");
}

}  // namespace cli

// The sampling suites: subpixel_sample, bilinear in 16.16, checked against
// the world first.
#include <type_traits>

#include "standin/host_impl.h"

namespace standin {
namespace {

// Bilinear in 16.16: pixel centres lie on whole positions, so (x << 16, y << 16)
// is pixel (x, y) exactly, bit for bit; taps outside the world are transparent
// black and taps of weight zero are never read. Integer depths round to nearest.
template <typename P>
PF_Err sampleBilinear(const PF_SampPB* pb, PF_Fixed x, PF_Fixed y, P* dst) {
  if (pb == nullptr || dst == nullptr || !accessible(pb->src, kDepth<P>))
    return PF_Err_BAD_CALLBACK_PARAM;
  // Static, because tap returns references to it and they must outlive the lambda call.
  static constexpr P kTransparent{};
  const PF_EffectWorld& w = *pb->src;
  // The shift rounds down and the mask gives a fraction that is never negative, also left of the
  // origin. x = -0x4000 (-0.25) gives ix = -1 and fx = 0xC000, so pixel 0 weighs three quarters
  // and the transparent pixel -1 one quarter.
  const A_long ix = x >> 16;
  const A_long iy = y >> 16;
  const A_long fx = x & 0xFFFF;
  const A_long fy = y & 0xFFFF;
  auto tap = [&w](A_long px, A_long py) -> const P& {
    if (px < 0 || py < 0 || px >= w.width || py >= w.height) return kTransparent;
    return rowOf<P>(w, py)[px];
  };
  const P& p00 = tap(ix, iy);
  // Returning the pixel itself avoids the sums below, which would turn a float -0.0 into +0.0.
  if (fx == 0 && fy == 0) {
    *dst = p00;
    return PF_Err_NONE;
  }
  // A tap without weight is replaced and not just multiplied by zero: in float, infinity times
  // zero is NaN and would spoil the result.
  const P& p10 = fx != 0 ? tap(ix + 1, iy) : kTransparent;
  const P& p01 = fy != 0 ? tap(ix, iy + 1) : kTransparent;
  const P& p11 = fx != 0 && fy != 0 ? tap(ix + 1, iy + 1) : kTransparent;
  if constexpr (std::is_same_v<P, PF_PixelFloat>) {
    // fx is below 65536 and the factor is a power of two, so the float weights are exact.
    const float wx1 = static_cast<float>(fx) * (1.0f / 65536.0f);
    const float wy1 = static_cast<float>(fy) * (1.0f / 65536.0f);
    const float wx0 = 1.0f - wx1;
    const float wy0 = 1.0f - wy1;
    for (auto m : kChannels<P>) {
      dst->*m = (p00.*m * wx0 + p10.*m * wx1) * wy0 + (p01.*m * wx0 + p11.*m * wx1) * wy1;
    }
  } else {
    using C = typename PixelTraits<P>::Channel;
    // The two weights of an axis add up to 65536, so the final sum is scaled by 2^32. A channel of
    // 255 then needs more than 32 bits.
    const std::uint64_t wx1 = static_cast<std::uint64_t>(fx);
    const std::uint64_t wy1 = static_cast<std::uint64_t>(fy);
    const std::uint64_t wx0 = 65536 - wx1;
    const std::uint64_t wy0 = 65536 - wy1;
    for (auto m : kChannels<P>) {
      const std::uint64_t top = p00.*m * wx0 + p10.*m * wx1;
      const std::uint64_t bottom = p01.*m * wx0 + p11.*m * wx1;
      // Adding 2^31 before the shift rounds halves up: 10 and 13 sampled midway give 11.5, stored
      // as 12.
      dst->*m = static_cast<C>((top * wy0 + bottom * wy1 + (std::uint64_t{1} << 31)) >> 32);
    }
  }
  return PF_Err_NONE;
}

template <typename P>
PF_Err PF_CALL subpixelSample(PF_ProgPtr ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params,
                              P* dst) {
  return serve(
      Op::SubpixelSample, commandOf(ref),
      [&](Call& call) {
        noteSuite<typename DepthSuites<P>::Sampling, P>(call);
        call.x = x;
        call.y = y;
        // This runs before sampleBilinear has checked anything, hence its own null tests.
        call.data = params != nullptr && params->src != nullptr ? params->src->data : nullptr;
      },
      [&] { return sampleBilinear(params, x, y, dst); });
}

}  // namespace

template <typename P>
const typename DepthSuites<P>::Sampling& samplingSuite() {
  // Filled by position: subpixelSample belongs in the second slot, and the null slots must not be
  // called.
  static const typename DepthSuites<P>::Sampling kTable{nullptr, &subpixelSample<P>, nullptr};
  return kTable;
}
template const PF_Sampling8Suite1& samplingSuite<PF_Pixel8>();
template const PF_Sampling16Suite1& samplingSuite<PF_Pixel16>();
template const PF_SamplingFloatSuite1& samplingSuite<PF_PixelFloat>();

}  // namespace standin

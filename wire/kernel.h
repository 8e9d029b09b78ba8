// The per-pixel wire removal kernel and the record it reads. One template per
// operation, instantiated for the host's three pixel depths.
#pragma once

#include <cstdint>

#include "host/effect_api.h"
#include "host/suites.h"

// The host's subpixel sampler of the iterated depth, held without its pixel
// type so one record serves every depth. Only the kernel instance of the
// depth it was made from may read it back.
class DepthSampler {
 public:
  DepthSampler() = default;
  template <typename Pixel>
  explicit DepthSampler(PF_SubpixelSampleFunc<Pixel> sample)
      : sample_(reinterpret_cast<Erased>(sample)) {}

  template <typename Pixel>
  PF_SubpixelSampleFunc<Pixel> as() const {
    return reinterpret_cast<PF_SubpixelSampleFunc<Pixel>>(sample_);
  }

 private:
  // Function pointers convert to one another and back without loss.
  using Erased = void(PF_CALL*)();
  Erased sample_ = nullptr;
};

// Geometry, style and sampling set-up of one frame, in working units (the
// layer's full-resolution square-pixel grid). Filled before the iteration
// starts and only read while it runs, possibly by many threads at once.
struct WireInfo {
  double ax;  // Point A
  double ay;
  double dirY;  // unit vector from A to B
  double dirX;
  double thickness;  // half-width of the band, >= 0.00001
  double invThickness;
  double length;                // |B - A|, >= 0.001
  double mirrorBlend;           // 0..1, weight of the mirrored sample on the centre line (Displace)
  double slope;                 // sideways displacement of the samples (Displace), >= 0.00001
  double invSlope;              // steepness of the Fade and Frame Offset ramps
  std::int32_t style;           // RemovalStyle; any other value leaves every pixel alone
  PF_EffectWorld* offsetWorld;  // borrowed; Frame Offset only, never null then
  double scaleX;                // working units per output pixel
  double scaleY;
  double toFixedX;  // working units to 16.16 sample positions
  double toFixedY;
  double endScale;       // each end taper covers 1 / endScale working units
  std::int32_t originX;  // added to the iterated position before scaling
  std::int32_t originY;
  // Displace: added to every 16.16 sample position. Frame Offset: whole
  // pixels added to the iterated position to address offsetWorld.
  std::int32_t sampleOffsetX;
  std::int32_t sampleOffsetY;
  PF_ProgPtr effectRef;
  PF_SampPB sampPB;             // handed to the sampler by address, never read here
  DepthSampler subpixelSample;  // Displace only
};

// Channel-wise a + (b - a) * t by the depth's rounding rule: 8/16-bit
// truncate toward zero, float keeps every single-precision step. Nothing is
// clamped; t in 0..1 keeps integer results between a and b.
template <typename Pixel>
Pixel lerpPixel(Pixel a, Pixel b, float t);

// The pixel function handed to the host's iterate, refcon a const WireInfo*.
// `out` must already hold the input's value; `in` is read only by Frame
// Offset and Displace, and may be `out` itself. Returns 0, or for Displace
// the second sampling request's result.
template <typename Pixel>
PF_Err PF_CALL wirePixel(void* refcon, A_long x, A_long y, Pixel* in, Pixel* out);

extern template PF_Pixel8 lerpPixel<PF_Pixel8>(PF_Pixel8, PF_Pixel8, float);
extern template PF_Pixel16 lerpPixel<PF_Pixel16>(PF_Pixel16, PF_Pixel16, float);
extern template PF_PixelFloat lerpPixel<PF_PixelFloat>(PF_PixelFloat, PF_PixelFloat, float);
extern template PF_Err PF_CALL wirePixel<PF_Pixel8>(void*, A_long, A_long, PF_Pixel8*, PF_Pixel8*);
extern template PF_Err PF_CALL wirePixel<PF_Pixel16>(void*, A_long, A_long, PF_Pixel16*,
                                                     PF_Pixel16*);
extern template PF_Err PF_CALL wirePixel<PF_PixelFloat>(void*, A_long, A_long, PF_PixelFloat*,
                                                        PF_PixelFloat*);

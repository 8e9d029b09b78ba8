// Our declarations of the host suites the effect acquires by name and version
// through the basic suite, with the host's Windows x64 layout.
#pragma once

#include "host/effect_api.h"

using SPErr = std::int32_t;

// A table of seven pointers that the host fills and the effect calls by offset. The two typed
// slots can be called through this declaration; the void pointers only hold the place of the
// others. Dropping or reordering one would make a call land on a different host function.
struct SPBasicSuite {
  // The table's address comes back through `suite` as an untyped pointer, so nothing but the name
  // and version ties it to a struct. Each pair must be used with the struct laid out for it.
  SPErr(PF_CALL* AcquireSuite)(const char* name, std::int32_t version, const void** suite);
  // Takes the name and version rather than the table, so a holder has to remember the pair it
  // acquired with.
  SPErr(PF_CALL* ReleaseSuite)(const char* name, std::int32_t version);
  void* IsEqual;
  void* AllocateBlock;
  void* FreeBlock;
  void* ReallocateBlock;
  void* Undefined;
};

// The two opaque slots put PF_GetPixelFormat at offset 16, the third pointer of the table.
struct PF_WorldSuite2 {
  void* PF_NewWorld;
  void* PF_DisposeWorld;
  // The format is written through `pixel_format` and the return value carries only the error. A
  // caller that drops the code must preset the variable, as RenderContext::resolvePixelFormat
  // relies on.
  PF_Err(PF_CALL* PF_GetPixelFormat)(const PF_EffectWorld* world, PF_PixelFormat* pixel_format);
};

// The parameter-utilities suite as version 2 is published: only
// PF_UpdateParamUI is called; the other slots, those later versions dropped
// included, are kept opaque at their published offsets, so a caller that
// reads the whole table stays inside it.
struct PF_ParamUtilsSuite1 {
  PF_Err(PF_CALL* PF_UpdateParamUI)(PF_ProgPtr effect_ref, PF_ParamIndex param_index,
                                    const PF_ParamDef* def);
  void* PF_GetCurrentState;
  void* PF_HasParamChanged;
  void* PF_HaveInputsChangedOverTimeSpan;
  void* PF_IsIdenticalCheckout;
  void* PF_FindKeyframeTime;
  void* PF_GetKeyframeCount;
  void* PF_CheckoutKeyframe;
  void* PF_CheckinKeyframe;
  void* PF_KeyIndexToTime;
};

// Pixel functions handed to iterate: `in` may alias `out` when iterate runs
// without a source world.
template <typename Pixel>
using PF_IteratePixelFunc = PF_Err(PF_CALL*)(void* refcon, A_long x, A_long y, Pixel* in,
                                             Pixel* out);

// `x` and `y` are 16.16 positions, so 3.5 pixels is passed as 3.5 * 65536 = 229376.
template <typename Pixel>
using PF_SubpixelSampleFunc = PF_Err(PF_CALL*)(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y,
                                               const PF_SampPB* params, Pixel* dst_pixel);

// `refcon` is handed on unchanged to `pix_fn` for each pixel, which is how a pixel function gets
// at its caller's state.
template <typename Pixel>
using PF_IterateFunc = PF_Err(PF_CALL*)(PF_InData* in_data, A_long progress_base,
                                        A_long progress_final, PF_EffectWorld* src,
                                        const PF_Rect* area, void* refcon,
                                        PF_IteratePixelFunc<Pixel> pix_fn, PF_EffectWorld* dst);

// The table has the same shape at all three depths; only the pixel type of the sampled result
// differs.
template <typename Pixel>
struct PF_SamplingSuite1 {
  void* nn_sample;
  PF_SubpixelSampleFunc<Pixel> subpixel_sample;
  void* area_sample;
};
using PF_Sampling8Suite1 = PF_SamplingSuite1<PF_Pixel8>;
using PF_Sampling16Suite1 = PF_SamplingSuite1<PF_Pixel16>;
using PF_SamplingFloatSuite1 = PF_SamplingSuite1<PF_PixelFloat>;

// Not an instance of the deep template below: the extra iterate_lut slot moves
// iterate_origin_non_clip_src to offset 24, where the deep tables have it at 16.
struct PF_Iterate8Suite1 {
  PF_IterateFunc<PF_Pixel8> iterate;
  void* iterate_origin;
  void* iterate_lut;
  void* iterate_origin_non_clip_src;
  void* iterate_generic;
};

template <typename Pixel>
struct PF_IterateDeepSuite1 {
  PF_IterateFunc<Pixel> iterate;
  void* iterate_origin;
  void* iterate_origin_non_clip_src;
};
using PF_iterate16Suite1 = PF_IterateDeepSuite1<PF_Pixel16>;
using PF_iterateFloatSuite1 = PF_IterateDeepSuite1<PF_PixelFloat>;

// The suites that serve one pixel depth.
template <typename Pixel>
struct DepthSuites;
// Code templated on the pixel type picks its tables here. The primary template is only declared,
// so a pixel type without a specialisation fails to compile.
template <>
struct DepthSuites<PF_Pixel8> {
  using Sampling = PF_Sampling8Suite1;
  using Iterate = PF_Iterate8Suite1;
};
template <>
struct DepthSuites<PF_Pixel16> {
  using Sampling = PF_Sampling16Suite1;
  using Iterate = PF_iterate16Suite1;
};
template <>
struct DepthSuites<PF_PixelFloat> {
  using Sampling = PF_SamplingFloatSuite1;
  using Iterate = PF_iterateFloatSuite1;
};

// Suite names and versions exactly as the host spells them.
inline constexpr const char* kPFWorldSuite = "PF World Suite";
inline constexpr std::int32_t kPFWorldSuiteVersion2 = 2;
inline constexpr const char* kPFParamUtilsSuite = "PF Param Utils Suite";
// Version 2 goes with the struct named PF_ParamUtilsSuite1; the number in the type's name is not
// the one to ask for.
inline constexpr std::int32_t kPFParamUtilsSuiteVersion2 = 2;
inline constexpr const char* kPFSampling8Suite = "PF Sampling8 Suite";
inline constexpr const char* kPFSampling16Suite = "PF Sampling16 Suite";
inline constexpr const char* kPFSamplingFloatSuite = "PF SamplingFloat Suite";
inline constexpr const char* kPFIterate8Suite = "PF Iterate8 Suite";
// The deep iterate names begin in lower case, unlike "PF Iterate8 Suite". The lookup is by string,
// so the spelling must stay as it is.
inline constexpr const char* kPFIterate16Suite = "PF iterate16 Suite";
inline constexpr const char* kPFIterateFloatSuite = "PF iterateFloat Suite";
inline constexpr std::int32_t kPFSamplingSuiteVersion1 = 1;
inline constexpr std::int32_t kPFIterateSuiteVersion1 = 1;

// Seven pointers of 8 bytes make 56. A build with another pointer size stops here instead of
// calling through wrong offsets.
static_assert(sizeof(SPBasicSuite) == 56);
static_assert(sizeof(PF_WorldSuite2) == 24 && offsetof(PF_WorldSuite2, PF_GetPixelFormat) == 16);
// Ten slots of 8 bytes make 80, with the last one at 72.
static_assert(sizeof(PF_ParamUtilsSuite1) == 80 &&
              offsetof(PF_ParamUtilsSuite1, PF_UpdateParamUI) == 0 &&
              offsetof(PF_ParamUtilsSuite1, PF_GetCurrentState) == 8 &&
              offsetof(PF_ParamUtilsSuite1, PF_HasParamChanged) == 16 &&
              offsetof(PF_ParamUtilsSuite1, PF_HaveInputsChangedOverTimeSpan) == 24 &&
              offsetof(PF_ParamUtilsSuite1, PF_IsIdenticalCheckout) == 32 &&
              offsetof(PF_ParamUtilsSuite1, PF_KeyIndexToTime) == 72);
static_assert(sizeof(PF_Sampling8Suite1) == 24 &&
              offsetof(PF_Sampling8Suite1, subpixel_sample) == 8);
static_assert(sizeof(PF_Sampling16Suite1) == 24 && sizeof(PF_SamplingFloatSuite1) == 24);
// Five slots of 8 bytes make 40, against 24 for the three-slot deep tables.
static_assert(sizeof(PF_Iterate8Suite1) == 40 && offsetof(PF_Iterate8Suite1, iterate) == 0);
static_assert(sizeof(PF_iterate16Suite1) == 24 && sizeof(PF_iterateFloatSuite1) == 24);

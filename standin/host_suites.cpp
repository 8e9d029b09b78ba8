// The host's suites and utility callbacks: suite acquisition by exact name and
// version, pixel format, parameter UI, sampling, iteration, copy, fill and the
// ANSI routines. Every pixel access is checked against the world first.
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>

#include "standin/host_impl.h"

namespace standin {
namespace {

template <typename P>
constexpr Depth kDepth = PixelTraits<P>::depth;

// Rows are found by byte offset because rowbytes is a stride that may exceed width times the pixel
// size. Widening y before the multiply keeps the product out of 32-bit arithmetic. Nothing is
// checked here: callers establish that the world is accessible and y is in range first.
template <typename P>
P* rowOf(const PF_EffectWorld& w, A_long y) {
  return reinterpret_cast<P*>(static_cast<std::byte*>(w.data) +
                              static_cast<std::ptrdiff_t>(y) * w.rowbytes);
}

PF_Rect whole(const PF_EffectWorld& w) { return PF_Rect{0, 0, w.width, w.height}; }

// The rectangle is half-open and may be empty, even on the far edge: in a 4 by 3 world, left 4,
// top 3, right 4, bottom 3 passes. Reversed edges fail.
bool inside(const PF_Rect& r, const PF_EffectWorld& w) {
  return 0 <= r.left && r.left <= r.right && r.right <= w.width && 0 <= r.top &&
         r.top <= r.bottom && r.bottom <= w.height;
}

// ---- Sampling ----------------------------------------------------------------------
template <typename P>
constexpr const char* kSamplingName = std::is_same_v<P, PF_Pixel8>    ? kPFSampling8Suite
                                      : std::is_same_v<P, PF_Pixel16> ? kPFSampling16Suite
                                                                      : kPFSamplingFloatSuite;

// Bilinear in 16.16: pixel centres lie on whole positions, so (x << 16, y << 16)
// is pixel (x, y) exactly, bit for bit; taps outside the world are transparent
// black and taps of weight zero are never read. Integer depths round to nearest.
template <typename P>
PF_Err sampleBilinear(const PF_SampPB* pb, PF_Fixed x, PF_Fixed y, P* dst) {
  if (pb == nullptr || dst == nullptr || !accessible(pb->src, kDepth<P>))
    return PF_Err_BAD_CALLBACK_PARAM;
  static constexpr P kTransparent{};
  const PF_EffectWorld& w = *pb->src;
  // The shift rounds down and the mask keeps the remainder, so the pair also holds for negative
  // positions. 0x28000 gives pixel 2 and fraction 32768 (2.5); -16384 gives pixel -1 and fraction
  // 49152, that is -1 + 0.75 = -0.25.
  const A_long ix = x >> 16;
  const A_long iy = y >> 16;
  const A_long fx = x & 0xFFFF;
  const A_long fy = y & 0xFFFF;
  // Returns a reference either into the world or to the static transparent pixel, so taps beyond
  // an edge need no special case in the blends below.
  auto tap = [&w](A_long px, A_long py) -> const P& {
    if (px < 0 || py < 0 || px >= w.width || py >= w.height) return kTransparent;
    return rowOf<P>(w, py)[px];
  };
  const P& p00 = tap(ix, iy);
  // A whole position copies the pixel unchanged, which keeps float values free of any blending
  // arithmetic.
  if (fx == 0 && fy == 0) {
    *dst = p00;
    return PF_Err_NONE;
  }
  // A neighbour is fetched only when its fraction is non-zero; otherwise the transparent pixel
  // stands in and is multiplied by zero.
  const P& p10 = fx != 0 ? tap(ix + 1, iy) : kTransparent;
  const P& p01 = fy != 0 ? tap(ix, iy + 1) : kTransparent;
  const P& p11 = fx != 0 && fy != 0 ? tap(ix + 1, iy + 1) : kTransparent;
  if constexpr (std::is_same_v<P, PF_PixelFloat>) {
    const float wx1 = static_cast<float>(fx) * (1.0f / 65536.0f);
    const float wy1 = static_cast<float>(fy) * (1.0f / 65536.0f);
    const float wx0 = 1.0f - wx1;
    const float wy0 = 1.0f - wy1;
    for (auto m : kChannels<P>) {
      dst->*m = (p00.*m * wx0 + p10.*m * wx1) * wy0 + (p01.*m * wx0 + p11.*m * wx1) * wy1;
    }
  } else {
    using C = typename PixelTraits<P>::Channel;
    // The weights of each axis add up to 65536, so the two-axis product carries a scale of 2^32.
    // Even an 8-bit channel at 255 would overflow 32 bits, hence the 64-bit type.
    const std::uint64_t wx1 = static_cast<std::uint64_t>(fx);
    const std::uint64_t wy1 = static_cast<std::uint64_t>(fy);
    const std::uint64_t wx0 = 65536 - wx1;
    const std::uint64_t wy0 = 65536 - wy1;
    for (auto m : kChannels<P>) {
      const std::uint64_t top = p00.*m * wx0 + p10.*m * wx1;
      const std::uint64_t bottom = p01.*m * wx0 + p11.*m * wx1;
      // Adding 2^31, half of the 2^32 scale, before the shift rounds to nearest with ties upward.
      // Values 10 and 13 sampled halfway across with fy 0 give 11.5 * 2^32, which becomes 12.
      dst->*m = static_cast<C>((top * wy0 + bottom * wy1 + (std::uint64_t{1} << 31)) >> 32);
    }
  }
  return PF_Err_NONE;
}

// One instance per pixel type fills the sampling tables below. The arrival is counted for each
// call that has a command, whether or not samples are logged, and a failure set by the hit
// replaces the result before any pixel is read.
template <typename P>
PF_Err PF_CALL subpixelSample(PF_ProgPtr ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params,
                              P* dst) {
  Command::Impl* c = commandOf(ref);
  if (c == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  Host::Impl& h = c->h;
  const Hit hit = h.arrive(Op::SubpixelSample);
  const PF_Err err = hit.fail ? hit.code : sampleBilinear(params, x, y, dst);
  // Sampling can run once per pixel, so the Call record is built only when sample logging is on.
  // Relaxed order is enough because the flag guards no other data.
  if (h.logSamples.load(std::memory_order_relaxed)) {
    Call call = c->call(Op::SubpixelSample);
    call.suite = kSamplingName<P>;
    call.version = kPFSamplingSuiteVersion1;
    call.depth = kDepth<P>;
    call.x = x;
    call.y = y;
    call.data = params != nullptr && params->src != nullptr ? params->src->data : nullptr;
    call.result = err;
    h.record(std::move(call));
  }
  return err;
}

// ---- Iteration ------------------------------------------------------------------------
template <typename P>
constexpr const char* kIterateName = std::is_same_v<P, PF_Pixel8>    ? kPFIterate8Suite
                                     : std::is_same_v<P, PF_Pixel16> ? kPFIterate16Suite
                                                                     : kPFIterateFloatSuite;

// Clips the area, splits its rows over the pool and calls fn once per pixel until one call fails.
// A null src is allowed and makes dst its own input; fn and dst are required. The requested
// rectangle is left in call for the caller to record.
template <typename P>
PF_Err iterateRows(Command::Impl& c, PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                   PF_IteratePixelFunc<P> fn, PF_EffectWorld* dst, Call& call) {
  if (fn == nullptr || !accessible(dst, kDepth<P>) ||
      (src != nullptr && !accessible(src, kDepth<P>))) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  PF_Rect r = area != nullptr ? *area : whole(*dst);
  // Logged before clipping, so the record shows what the effect asked for rather than what was
  // visited.
  call.rect = r;
  // Clipping to both worlds keeps every pixel pointer in range. An area of left -2, top 0, right
  // 10, bottom 5 with an 8 by 6 dst and a 6 by 4 src becomes 0, 0, 6, 4.
  r.left = std::max(r.left, 0);
  r.top = std::max(r.top, 0);
  r.right = std::min(r.right, dst->width);
  r.bottom = std::min(r.bottom, dst->height);
  if (src != nullptr) {
    r.right = std::min(r.right, src->width);
    r.bottom = std::min(r.bottom, src->height);
  }
  // An area that is empty after clipping is a success, and fn is not called.
  if (r.right <= r.left || r.bottom <= r.top) return PF_Err_NONE;

  // Shared by all chunks: holds the first error stored and doubles as the signal to stop.
  std::atomic<PF_Err> first{PF_Err_NONE};
  const bool copied = c.settings.inPixel == InPixel::Copied;
  // The pool hands out row ranges counted from zero, so r.top is added back inside. The lambda
  // captures locals by reference, so run must not return before every chunk has finished.
  c.h.pool.run(r.bottom - r.top, c.settings.threads, [&](std::int64_t b, std::int64_t e) {
    // Suite acquisition, sprintf and sqrt receive no effect_ref and look up their command with
    // currentCommand(), so it is set up inside each chunk, where the pixel function may call them.
    CurrentCommand current(&c);
    // Locals the pixel function cannot reach; what it might reach through the
    // captures would be loaded again after every call.
    const PF_IteratePixelFunc<P> pixel = fn;
    void* const context = refcon;
    const A_long left = r.left;
    const A_long right = r.right;
    const bool copyIn = copied;
    for (A_long y = r.top + static_cast<A_long>(b); y < r.top + static_cast<A_long>(e); ++y) {
      // Checked once per row: after an error elsewhere, a chunk still finishes the row it is on
      // before it stops.
      if (first.load(std::memory_order_relaxed) != PF_Err_NONE) return;
      P* out = rowOf<P>(*dst, y);
      P* in = src != nullptr ? rowOf<P>(*src, y) : nullptr;
      for (A_long x = left; x < right; ++x) {
        PF_Err err;
        if (in != nullptr) {
          err = pixel(context, x, y, in + x, out + x);
        } else if (copyIn) {
          // The pixel function gets a private copy as input, so writing its output cannot change
          // the input it is still reading. In the other branch both pointers name the same pixel.
          P value = out[x];
          err = pixel(context, x, y, &value, out + x);
        } else {
          err = pixel(context, x, y, out + x, out + x);
        }
        if (err != PF_Err_NONE) {
          // compare_exchange_strong overwrites its expected value when it fails, so it needs a
          // local. The exchange succeeds only while no error is stored, so a later error never
          // replaces the first.
          PF_Err none = PF_Err_NONE;
          first.compare_exchange_strong(none, err);
          return;
        }
      }
    }
  });
  return first.load();
}

// Logs the request, then lets iterateRows do the work and add the rectangle to the same record.
// The rectangle stays unset when the call fails on arrival or on its parameters.
template <typename P>
PF_Err PF_CALL iterate(PF_InData* in_data, A_long progress_base, A_long progress_final,
                       PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                       PF_IteratePixelFunc<P> pix_fn, PF_EffectWorld* dst) {
  Command::Impl* c = in_data != nullptr ? commandOf(in_data->effect_ref) : nullptr;
  if (c == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  Host::Impl& h = c->h;
  Call call = c->call(Op::Iterate);
  call.suite = kIterateName<P>;
  call.version = kPFIterateSuiteVersion1;
  call.depth = kDepth<P>;
  call.progressBase = progress_base;
  call.progressFinal = progress_final;
  call.nullRect = area == nullptr;
  call.data = dst != nullptr ? dst->data : nullptr;
  call.data2 = src != nullptr ? src->data : nullptr;
  std::function<void(const void*)> watch;
  {
    // The watch is copied under the lock and called after it is released, so a slow watch does not
    // hold up other threads, and one that locks h.mu itself does not deadlock.
    std::lock_guard lock(h.mu);
    watch = h.iterateWatch;
  }
  // Runs before the arrival check, so the watch sees refcon even for an iteration that is then
  // made to fail.
  if (watch) watch(refcon);
  const Hit hit = h.arrive(Op::Iterate);
  const PF_Err err = hit.fail ? hit.code : iterateRows<P>(*c, src, area, refcon, pix_fn, dst, call);
  call.result = err;
  h.record(std::move(call));
  return err;
}

// ---- World and parameter suites --------------------------------------------------------------
PF_Err PF_CALL getPixelFormat(const PF_EffectWorld* world, PF_PixelFormat* pixel_format) {
  Command::Impl* c = currentCommand();
  Call call;
  call.op = Op::GetPixelFormat;
  Hit hit;
  if (c != nullptr) {
    call = c->call(Op::GetPixelFormat);
    hit = c->h.arrive(Op::GetPixelFormat);
  }
  PF_Err err = hit.fail                                      ? hit.code
               : world == nullptr || pixel_format == nullptr ? PF_Err_BAD_CALLBACK_PARAM
                                                             : PF_Err_NONE;
  if (err == PF_Err_NONE) {
    std::optional<PF_PixelFormat> reported;
    if (c != nullptr) {
      // A configured reportedFormat overrides the real one in the answer. The logged depth still
      // comes from the world, so the record can show both.
      std::lock_guard lock(c->h.mu);
      reported = c->h.reportedFormat;
    }
    call.depth = depthOf(*world);
    call.data = world->data;
    *pixel_format = reported.value_or(pixelFormat(call.depth));
    call.format = *pixel_format;
  }
  call.result = err;
  if (c != nullptr) c->h.record(std::move(call));
  return err;
}

// Writes the UI state of one parameter back to the host's control list. The definition is copied
// into the log first, so rejected calls show it too.
PF_Err PF_CALL updateParamUI(PF_ProgPtr ref, PF_ParamIndex index, const PF_ParamDef* def) {
  Command::Impl* c = commandOf(ref);
  if (c == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  Host::Impl& h = c->h;
  Call call = c->call(Op::UpdateParamUI);
  call.index = index;
  if (def != nullptr) call.def = *def;
  const Hit hit = h.arrive(Op::UpdateParamUI);
  PF_Err err = hit.fail ? hit.code : def == nullptr ? PF_Err_BAD_CALLBACK_PARAM : PF_Err_NONE;
  if (err == PF_Err_NONE) {
    std::lock_guard lock(h.mu);
    // The sign is tested before the cast, since -1 as size_t would be a huge number. The bound is
    // read under the lock because it must match the element accessed next.
    if (index < 0 || static_cast<std::size_t>(index) >= h.controls.size()) {
      err = PF_Err_INVALID_INDEX;
    } else {
      // Only the control's UI state changes; its value stays the host's.
      PF_ParamDef& stored = h.controls[static_cast<std::size_t>(index)].def;
      stored.ui_flags = def->ui_flags;
      stored.flags = def->flags;
    }
  }
  call.result = err;
  h.record(std::move(call));
  return err;
}

// ---- Suite tables ----------------------------------------------------------------------------
const PF_WorldSuite2 kWorldSuite{nullptr, nullptr, &getPixelFormat};
const PF_ParamUtilsSuite2 kParamUtilsSuite = [] {
  PF_ParamUtilsSuite2 suite{};  // the slots the effect never calls stay null
  suite.PF_UpdateParamUI = &updateParamUI;
  return suite;
}();
const PF_Sampling8Suite1 kSampling8{nullptr, &subpixelSample<PF_Pixel8>, nullptr};
const PF_Sampling16Suite1 kSampling16{nullptr, &subpixelSample<PF_Pixel16>, nullptr};
const PF_SamplingFloatSuite1 kSamplingFloat{nullptr, &subpixelSample<PF_PixelFloat>, nullptr};
const PF_Iterate8Suite1 kIterate8{&iterate<PF_Pixel8>, nullptr, nullptr, nullptr, nullptr};
const PF_iterate16Suite1 kIterate16{&iterate<PF_Pixel16>, nullptr, nullptr};
const PF_iterateFloatSuite1 kIterateFloat{&iterate<PF_PixelFloat>, nullptr, nullptr};

// One row of the lookup table; suite is untyped because each table has its own struct, and the
// effect casts it back by name and version.
struct Served {
  const char* name;
  std::int32_t version;
  const void* suite;
};
// The rows point at constants with static storage, so a suite pointer stays valid after its
// release. Raise the count with each added row: more than 8 initialisers do not compile.
const std::array<Served, 8> kServed{{
    {kPFWorldSuite, kPFWorldSuiteVersion2, &kWorldSuite},
    {kPFParamUtilsSuite, kPFParamUtilsSuiteVersion2, &kParamUtilsSuite},
    {kPFSampling8Suite, kPFSamplingSuiteVersion1, &kSampling8},
    {kPFSampling16Suite, kPFSamplingSuiteVersion1, &kSampling16},
    {kPFSamplingFloatSuite, kPFSamplingSuiteVersion1, &kSamplingFloat},
    {kPFIterate8Suite, kPFIterateSuiteVersion1, &kIterate8},
    {kPFIterate16Suite, kPFIterateSuiteVersion1, &kIterate16},
    {kPFIterateFloatSuite, kPFIterateSuiteVersion1, &kIterateFloat},
}};

// Both name and version must match exactly; a newer or older version of a served suite yields
// null, as does a null name.
const void* served(const char* name, std::int32_t version) {
  if (name == nullptr) return nullptr;
  for (const Served& s : kServed) {
    if (s.version == version && std::strcmp(s.name, name) == 0) return s.suite;
  }
  return nullptr;
}

// Tests run in order: null out pointer, forced failure, withheld suite, then the table. Every
// branch with a non-null suite writes *suite, null unless served, so the effect never sees a stale
// pointer and the log can read it back.
SPErr PF_CALL acquireSuite(const char* name, std::int32_t version, const void** suite) {
  Command::Impl* c = currentCommand();
  if (c == nullptr) {
    if (suite != nullptr) *suite = nullptr;
    return kSPSuiteNotFound;
  }
  Host::Impl& h = c->h;
  Call call = c->call(Op::AcquireSuite);
  call.suite = name != nullptr ? name : "";
  call.version = version;
  const Hit hit = h.arrive(Op::AcquireSuite);
  SPErr err = PF_Err_NONE;
  if (suite == nullptr) {
    err = PF_Err_BAD_CALLBACK_PARAM;
  } else if (hit.fail) {
    *suite = nullptr;
    err = hit.code;
  } else if (auto rule = h.withheldSuite(name, version)) {
    *suite = nullptr;
    // Withholding has two forms: an error code, or success with a null pointer. The second reaches
    // effects that test the code but not the pointer.
    err = rule->how == Withhold::Error ? kSPSuiteNotFound : PF_Err_NONE;
  } else if (const void* s = served(name, version)) {
    *suite = s;
    std::lock_guard lock(h.mu);
    // The host and the command each keep a balance per name and version, changed together under
    // h.mu. Two acquires and one release leave 1, so zero means balanced.
    ++h.ledger.suites[{name, version}];
    ++c->ledger.suites[{name, version}];
  } else {
    *suite = nullptr;
    err = kSPSuiteNotFound;
  }
  if (suite != nullptr) call.data = *suite;
  call.result = err;
  h.record(std::move(call));
  return err;
}

SPErr PF_CALL releaseSuite(const char* name, std::int32_t version) {
  Command::Impl* c = currentCommand();
  if (c == nullptr) return kSPSuiteNotFound;
  Host::Impl& h = c->h;
  Call call = c->call(Op::ReleaseSuite);
  call.suite = name != nullptr ? name : "";
  call.version = version;
  const Hit hit = h.arrive(Op::ReleaseSuite);
  // A forced failure skips the block below, so the suite still counts as held.
  SPErr err = hit.fail ? hit.code : PF_Err_NONE;
  if (err == PF_Err_NONE) {
    std::lock_guard lock(h.mu);
    // Stray means a name or version the host does not serve. A null name also ends here, so the
    // map key below is never built from a null pointer.
    if (served(name, version) == nullptr) {
      ++h.ledger.strayReleases;
      ++c->ledger.strayReleases;
      err = kSPSuiteNotFound;
    } else {
      --h.ledger.suites[{name, version}];
      --c->ledger.suites[{name, version}];
    }
  }
  call.result = err;
  h.record(std::move(call));
  return err;
}

// ---- Utility callbacks
// ---------------------------------------------------------------------------
PF_Err copyRows(Command::Impl& c, PF_EffectWorld* src, PF_EffectWorld* dst, const PF_Rect* src_r,
                const PF_Rect* dst_r, Call& call) {
  if (src == nullptr || dst == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  const Depth d = depthOf(*src);
  call.depth = d;
  if (depthOf(*dst) != d || !accessible(src, d) || !accessible(dst, d))
    return PF_Err_BAD_CALLBACK_PARAM;
  // A null rectangle means the whole world, so two nulls work only for worlds of the same size: 4
  // by 4 into 8 by 8 is rejected.
  const PF_Rect sr = src_r != nullptr ? *src_r : whole(*src);
  const PF_Rect dr = dst_r != nullptr ? *dst_r : whole(*dst);
  call.rect = sr;
  call.rect2 = dr;
  if (!inside(sr, *src) || !inside(dr, *dst) || sr.right - sr.left != dr.right - dr.left ||
      sr.bottom - sr.top != dr.bottom - dr.top) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  const A_long rows = sr.bottom - sr.top;
  const std::size_t bpp = static_cast<std::size_t>(bytesPerPixel(d));
  const std::size_t bytes = static_cast<std::size_t>(sr.right - sr.left) * bpp;
  // Must come before the end pointers, which use rows - 1.
  if (rows == 0 || bytes == 0) return PF_Err_NONE;
  const auto* from = static_cast<const std::byte*>(src->data) +
                     static_cast<std::ptrdiff_t>(sr.top) * src->rowbytes +
                     static_cast<std::ptrdiff_t>(sr.left) * bpp;
  auto* to = static_cast<std::byte*>(dst->data) +
             static_cast<std::ptrdiff_t>(dr.top) * dst->rowbytes +
             static_cast<std::ptrdiff_t>(dr.left) * bpp;
  // One past the last byte copied, leaving out the last row's padding: 3 rows of 40 bytes at a
  // stride of 64 end at 2 * 64 + 40 = 168.
  const auto* fromEnd = from + static_cast<std::ptrdiff_t>(rows - 1) * src->rowbytes + bytes;
  const auto* toEnd = to + static_cast<std::ptrdiff_t>(rows - 1) * dst->rowbytes + bytes;
  // This compares whole address spans, so side-by-side rectangles in one buffer also take this
  // path. It stays on the calling thread because the row order matters.
  if (from < toEnd && to < fromEnd) {
    // Overlapping regions of one buffer: rows in the order that reads each before it is
    // overwritten.
    for (A_long i = 0; i < rows; ++i) {
      // When the target lies later in memory, rows go from last to first: 3 rows moved down by one
      // are copied as 2, 1, 0. memmove covers a sideways shift, where a row overlaps itself.
      const A_long y = to > from ? rows - 1 - i : i;
      std::memmove(to + static_cast<std::ptrdiff_t>(y) * dst->rowbytes,
                   from + static_cast<std::ptrdiff_t>(y) * src->rowbytes, bytes);
    }
    return PF_Err_NONE;
  }
  // The spans are disjoint here, so rows can be copied in any order, by several threads, with
  // memcpy.
  forRows(c, rows, bytes * static_cast<std::size_t>(rows), [&](A_long b, A_long e) {
    for (A_long y = b; y < e; ++y) {
      std::memcpy(to + static_cast<std::ptrdiff_t>(y) * dst->rowbytes,
                  from + static_cast<std::ptrdiff_t>(y) * src->rowbytes, bytes);
    }
  });
  return PF_Err_NONE;
}

PF_Err PF_CALL copyWorld(PF_ProgPtr ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_r,
                         PF_Rect* dst_r) {
  Command::Impl* c = commandOf(ref);
  if (c == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  Host::Impl& h = c->h;
  Call call = c->call(Op::Copy);
  call.nullRect = src_r == nullptr;
  call.nullRect2 = dst_r == nullptr;
  call.data = src != nullptr ? src->data : nullptr;
  call.data2 = dst != nullptr ? dst->data : nullptr;
  const Hit hit = h.arrive(Op::Copy);
  const PF_Err err = hit.fail ? hit.code : copyRows(*c, src, dst, src_r, dst_r, call);
  call.result = err;
  h.record(std::move(call));
  return err;
}

// Unlike iterateRows, a rectangle that leaves the world is rejected, not clipped.
PF_Err fillRows(Command::Impl& c, const PF_Pixel* color, const PF_Rect* rect, PF_EffectWorld* world,
                Call& call) {
  if (world == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  const Depth d = depthOf(*world);
  call.depth = d;
  if (!accessible(world, d)) return PF_Err_BAD_CALLBACK_PARAM;
  const PF_Rect r = rect != nullptr ? *rect : whole(*world);
  call.rect = r;
  if (!inside(r, *world)) return PF_Err_BAD_CALLBACK_PARAM;
  const A_long rows = r.bottom - r.top;
  const std::size_t bytes = static_cast<std::size_t>(r.right - r.left) * bytesPerPixel(d) * rows;
  // The lambda's argument serves only to carry the pixel type for depth d. The 8-bit colour is
  // converted once, outside the row loop; a null colour fills with zeroed pixels.
  withPixelType(d, [&](auto zero) {
    using P = decltype(zero);
    const P value = color != nullptr ? convertPixel<P>(*color) : P{};
    forRows(c, rows, bytes, [&](A_long b, A_long e) {
      for (A_long y = r.top + b; y < r.top + e; ++y) {
        P* row = rowOf<P>(*world, y);
        std::fill(row + r.left, row + r.right, value);
      }
    });
  });
  return PF_Err_NONE;
}

PF_Err PF_CALL fillWorld(PF_ProgPtr ref, const PF_Pixel* color, const PF_Rect* dst_rect,
                         PF_EffectWorld* world) {
  Command::Impl* c = commandOf(ref);
  if (c == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  Host::Impl& h = c->h;
  Call call = c->call(Op::Fill);
  call.nullRect = dst_rect == nullptr;
  // Lets the log tell a null colour from an explicit colour of all zeros, which fill the same way.
  call.hasColor = color != nullptr;
  if (color != nullptr) call.color = *color;
  call.data = world != nullptr ? world->data : nullptr;
  const Hit hit = h.arrive(Op::Fill);
  const PF_Err err = hit.fail ? hit.code : fillRows(*c, color, dst_rect, world, call);
  call.result = err;
  h.record(std::move(call));
  return err;
}

// True when a %s argument starts inside `field` and finds no terminator there:
// formatting it would read past the field. Walks the conversions only to keep
// the arguments in step.
bool readsPastField(const char* field, std::size_t size, const char* format, va_list args) {
  // Works on a copy, so the caller's list is not advanced by the walk.
  va_list a;
  va_copy(a, args);
  bool past = false;
  for (const char* f = format; *f != '\0' && !past; ++f) {
    if (*f != '%') continue;
    // A doubled percent sign takes no argument, so reading one here would shift all that follow.
    if (*++f == '%') continue;
    while (*f != '\0' && std::strchr("-+ #0", *f) != nullptr) ++f;
    // Used for both width and precision. A star takes an int of its own: "%-8.*f" reads an int for
    // the precision and then a double.
    const auto skipCount = [&] {
      if (*f == '*') {
        (void)va_arg(a, int);
        ++f;
      }
      while (*f >= '0' && *f <= '9') ++f;
    };
    skipCount();
    if (*f == '.') {
      ++f;
      skipCount();
    }
    int longs = 0;  // l, ll, j, z, t: a 64-bit argument here
    bool longDouble = false;
    // The test for the terminator is needed because strchr also finds '\0' in its set. An h leaves
    // longs at zero, since short arguments are promoted to int.
    for (; *f != '\0' && std::strchr("hljztL", *f) != nullptr; ++f) {
      if (*f == 'L') longDouble = true;
      if (*f != 'h' && *f != 'L') ++longs;
    }
    // A format that ends inside a conversion, such as "50%", has to leave the loop here; the
    // loop's own ++f would step past the terminator.
    if (*f == '\0') break;
    switch (*f) {
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X':
      case 'c':
        if (longs > 0) {
          (void)va_arg(a, long long);
        } else {
          (void)va_arg(a, int);
        }
        break;
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        if (longDouble) {
          (void)va_arg(a, long double);
        } else {
          (void)va_arg(a, double);
        }
        break;
      case 's': {
        const char* p = va_arg(a, const char*);
        // Strings that start outside the field are not examined. For one starting at byte 250 of
        // 256, the remaining 6 bytes are searched for a terminator.
        if (p != nullptr && p >= field && p < field + size) {
          past = std::memchr(p, '\0', static_cast<std::size_t>(field + size - p)) == nullptr;
        }
        break;
      }
      default:  // p, n
        (void)va_arg(a, void*);
        break;
    }
  }
  va_end(a);
  return past;
}

// The host's own formatting routine: unbounded like sprintf, except that text
// aimed at the current command's return_msg is cut at its 256 bytes (the call
// is then logged with PF_Err_BAD_CALLBACK_PARAM). It refuses, writing nothing,
// to read an argument past the end of return_msg.
int PF_CALL ansiSprintf(A_char* buffer, const A_char* format, ...) {
  Command::Impl* c = currentCommand();
  Call call;
  call.op = Op::Sprintf;
  Hit hit;
  if (c != nullptr) {
    call = c->call(Op::Sprintf);
    hit = c->h.arrive(Op::Sprintf);
  }
  int n = -1;
  bool refused = hit.fail || buffer == nullptr || format == nullptr;
  // This check has its own va_start and va_end, so the formatting below begins again at the first
  // argument. Without a command there is no return_msg to protect.
  if (!refused && c != nullptr) {
    va_list args;
    va_start(args, format);
    refused = readsPastField(c->out.return_msg, sizeof(c->out.return_msg), format, args);
    va_end(args);
  }
  if (refused) {
    call.result = hit.fail ? hit.code : PF_Err_BAD_CALLBACK_PARAM;
  } else {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // The first pass writes nothing and just measures. It uses up args, which is why the second
    // pass reads from the copy.
    n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // One more than the text for its terminator. If measuring fails, there is room for the
    // terminator alone.
    std::size_t room = n >= 0 ? static_cast<std::size_t>(n) + 1 : 1;
    if (c != nullptr) {
      A_char* msg = c->out.return_msg;
      if (buffer >= msg && buffer < msg + sizeof(c->out.return_msg)) {
        // Counted from buffer, which may point into the middle of return_msg: at offset 200, 56
        // bytes are left, so a 100-character text is cut to 55 and a terminator.
        const auto left = static_cast<std::size_t>(msg + sizeof(c->out.return_msg) - buffer);
        if (room > left) {
          room = left;
          call.result = PF_Err_BAD_CALLBACK_PARAM;
        }
      }
    }
    std::vsnprintf(buffer, room, format, again);
    va_end(again);
    call.text = buffer;
    // The full measured length is logged and returned even when the text was cut.
    call.number = n;
  }
  if (c != nullptr) c->h.record(std::move(call));
  return n;
}

// Without a command this is a plain square root, with no log entry.
A_FpLong PF_CALL ansiSqrt(A_FpLong v) {
  Command::Impl* c = currentCommand();
  if (c == nullptr) return std::sqrt(v);
  const Hit hit = c->h.arrive(Op::Sqrt);
  Call call = c->call(Op::Sqrt);
  call.number = v;
  call.result = hit.fail ? hit.code : PF_Err_NONE;
  c->h.record(std::move(call));
  // The signature has no room for an error code, so a forced failure reaches the effect as NaN,
  // and the code goes to the log.
  return hit.fail ? std::numeric_limits<double>::quiet_NaN() : std::sqrt(v);
}

PF_UtilCallbacks makeUtilCallbacks() {
  // Value-initialised, so every callback not assigned below is null.
  PF_UtilCallbacks u{};
  u.copy = &copyWorld;
  u.fill = &fillWorld;
  u.ansi.sprintf = &ansiSprintf;
  u.ansi.sqrt = &ansiSqrt;
  return u;
}

// Only acquire and release are provided; the other five slots are null.
const SPBasicSuite kBasicSuite{&acquireSuite, &releaseSuite, nullptr, nullptr,
                               nullptr,       nullptr,       nullptr};
const PF_UtilCallbacks kUtilCallbacks = makeUtilCallbacks();

}  // namespace

// Both accessors return references to objects that live as long as the program, so pointers to
// them can be kept across commands.
const SPBasicSuite& basicSuite() { return kBasicSuite; }
const PF_UtilCallbacks& utilCallbacks() { return kUtilCallbacks; }

}  // namespace standin

// The iterate suites: the pixel function over an area on the command's share
// of the pool, `in` aliased or copied as the settings say.
#include <algorithm>
#include <atomic>
#include <functional>
#include <type_traits>

#include "standin/host_impl.h"

namespace standin {
namespace {

// Checks the worlds, clips the area, then hands the rows to the pool. A null src is allowed and
// means that the pixel function works on dst in place.
template <typename P>
PF_Err iterateRows(Command::Impl& c, PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                   PF_IteratePixelFunc<P> fn, PF_EffectWorld* dst, Call& call) {
  if (fn == nullptr || !accessible(dst, kDepth<P>) ||
      (src != nullptr && !accessible(src, kDepth<P>))) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  PF_Rect r = area != nullptr ? *area : whole(*dst);
  // Recorded before the clipping below, so the call shows the area that was asked for and not the
  // one that was processed.
  call.rect = r;
  // Clips to dst and, if there is one, to src. An area of {-5, 0, 200, 50} on a 100x80 dst with a
  // 60x40 src becomes {0, 0, 60, 40}.
  r.left = std::max(r.left, 0);
  r.top = std::max(r.top, 0);
  r.right = std::min(r.right, dst->width);
  r.bottom = std::min(r.bottom, dst->height);
  if (src != nullptr) {
    r.right = std::min(r.right, src->width);
    r.bottom = std::min(r.bottom, src->height);
  }
  // Nothing is left after clipping: that is a success, and the pixel function is not called.
  if (r.right <= r.left || r.bottom <= r.top) return PF_Err_NONE;

  std::atomic<PF_Err> first{PF_Err_NONE};
  const bool copied = c.settings.inPixel == InPixel::Copied;
  c.h.pool.run(r.bottom - r.top, c.settings.threads, [&](std::int64_t b, std::int64_t e) {
    // Set up inside the chunk because a chunk may run on a worker thread and not on the thread
    // that made the call.
    CurrentCommand current(&c);
    // Locals the pixel function cannot reach; what it might reach through the
    // captures would be loaded again after every call.
    const PF_IteratePixelFunc<P> pixel = fn;
    void* const context = refcon;
    const A_long left = r.left;
    const A_long right = r.right;
    const bool copyIn = copied;
    // b and e count from the top of the area: with r.top at 10, the chunk [4, 8) covers rows 14 to
    // 17.
    for (A_long y = r.top + static_cast<A_long>(b); y < r.top + static_cast<A_long>(e); ++y) {
      // An error on one thread stops the others at their next row, not in the middle of one.
      if (first.load(std::memory_order_relaxed) != PF_Err_NONE) return;
      P* out = rowOf<P>(*dst, y);
      P* in = src != nullptr ? rowOf<P>(*src, y) : nullptr;
      for (A_long x = left; x < right; ++x) {
        PF_Err err;
        if (in != nullptr) {
          err = pixel(context, x, y, in + x, out + x);
        } else if (copyIn) {
          // The function gets its own copy as input, so writing to out does not change what it
          // reads. In the branch below both pointers are the same pixel.
          P value = out[x];
          err = pixel(context, x, y, &value, out + x);
        } else {
          err = pixel(context, x, y, out + x, out + x);
        }
        if (err != PF_Err_NONE) {
          PF_Err none = PF_Err_NONE;
          // Stores only while no error is held. When several threads fail, the one that gets here
          // first wins, which need not be the topmost row.
          first.compare_exchange_strong(none, err);
          return;
        }
      }
    }
  });
  // run has returned, so every chunk is done and this value is final.
  return first.load();
}

template <typename P>
PF_Err PF_CALL iterate(PF_InData* in_data, A_long progress_base, A_long progress_final,
                       PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                       PF_IteratePixelFunc<P> pix_fn, PF_EffectWorld* dst) {
  Command::Impl* c = in_data != nullptr ? commandOf(in_data->effect_ref) : nullptr;
  return serve(
      Op::Iterate, c,
      [&](Call& call) {
        noteSuite<typename DepthSuites<P>::Iterate, P>(call);
        call.progressBase = progress_base;
        call.progressFinal = progress_final;
        call.nullRect = area == nullptr;
        call.data = dst != nullptr ? dst->data : nullptr;
        call.data2 = src != nullptr ? src->data : nullptr;
        // The watcher sees every call as it arrives, faulted or not.
        std::function<void(const void*)> watch;
        {
          // The watcher is copied under the lock and called after its release, so it does not run
          // with the host locked.
          std::lock_guard lock(c->h.mu);
          watch = c->h.iterateWatch;
        }
        if (watch) watch(refcon);
      },
      [&](Call& call, const Hit&) {
        return iterateRows<P>(*c, src, area, refcon, pix_fn, dst, call);
      });
}

}  // namespace

template <typename P>
const typename DepthSuites<P>::Iterate& iterateSuite() {
  static const auto kTable = [] {
    typename DepthSuites<P>::Iterate t{};  // the other routines stay null
    t.iterate = &iterate<P>;
    return t;
  }();
  return kTable;
}
// The template is defined in this file alone, so other files link against these three
// instantiations. A further depth needs its own line.
template const PF_Iterate8Suite1& iterateSuite<PF_Pixel8>();
template const PF_iterate16Suite1& iterateSuite<PF_Pixel16>();
template const PF_iterateFloatSuite1& iterateSuite<PF_PixelFloat>();

}  // namespace standin

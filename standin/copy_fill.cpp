// The utility callbacks copy and fill, checked against the worlds first and
// run on the command's share of the pool when the area is large.
#include <algorithm>
#include <cstring>

#include "standin/host_impl.h"

namespace standin {
namespace {

// Right and bottom are exclusive, so they may equal the width and height. Empty rectangles pass,
// inverted ones do not.
bool inside(const PF_Rect& r, const PF_EffectWorld& w) {
  return 0 <= r.left && r.left <= r.right && r.right <= w.width && 0 <= r.top &&
         r.top <= r.bottom && r.bottom <= w.height;
}

// Checks first and touches pixels last. The depth and rectangles go into the call as soon as they
// are known, so a refused copy still shows them in the log.
PF_Err copyRows(Command::Impl& c, PF_EffectWorld* src, PF_EffectWorld* dst, const PF_Rect* src_r,
                const PF_Rect* dst_r, Call& call) {
  if (src == nullptr || dst == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  const Depth d = depthOf(*src);
  call.depth = d;
  if (depthOf(*dst) != d || !accessible(src, d) || !accessible(dst, d))
    return PF_Err_BAD_CALLBACK_PARAM;
  const PF_Rect sr = src_r != nullptr ? *src_r : whole(*src);
  const PF_Rect dr = dst_r != nullptr ? *dst_r : whole(*dst);
  call.rect = sr;
  call.rect2 = dr;
  // Nothing is clipped or scaled: both rectangles must lie within their worlds and have the same
  // size.
  if (!inside(sr, *src) || !inside(dr, *dst) || sr.right - sr.left != dr.right - dr.left ||
      sr.bottom - sr.top != dr.bottom - dr.top) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  const A_long rows = sr.bottom - sr.top;
  const std::size_t bpp = static_cast<std::size_t>(bytesPerPixel(d));
  const std::size_t bytes = static_cast<std::size_t>(sr.right - sr.left) * bpp;
  // Leaves before the address arithmetic below, where zero rows would make rows - 1 negative.
  if (rows == 0 || bytes == 0) return PF_Err_NONE;
  const auto* from = static_cast<const std::byte*>(src->data) +
                     static_cast<std::ptrdiff_t>(sr.top) * src->rowbytes +
                     static_cast<std::ptrdiff_t>(sr.left) * bpp;
  auto* to = static_cast<std::byte*>(dst->data) +
             static_cast<std::ptrdiff_t>(dr.top) * dst->rowbytes +
             static_cast<std::ptrdiff_t>(dr.left) * bpp;
  // One past the last byte copied: the final row counts only its pixels, not the padding after
  // them.
  const auto* fromEnd = from + static_cast<std::ptrdiff_t>(rows - 1) * src->rowbytes + bytes;
  const auto* toEnd = to + static_cast<std::ptrdiff_t>(rows - 1) * dst->rowbytes + bytes;
  // Compares whole byte spans, so side-by-side areas of one buffer also count as overlapping. With
  // 400-byte rows, 10 rows of 100 bytes from offset 0 to offset 200 span 0 to 3700 and 200 to
  // 3900, and take this single-threaded path.
  if (from < toEnd && to < fromEnd) {
    // Overlapping regions of one buffer: rows in the order that reads each before it is
    // overwritten.
    for (A_long i = 0; i < rows; ++i) {
      // Moving three rows down by one copies rows 2, 1, 0; moving them up copies 0, 1, 2. Overlap
      // within a row is left to memmove.
      const A_long y = to > from ? rows - 1 - i : i;
      std::memmove(to + static_cast<std::ptrdiff_t>(y) * dst->rowbytes,
                   from + static_cast<std::ptrdiff_t>(y) * src->rowbytes, bytes);
    }
    return PF_Err_NONE;
  }
  // The spans are disjoint here, so row ranges can run in any order on several threads. The byte
  // total tells forRows how large the job is.
  forRows(c, rows, bytes * static_cast<std::size_t>(rows), [&](A_long b, A_long e) {
    for (A_long y = b; y < e; ++y) {
      std::memcpy(to + static_cast<std::ptrdiff_t>(y) * dst->rowbytes,
                  from + static_cast<std::ptrdiff_t>(y) * src->rowbytes, bytes);
    }
  });
  return PF_Err_NONE;
}

}  // namespace

PF_Err PF_CALL copyWorld(PF_ProgPtr ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_r,
                         PF_Rect* dst_r) {
  Command::Impl* c = commandOf(ref);
  return serve(
      Op::Copy, c,
      [&](Call& call) {
        // These fields are filled before the arguments are checked, hence the null tests on both
        // worlds.
        call.nullRect = src_r == nullptr;
        call.nullRect2 = dst_r == nullptr;
        call.data = src != nullptr ? src->data : nullptr;
        call.data2 = dst != nullptr ? dst->data : nullptr;
      },
      [&](Call& call, const Hit&) { return copyRows(*c, src, dst, src_r, dst_r, call); });
}

namespace {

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
  // Picks the pixel type for the world's depth, so the loop below is compiled once per type and
  // the colour is converted once, not per pixel.
  withPixelType(d, [&](auto zero) {
    using P = decltype(zero);
    // A null colour fills with a value-initialised pixel, all channels zero.
    const P value = color != nullptr ? convertPixel<P>(*color) : P{};
    forRows(c, rows, bytes, [&](A_long b, A_long e) {
      // b and e count from the top of the rectangle: with r.top at 10, the range 2 to 4 fills rows
      // 12 and 13.
      for (A_long y = r.top + b; y < r.top + e; ++y) {
        P* row = rowOf<P>(*world, y);
        std::fill(row + r.left, row + r.right, value);
      }
    });
  });
  return PF_Err_NONE;
}

}  // namespace

PF_Err PF_CALL fillWorld(PF_ProgPtr ref, const PF_Pixel* color, const PF_Rect* dst_rect,
                         PF_EffectWorld* world) {
  Command::Impl* c = commandOf(ref);
  return serve(
      Op::Fill, c,
      [&](Call& call) {
        call.nullRect = dst_rect == nullptr;
        call.hasColor = color != nullptr;
        if (color != nullptr) call.color = *color;
        call.data = world != nullptr ? world->data : nullptr;
      },
      [&](Call& call, const Hit&) { return fillRows(*c, color, dst_rect, world, call); });
}

}  // namespace standin

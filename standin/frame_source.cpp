/*
 * Supplies a layer's pixels for a requested time, scale and depth, writing them into a destination
 * whose origin says which part of the layer it covers. One source holds a finished image and
 * copies from versions of it that it converts on demand and keeps; the other computes each pixel
 * through a function. Both first check that the destination lies within the downsampled layer.
 * Sizes are scaled down and coordinates scaled back up by a matching pair of functions, so sampled
 * positions stay inside the full image.
 */
#include "standin/frame_source.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace standin {
namespace {

// Compares the two terms, so 2/2 counts as full size as well as 1/1.
bool unit(PF_RationalScale s) { return s.num > 0 && static_cast<A_u_long>(s.num) == s.den; }

void checkInside(const World& dst, A_long layerWidth, A_long layerHeight, Depth depth) {
  const PF_EffectWorld& r = dst.pf();
  if (dst.depth() != depth || r.origin_x < 0 || r.origin_y < 0 ||
      r.origin_x + r.width > layerWidth || r.origin_y + r.height > layerHeight) {
    throw std::logic_error(
        "standin::FrameSource: destination outside the layer or of another depth");
  }
}

}  // namespace

// Rounds up, so a partly covered last pixel is kept: 1921 at 1/2 gives (1921 + 1) / 2 = 961. A
// scale without positive terms leaves the length alone. The product is 64-bit to avoid overflow.
A_long downsampledLength(A_long full, PF_RationalScale ds) {
  if (ds.num <= 0 || ds.den == 0) return full;
  const std::int64_t n = static_cast<std::int64_t>(full) * ds.num;
  return static_cast<A_long>((n + ds.den - 1) / ds.den);
}

// Rounds down, which keeps the result within the layer: for a length of 1921 at 1/2 the last
// pixel, 960, maps to 1920.
A_long fullResolutionCoord(A_long x, PF_RationalScale ds) {
  if (ds.num <= 0 || ds.den == 0) return x;
  return static_cast<A_long>(static_cast<std::int64_t>(x) * ds.den / ds.num);
}

StillSource::StillSource(World image) : image_(std::move(image)) {}

const World& StillSource::version(const FrameRequest& req) const {
  if (req.depth == image_.depth() && unit(req.downsampleX) && unit(req.downsampleY)) return image_;
  // Held while a version is built, so a second thread asking for the same one waits instead of
  // building it again.
  std::lock_guard lock(mu_);
  auto key = std::make_tuple(req.depth, req.downsampleX.num, req.downsampleX.den,
                             req.downsampleY.num, req.downsampleY.den);
  // The slot is filled only after the conversion is complete; if that throws, it stays empty and
  // the next request tries again. Worlds are held by pointer, so returned references survive new
  // entries in the map.
  auto& slot = versions_[key];
  if (!slot) {
    const A_long w = downsampledLength(image_.width(), req.downsampleX);
    const A_long h = downsampledLength(image_.height(), req.downsampleY);
    auto v = std::make_unique<World>(req.depth, w, h, 0, Init::Keep);
    withPixelType(image_.depth(), [&](auto from) {
      withPixelType(req.depth, [&](auto to) {
        using F = decltype(from);
        using T = decltype(to);
        for (A_long y = 0; y < h; ++y) {
          const F* src = image_.row<F>(fullResolutionCoord(y, req.downsampleY));
          T* out = v->row<T>(y);
          for (A_long x = 0; x < w; ++x) {
            out[x] = convertPixel<T>(src[fullResolutionCoord(x, req.downsampleX)]);
          }
        }
      });
    });
    slot = std::move(v);
  }
  return *slot;
}

void StillSource::draw(const FrameRequest& req, World& dst) const {
  const World& v = version(req);
  checkInside(dst, v.width(), v.height(), req.depth);
  const std::size_t bpp = static_cast<std::size_t>(bytesPerPixel(req.depth));
  const std::size_t bytes = bpp * static_cast<std::size_t>(dst.width());
  if (bytes == 0 || dst.height() == 0) return;
  const PF_EffectWorld& r = dst.pf();
  const auto copyRows = [&](std::int64_t begin, std::int64_t end) {
    for (auto y = static_cast<A_long>(begin); y < static_cast<A_long>(end); ++y) {
      // A destination with origin (16, 8) takes its first pixel from column 16, row 8 of the
      // version.
      const auto* from = static_cast<const std::byte*>(v.data()) +
                         static_cast<std::ptrdiff_t>(y + r.origin_y) * v.rowbytes() +
                         static_cast<std::ptrdiff_t>(r.origin_x) * bpp;
      std::memcpy(static_cast<std::byte*>(r.data) + static_cast<std::ptrdiff_t>(y) * r.rowbytes,
                  from, bytes);
    }
  };
  // Below a mebibyte, as for the host's own copies, waking threads costs more than it saves.
  constexpr std::size_t kParallelBytes = std::size_t{1} << 20;
  if (req.pool != nullptr && bytes * static_cast<std::size_t>(dst.height()) >= kParallelBytes) {
    req.pool->run(dst.height(), req.threads, copyRows);
  } else {
    copyRows(0, dst.height());
  }
}

PaintedSource::PaintedSource(A_long width, A_long height, Paint paint)
    : width_(width), height_(height), paint_(std::move(paint)) {}

void PaintedSource::draw(const FrameRequest& req, World& dst) const {
  checkInside(dst, downsampledLength(width_, req.downsampleX),
              downsampledLength(height_, req.downsampleY), req.depth);
  const A_long ox = dst.pf().origin_x;
  const A_long oy = dst.pf().origin_y;
  // The function receives full-resolution coordinates: x = 5 with an origin of 10 at 1/2 becomes
  // 15, then 30.
  dst.paint([&](A_long x, A_long y) {
    return paint_(req.time, fullResolutionCoord(x + ox, req.downsampleX),
                  fullResolutionCoord(y + oy, req.downsampleY));
  });
}

}  // namespace standin

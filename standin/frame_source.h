// Where the stand-in host gets the input layer's pixels: any frame, at any
// depth, at the render's downsampled resolution.
//
// A downsampled layer is ceil(width * num / den) by ceil(height * num / den)
// pixels; its pixel (x, y) is the full-resolution pixel
// (floor(x * den / num), floor(y * den / num)), point sampled.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "host/effect_api.h"
#include "standin/thread_pool.h"
#include "standin/world.h"

namespace standin {

struct FrameRequest {
  A_long time = 0;  // in timeScale units
  A_long timeStep = 1;
  A_u_long timeScale = 30;
  PF_RationalScale downsampleX{1, 1};
  PF_RationalScale downsampleY{1, 1};
  Depth depth = Depth::U8;
  // A source may spread its rows over this pool, on up to `threads` of its
  // threads (0 = all of them); null = on the calling thread only.
  ThreadPool* pool = nullptr;
  int threads = 0;
};

// Length of a full-resolution extent at a downsample factor, rounded up.
A_long downsampledLength(A_long full, PF_RationalScale ds);
// The full-resolution coordinate a downsampled pixel is taken from.
A_long fullResolutionCoord(A_long x, PF_RationalScale ds);

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Full-resolution size of the layer.
  virtual A_long width() const = 0;
  virtual A_long height() const = 0;
  // Fills every pixel of `dst` (of req.depth) with the layer at req: buffer
  // pixel (x, y) is downsampled layer pixel (x + origin_x, y + origin_y), and
  // dst lies inside the downsampled layer. Called from many threads at once.
  virtual void draw(const FrameRequest& req, World& dst) const = 0;
};

// The same picture at every time. Converted and downsampled copies are made
// once per depth and factor, then shared.
class StillSource final : public FrameSource {
 public:
  explicit StillSource(World image);
  A_long width() const override { return image_.width(); }
  A_long height() const override { return image_.height(); }
  void draw(const FrameRequest& req, World& dst) const override;

 private:
  const World& version(const FrameRequest& req) const;
  World image_;
  mutable std::mutex mu_;
  mutable std::map<std::tuple<Depth, A_long, A_u_long, A_long, A_u_long>, std::unique_ptr<World>>
      versions_;
};

// A layer painted per pixel: paint(time, x, y) at full-resolution coordinates,
// converted to the requested depth. Meant for small test layers that change
// over time.
class PaintedSource final : public FrameSource {
 public:
  using Paint = std::function<PF_PixelFloat(A_long time, A_long x, A_long y)>;
  PaintedSource(A_long width, A_long height, Paint paint);
  A_long width() const override { return width_; }
  A_long height() const override { return height_; }
  void draw(const FrameRequest& req, World& dst) const override;

 private:
  A_long width_;
  A_long height_;
  Paint paint_;
};

}  // namespace standin

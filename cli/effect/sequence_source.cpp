/*
 * Serves a render's prepared frames by copying the requested window out of the frame that the
 * request's time selects, while hold swaps the set of frames under the same mutex.
 */
#include "cli/effect/sequence_source.h"

#include <cstring>
#include <stdexcept>

namespace cli {

SequenceSource::SequenceSource(A_long width, A_long height, bool still)
    : width_(width), height_(height), still_(still) {}

void SequenceSource::hold(Frames frames) {
  std::lock_guard lock(mu_);
  frames_ = std::move(frames);
}

void SequenceSource::draw(const standin::FrameRequest& req, standin::World& dst) const {
  std::shared_ptr<const standin::World> frame;
  {
    // The lock covers only the lookup; the shared pointer keeps the frame alive during the copy
    // even if hold replaces the map.
    std::lock_guard lock(mu_);
    if (still_) {
      if (!frames_.empty()) frame = frames_.begin()->second;
    } else {
      const long step = req.timeStep > 0 ? req.timeStep : 1;
      const long t = req.time;
      // Division rounded down, so times before zero do not fall on frame 0: with a step of 10,
      // time -1 gives -1 and time 25 gives 2.
      const long number = t >= 0 ? t / step : -((-t + step - 1) / step);
      const auto it = frames_.find(number);
      if (it != frames_.end()) frame = it->second;
    }
  }
  if (!frame) {
    dst.fill(standin::Init::Zero);
    return;
  }
  const PF_EffectWorld& r = dst.pf();
  if (frame->depth() != req.depth || r.origin_x < 0 || r.origin_y < 0 ||
      r.origin_x + r.width > frame->width() || r.origin_y + r.height > frame->height()) {
    throw std::logic_error("cli::SequenceSource: request outside the prepared frame");
  }
  const std::size_t bpp = std::size_t(standin::bytesPerPixel(req.depth));
  const std::size_t bytes = bpp * std::size_t(r.width);
  for (A_long y = 0; y < r.height && bytes != 0; ++y) {
    const auto* from = static_cast<const std::byte*>(frame->data()) +
                       std::ptrdiff_t(y + r.origin_y) * frame->rowbytes() +
                       std::ptrdiff_t(r.origin_x) * bpp;
    std::memcpy(static_cast<std::byte*>(r.data) + std::ptrdiff_t(y) * r.rowbytes, from, bytes);
  }
}

}  // namespace cli

// The layer of a render: the frames of an image sequence (or one still),
// already at the render's depth and downsample factor, served to the host by
// time. Times past the frames held give a transparent layer, as the host
// shows a layer outside its duration.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "standin/frame_source.h"

namespace cli {

class SequenceSource final : public standin::FrameSource {
 public:
  // Full-resolution size of the layer. A still serves its one frame at every time.
  SequenceSource(A_long width, A_long height, bool still);
  A_long width() const override { return width_; }
  A_long height() const override { return height_; }
  void draw(const standin::FrameRequest& req, standin::World& dst) const override;

  using Frames = std::map<long, std::shared_ptr<const standin::World>>;
  // The frames the next render may read, keyed by frame number (= time / time step).
  void hold(Frames frames);

 private:
  A_long width_;
  A_long height_;
  bool still_;
  mutable std::mutex mu_;
  Frames frames_;
};

}  // namespace cli

// What a render will do, worked out and checked before any pixel is read:
// the frames, the host's conditions, and every file the frames read.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/frames.h"
#include "cli/image_io.h"
#include "cli/pixels.h"
#include "cli/render.h"
#include "host/effect_api.h"
#include "standin/world.h"

namespace cli {

// What the command line asks for, checked before any file is touched.
struct Plan {
  FramePattern in;
  FramePattern out;
  FrameList frames;
  View view = View::Result;
  int threads = 0;
  PF_RationalScale ds{1, 1};
  PF_RationalScale aspect{1, 1};
  std::optional<standin::Depth> depth;
  bool several() const { return in.isSequence() || out.isSequence(); }
  // The key of a frame's picture in the layer: a still is frame 0 at every time.
  long layerFrame(long f) const { return in.isSequence() ? f : 0; }
};

// Throws a usage Failure for anything the command line gets wrong.
Plan planOf(const RenderRequest& request);

// The layer's frames: every one a render reads is looked at up front, so a
// missing or broken frame stops the run before anything is written.
struct Layer {
  ImageInfo info;
  std::vector<std::string> paths;  // of every file read
  std::set<long> frames;           // keys of the pictures on disk
  std::set<long> absent;           // read by Frame Offset, not on disk

  // Adds a frame the render reads; throws an input Failure when it is not
  // readable or not the size of the first.
  void add(const std::string& path, long frame);
};

// The frames the range reads; throws an input Failure for any it cannot.
Layer layerOf(const Plan& plan);
// Frame Offset reads other frames of the sequence, inside the range or not.
void addOffsetFrames(const Plan& plan, long offset, Layer& layer);
// Refuses an output that is one of the inputs, by name or as the same file,
// and an output folder that does not exist.
void checkOutputs(const Plan& plan, const std::vector<std::string>& inputs);

// The folders the outputs go to ("." for none).
std::set<std::string> outputFolders(const Plan& plan);

// The depth the host would work at for the input's precision.
standin::Depth depthFor(const ImageInfo& info);
// "frame 7" or "3 frames (1 to 9)", for notes.
std::string frameList(const std::set<long>& frames);

}  // namespace cli

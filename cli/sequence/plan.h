// What a render will do, worked out and checked before any pixel is read:
// the frames, the host's conditions, and every file the frames read.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/io/image_io.h"
#include "cli/io/pixels.h"
#include "cli/sequence/frames.h"
#include "cli/sequence/render_request.h"
#include "host/effect_api.h"
#include "standin/world.h"

namespace cli {

// What a frame missing inside the sequence on disk becomes.
enum class MissingFrames { Error, Black, Nearest };
MissingFrames parseMissingFrames(const std::string& text);
// "8", "16" or "32" bits per channel.
standin::Depth parseDepth(const std::string& text);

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
  MissingFrames missing = MissingFrames::Error;
  bool skipExisting = false;
  bool noClobber = false;
  bool dryRun = false;
  bool numbered = false;  // the frames have numbers: a sequence, or --frames given
  bool several() const { return in.isSequence() || out.isSequence(); }
  // The key of a frame's picture in the layer: a still is frame 0 at every time.
  long layerFrame(long f) const { return in.isSequence() ? f : 0; }
};

// Throws a usage Failure for anything the command line gets wrong.
Plan planOf(const RenderRequest& request);

// The frames whose output exists already.
std::vector<long> existingOutputs(const Plan& plan);
// Drops those frames from the plan; returns how many.
long skipExisting(Plan& plan);
// Throws an output Failure naming an output that exists.
void refuseToClobber(const Plan& plan);

// The layer's frames: every one a render reads is looked at up front, so a
// missing or broken frame stops the run before anything is written.
struct Layer {
  ImageInfo info;
  std::vector<std::string> paths;  // of every file read
  std::set<long> onDisk;           // the sequence's frames that exist; a still: 0
  std::set<long> frames;           // keys of the pictures read
  std::set<long> past;             // read by Frame Offset past the sequence's ends
  std::set<long> filled;           // missing inside them, filled as --missing-frames says
  // The picture shown at a layer frame read, or nothing: transparent.
  std::optional<long> shown(long frame) const;

 private:
  friend Layer layerOf(const Plan&);
  friend void addOffsetFrames(const Plan&, const std::function<long(long)>&, Layer&);
  void add(const std::string& path, long frame);
  // `from`: the rendered frame whose Frame Offset reads `frame`.
  void read(const Plan& plan, long frame, std::optional<long> from);
  std::map<long, std::optional<long>> shows_;
};

// The rendered frames. Throws an input Failure for a frame that is missing
// (unless the plan fills it), unreadable, or not the size of the others.
Layer layerOf(const Plan& plan);
// The frames Frame Offset reads, `offsetAt(frame)` away from each rendered
// frame: past the sequence's ends transparent, inside them as for layerOf.
void addOffsetFrames(const Plan& plan, const std::function<long(long)>& offsetAt, Layer& layer);
// What the render of each frame reads: its own layer frame and, where
// `offsetAt` gives a Frame Offset at that frame, the frame that far away.
struct FrameReads {
  const Plan& plan;
  const Layer& layer;
  std::function<long(long)> offsetAt;
  std::vector<long> needs(long f) const {
    std::vector<long> v{plan.layerFrame(f)};
    const long offset = offsetAt(f);
    if (offset != 0) v.push_back(f + offset);
    return v;
  }
};

// Refuses an output that is one of the inputs, by name or as the same file,
// and an output folder that does not exist.
void checkOutputs(const Plan& plan, const std::vector<std::string>& inputs);

// The folders the outputs go to ("." for none).
std::set<std::string> outputFolders(const Plan& plan);

// The depth the host would work at for the input's precision.
standin::Depth depthFor(const ImageInfo& info);

}  // namespace cli

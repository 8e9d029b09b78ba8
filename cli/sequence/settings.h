// How a render runs, from its options alone: the frames, the patterns, the
// host's conditions; and the checks of the outputs against the disk.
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
struct Settings {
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
Settings settingsOf(const RenderRequest& request);

// The frames whose output exists already.
std::vector<long> existingOutputs(const Settings& settings);
// Throws an output Failure naming an output that exists.
void refuseToClobber(const Settings& settings);

// Throws a usage Failure when writing `output` would replace an input: one
// of `inputs` (by name or as the same file), or a frame of the sequence `in`
// on disk that the run does not read. `what` names the option, for the message.
void refuseToReplaceInput(const std::string& output, const std::string& what,
                          const FramePattern& in, const std::vector<std::string>& inputs);

// Refuses an output that is one of the inputs, by name or as the same file,
// and an output folder that does not exist.
void checkOutputs(const Settings& settings, const std::vector<std::string>& inputs);

// The folders the outputs go to ("." for none).
std::set<std::string> outputFolders(const Settings& settings);

// The depth the host would work at for the input's precision.
standin::Depth depthFor(const ImageInfo& info);

}  // namespace cli

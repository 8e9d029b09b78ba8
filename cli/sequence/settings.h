// How a render runs, from its options alone: the frames, the patterns, the
// host's conditions; and the checks of the outputs against the disk.
#pragma once

#include <cstdint>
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

// A size in bytes as --memory takes it: a number, whole or decimal, with K,
// M, G or T (powers of 1024; a trailing B or iB allowed) or none (bytes).
// Throws a usage Failure naming `option`.
std::uint64_t parseSize(const std::string& option, const std::string& text);
// The frame buffers a run holds at once when --memory is not given, or
// half the memory the process may use (its control group's) where less.
inline constexpr std::uint64_t kDefaultMemory = (std::uint64_t(6) << 30) / 5;  // 1.2G

// What the command line asks for, checked before any file is touched but
// the input sequence's folder, listed when --frames is left out.
struct Settings {
  FramePattern in;
  FramePattern out;
  FrameList frames;
  View view = View::Result;
  int threads = 0;
  // The frame buffers held at once, read-ahead and write-behind included;
  // the run holds fewer frames in flight than --threads alone would to keep
  // to it, but never fewer than it needs to make progress.
  std::uint64_t memory = kDefaultMemory;
  bool memoryGiven = false;
  long outOffset = 0;  // added to a frame's number in OUT's name (--out-offset)
  PF_RationalScale ds{1, 1};
  PF_RationalScale aspect{1, 1};
  std::optional<standin::Depth> depth;
  MissingFrames missing = MissingFrames::Error;
  bool skipExisting = false;
  bool noClobber = false;
  bool dryRun = false;
  bool createFolders = false;   // --create-dir: output folders made as needed
  bool framesFromDisk = false;  // --frames left out: the sequence's span on disk
  bool numbered = false;        // the frames have numbers: a sequence, or --frames given
  bool several() const { return in.isSequence() || out.isSequence(); }
  // The output file of rendered frame `f`.
  std::string output(long f) const { return out.at(f + outOffset); }
  // The key of a frame's picture in the layer: a still is frame 0 at every time.
  long layerFrame(long f) const { return in.isSequence() ? f : 0; }
};

// Throws a usage Failure for anything the command line gets wrong.
Settings settingsOf(const RenderRequest& request);

// The frames whose output file exists already.
std::vector<long> existingOutputs(const Settings& settings);

// Whether the file at `path` opens as an image with `expected`'s size,
// channels and pixel format (and windows, when `windows`), and its pixel
// data reads to the end.
bool outputIsWhole(const std::string& path, const OIIO::ImageSpec& expected, bool windows);
// Throws an output Failure naming an output that exists.
void refuseToClobber(const Settings& settings);

// Throws a usage Failure when writing `output` would replace an input: one
// of `inputs` (by name or as the same file), or a frame of the sequence `in`
// on disk that the run does not read. `what` names the option, for the message.
void refuseToReplaceInput(const std::string& output, const std::string& what,
                          const FramePattern& in, const std::vector<std::string>& inputs);

// Refuses an output that is one of the inputs, by name or as the same file,
// and an output folder that does not exist unless --create-dir makes it.
void checkOutputs(const Settings& settings, const std::vector<std::string>& inputs);

// Makes the output folders that do not exist; throws an output Failure.
void createOutputFolders(const Settings& settings);

// The folders the outputs go to ("." for none).
std::set<std::string> outputFolders(const Settings& settings);

// The depth the host would work at for the input's precision.
standin::Depth depthFor(const ImageInfo& info);

}  // namespace cli

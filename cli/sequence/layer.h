// The layer's frames on disk: which files every rendered frame reads, and
// what a frame missing from the sequence becomes.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/io/image_io.h"
#include "cli/sequence/settings.h"

namespace cli {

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
  friend Layer layerOf(const Settings&);
  friend void addOffsetFrames(const Settings&, const std::function<long(long)>&, Layer&);
  void add(const std::string& path, long frame);
  // `from`: the rendered frame whose Frame Offset reads `frame`.
  void read(const Settings& settings, long frame, std::optional<long> from);
  std::map<long, std::optional<long>> shows_;
};

// The rendered frames. Throws an input Failure for a frame that is missing
// (unless the plan fills it), unreadable, or not the size of the others.
Layer layerOf(const Settings& settings);
// The frames Frame Offset reads, `offsetAt(frame)` away from each rendered
// frame: past the sequence's ends transparent, inside them as for layerOf.
void addOffsetFrames(const Settings& settings, const std::function<long(long)>& offsetAt,
                     Layer& layer);

}  // namespace cli

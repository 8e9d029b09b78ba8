// What `ferrowisp render` was asked, as typed: every value is checked when
// the plan is worked out from it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/effect/effect.h"
#include "cli/io/plate.h"
#include "cli/wires/wire_source.h"

namespace cli {

struct RenderRequest {
  std::string input;
  std::string output;
  std::string module;
  std::optional<std::string> frames;
  std::optional<std::string> keys;
  std::optional<std::string> depth;
  std::optional<std::string> downsample;
  std::optional<std::string> pixelAspect;
  std::optional<std::string> threads;
  std::optional<std::string> memory;
  std::optional<std::string> outOffset;
  std::optional<std::string> view;
  std::optional<std::string> missingFrames;
  std::optional<std::string> logFormat;
  WireOptions wires;       // Point A and Point B among them
  ControlValues controls;  // the other controls; its points are the wires'
  OutputRequest outputs;   // how the files are written
  bool legacy = false;
  bool quiet = false;
  bool stats = false;
  bool skipExisting = false;
  bool noClobber = false;
  bool createDir = false;
  bool dryRun = false;
  bool fit = false;  // fit the wire on every frame from its rough points
};

}  // namespace cli

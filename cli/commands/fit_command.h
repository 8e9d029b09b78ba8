// `ferrowisp fit IMAGE`: the controls that cover a wire, found from rough
// points on it, printed for a compositor to type into the effect.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/effect/effect.h"
#include "cli/wires/wire_fitting.h"
#include "cli/wires/wire_source.h"

namespace cli {

struct FitRequest {
  std::string image;
  std::string module;  // its declared ranges check the typed controls
  WireOptions wires;
  // Thickness, Slope and Mirror Blend kept as typed; the others unused.
  ControlValues controls;
  std::optional<std::string> depth;  // 8, 16 or 32; default the file's, as render's
  bool json = false;
};

// Every segment of every wire fitted as `render --fit` fits it on the same
// file with the same options: on the layer of the data window at the
// working depth, full resolution, the typed controls kept as the host holds
// them and the others chosen to go with them. Points in display-window
// pixels. Throws a Failure for bad input.
std::vector<std::vector<SegmentFit>> fitsOf(const FitRequest& request);

// Prints fitsOf to standard output; a segment with no wire found keeps its
// rough points and says so.
void runFit(const FitRequest& request);

}  // namespace cli

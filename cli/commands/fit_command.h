// `ferrowisp fit IMAGE`: the controls that cover a wire, found from rough
// points on it, printed for a compositor to type into the effect.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/wires/wire_source.h"

namespace cli {

struct FitRequest {
  std::string image;
  WireOptions wires;
  bool json = false;
};

// Prints the fit of every segment of every wire to standard output; a
// segment with no wire found keeps its rough points and says so. Throws a
// Failure for bad input.
void runFit(const FitRequest& request);

}  // namespace cli

// `ferrowisp track IN --frames LIST --out FILE`: the wire followed through a
// shot from rough points on one frame, written as the CSV --track reads.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/shared/log.h"
#include "cli/wires/wire_source.h"

namespace cli {

struct TrackRequest {
  std::string input;
  std::optional<std::string> frames;
  WireOptions wires;
  std::optional<std::string> start;
  std::string out;
  bool quiet = false;
};

// Throws a Failure for bad input; writes the file only when every frame
// has its points.
void runTrack(const TrackRequest& request, const Log& log);

}  // namespace cli

// `ferrowisp track IN --frames LIST --out FILE`: the wire followed through a
// shot from rough points on one frame, written as the CSV --track reads.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/shared/log.h"

namespace cli {

struct TrackRequest {
  std::string input;
  std::optional<std::string> frames;
  std::optional<std::string> pointA;
  std::optional<std::string> pointB;
  std::vector<std::string> wires;  // --wire, each X1,Y1,X2,Y2[,X3,Y3...]
  std::optional<std::string> start;
  std::string out;
  bool quiet = false;
};

// Throws a Failure for bad input; writes the file only when every frame
// has its points.
void runTrack(const TrackRequest& request, const Log& log);

}  // namespace cli

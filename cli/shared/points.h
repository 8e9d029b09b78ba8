// Points and wires as the command line gives them: X,Y pairs in
// display-window pixels, checked against what the host's controls hold.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace cli {

struct WirePoints {
  double ax = 0;
  double ay = 0;
  double bx = 0;
  double by = 0;
};

struct LayerPoint {
  double x = 0;
  double y = 0;
};

// The limit of a point coordinate the host can hold (16.16 fixed point).
inline constexpr double kPointLimit = 32767.0;

// "X,Y" in layer pixels. Throws a usage Failure naming `option` and the
// control `name` for text that is not two numbers within kPointLimit.
LayerPoint parsePoint(const std::string& text, const std::string& option, const std::string& name);

// "X1,Y1,X2,Y2[,X3,Y3...]": a wire through two points or more. Throws a
// usage Failure naming `option` for text that is not pairs of numbers
// within kPointLimit, or that holds fewer than two distinct points.
std::vector<LayerPoint> parseWire(const std::string& text, const std::string& option);

// The wires the command line names: --point-a with --point-b, or every
// --wire. Throws a usage Failure for a mix of the two, a missing point, the
// same point twice or a bad point list.
std::vector<std::vector<LayerPoint>> wiresOf(const std::optional<std::string>& pointA,
                                             const std::optional<std::string>& pointB,
                                             const std::vector<std::string>& wires);

}  // namespace cli

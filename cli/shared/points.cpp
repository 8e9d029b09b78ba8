/*
 * Turns point and wire text into checked coordinates, throwing a usage Failure at the first
 * problem. wiresOf() is the entry for a whole command line and gives both ways of placing wires
 * the same form, a list of point lists.
 */
#include "cli/shared/points.h"

#include <cmath>

#include "cli/shared/csv.h"
#include "cli/shared/errors.h"
#include "cli/shared/numbers.h"

namespace cli {

LayerPoint parsePoint(const std::string& text, const std::string& option, const std::string& name) {
  const std::vector<std::string> cols = fields(text);
  LayerPoint p;
  // readNumber() accepts "inf" and "nan", so finiteness is tested here. A NaN would otherwise pass
  // the range check below, as comparisons with it are false.
  if (cols.size() != 2 || !readNumber(cols[0], p.x) || !readNumber(cols[1], p.y) ||
      !std::isfinite(p.x) || !std::isfinite(p.y)) {
    fail(Exit::Usage, option + " '" + text + "': " + name +
                          " takes X,Y in display-window pixels, such as 960,540");
  }
  if (std::abs(p.x) > kPointLimit || std::abs(p.y) > kPointLimit) {
    fail(Exit::Usage, option + " '" + text + "' is outside the range of " + name +
                          ": each coordinate from -32767 to 32767");
  }
  return p;
}

// Reads the columns in pairs and keeps the points in the order typed, repeated ones included.
// `bad` does not return, because fail() throws.
std::vector<LayerPoint> parseWire(const std::string& text, const std::string& option) {
  const std::vector<std::string> cols = fields(text);
  const auto bad = [&](const std::string& why) {
    fail(Exit::Usage, option + " '" + text + "': " + why);
  };
  if (cols.size() < 4 || cols.size() % 2 != 0)
    bad("give X1,Y1,X2,Y2 and more X,Y pairs for a wire of more points, in display-window pixels");
  std::vector<LayerPoint> points;
  bool distinct = false;
  for (std::size_t i = 0; i < cols.size(); i += 2) {
    LayerPoint p;
    for (std::size_t k = 0; k < 2; ++k) {
      double& v = k == 0 ? p.x : p.y;
      if (!readNumber(cols[i + k], v) || !std::isfinite(v))
        bad("'" + cols[i + k] + "' is not a number");
      if (std::abs(v) > kPointLimit)
        bad("'" + cols[i + k] + "' is outside the point range -32767 to 32767");
    }
    // Comparing with the first point alone is enough: if no point differs from it, all are the
    // same. So 5,5,5,5 is refused, while 5,5,5,5,9,9 passes on its third point.
    if (!points.empty() && (p.x != points.front().x || p.y != points.front().y)) distinct = true;
    points.push_back(p);
  }
  if (!distinct) bad("a wire needs at least two distinct points");
  return points;
}

// The mix is refused before anything is parsed, so that message comes ahead of any about a
// malformed point. The result holds one entry per --wire, or a single two-point wire from A to B.
std::vector<std::vector<LayerPoint>> wiresOf(const std::optional<std::string>& pointA,
                                             const std::optional<std::string>& pointB,
                                             const std::vector<std::string>& wires) {
  std::vector<std::vector<LayerPoint>> out;
  if (!wires.empty() && (pointA || pointB)) {
    fail(Exit::Usage, "--wire places the wires: leave out --point-a and --point-b");
  }
  for (const std::string& w : wires) out.push_back(parseWire(w, "--wire"));
  if (!wires.empty()) return out;
  if (!pointA || !pointB) {
    fail(Exit::Usage,
         std::string("give the wire's rough ends with --point-a X,Y and --point-b X,Y") +
             " (or --wire X1,Y1,X2,Y2)");
  }
  const LayerPoint a = parsePoint(*pointA, "--point-a", "Point A");
  const LayerPoint b = parsePoint(*pointB, "--point-b", "Point B");
  // The comparison is exact, on the parsed values: 1,2 and 1.0,2.0 count as the same point.
  if (a.x == b.x && a.y == b.y) {
    fail(Exit::Usage,
         "--point-a and --point-b are the same point: a wire needs two distinct points");
  }
  out.push_back({a, b});
  return out;
}

}  // namespace cli

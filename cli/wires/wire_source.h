// Where a run's wires come from, whichever way they were given: Point A and
// Point B, --wire point lists, or a track file. Render, fit, track and the
// dry run all ask the one source the options choose, so none of them can
// place a wire another would not. Points here are display-window pixels;
// the plan moves them into the layer.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/shared/points.h"

namespace CLI {
class App;
}

namespace cli {

// A wire's points in order along it: its ends, and its joints between.
using Wire = std::vector<LayerPoint>;
using Wires = std::vector<Wire>;

// The options that give wires, as typed.
struct WireOptions {
  std::optional<std::string> pointA;
  std::optional<std::string> pointB;
  std::vector<std::string> wires;  // --wire, each X1,Y1,X2,Y2[,X3,Y3...]
  std::optional<std::string> track;
};

// Render: the points are the controls (defaults allowed) and a track file
// may give them; Rough: rough points near the wire, for the fit to find it.
enum class WireUse { Render, Rough };
// Registers the options on `command`, in its "Wire" group of the help.
void addWireOptions(CLI::App& command, WireOptions& options, WireUse use);

class WireSource {
 public:
  virtual ~WireSource() = default;
  // The wires at `frame`. `controls`: Point A and Point B as the effect's
  // controls hold them at that frame (given, keyed or by default), for the
  // source that is those controls; none where no effect holds them (fit,
  // track): the points as given.
  virtual Wires at(long frame, const Wire& controls) const = 0;
  // Whether the wires are the point controls themselves (keyed or default
  // points follow them), not points of their own.
  virtual bool isPointControls() const { return false; }
  // A name for messages: "--wire", "--track 'wire.csv'", ...
  virtual std::string name() const = 0;
};

// The one place the way of giving wires is chosen. `needGiven`: the points
// must be given (fit, track); a render may take the controls' defaults.
// Throws a usage Failure for a mix of ways or a bad point list, and an input
// Failure for a track file that cannot be read.
std::unique_ptr<const WireSource> wireSourceOf(const WireOptions& options, bool needGiven);

// Consecutive distinct points of each wire as its segments: the count of
// copies of the effect the wires take.
std::size_t segmentCount(const Wires& wires);

}  // namespace cli

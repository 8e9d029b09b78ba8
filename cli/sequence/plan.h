// What a render will do, worked out from the options and the headers on
// disk before any pixel is read: a pure value. The dry run prints it and
// the render executes it, so the two cannot disagree.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/effect/effect.h"
#include "cli/io/plate.h"
#include "cli/sequence/layer.h"
#include "cli/sequence/render_request.h"
#include "cli/sequence/settings.h"
#include "cli/sequence/workers.h"
#include "cli/wires/wire_source.h"
#include "host/effect_api.h"
#include "standin/world.h"

namespace cli {

// Every control as the render of one frame reads it, in the host's own
// units: points are 16.16 layer pixels (the data window's top left is 0,0).
struct Controls {
  PF_Fixed ax = 0, ay = 0, bx = 0, by = 0;
  A_long style = 0;  // RemovalStyle value
  PF_Fixed thickness = 0, slope = 0, mirrorBlend = 0;
  A_long frameOffset = 0;
  bool operator==(const Controls&) const = default;
};

// What one frame's render reads, writes and is given.
struct FrameStep {
  long frame = 0;
  std::string output;
  // The layer frames read: the frame's own first, then Frame Offset's.
  std::vector<long> reads;
  Controls controls;
  // Each wire's points, layer pixels. One wire of two points is Point A and
  // Point B; more, or a bent one, are rendered as stacked copies.
  Wires wires;
};

struct Plan {
  Settings settings;
  Layer layer;
  standin::Depth depth = standin::Depth::U8;
  Offset origin;                   // the layer's top left in the display window
  OutputLayout layout;             // how every output is written
  bool legacy = false;             // the legacy render command, not smart rendering
  bool fit = false;                // the wires are rough points, fitted on each frame
  ControlValues given;             // typed or keyed: the controls a fit keeps as they are
  bool stacked = false;            // several wires, or a bent one: stacked copies
  bool ownPoints = false;          // the wires, not Point A and Point B, say where they are
  InFlight inFlight;               // frames decoded ahead and written behind
  std::vector<FrameStep> steps;    // in render order
  std::vector<std::string> notes;  // for the user, once, before the first frame
  bool nothingToDo = false;        // every output exists under --skip-existing
};

// Reads nothing but headers, and under --skip-existing the outputs that
// exist, each to its end. The module is loaded into `effect` once the
// inputs are known good and applied to the layer, for its controls'
// defaults and ranges; the render then executes the plan with it. Throws a
// Failure for anything the command line, the inputs or the outputs get wrong.
Plan planOf(const RenderRequest& request, std::optional<Effect>& effect);

// The threads a run uses: --threads, else every core.
int threadBudget(const Settings& settings);

// Sets the effect's controls to `c`, keyframes dropped.
void setControls(Effect& effect, const Controls& c);

// Each wire's points in display-window pixels, for messages and --wire.
Wires displayWires(const Wires& wires, Offset origin);

}  // namespace cli

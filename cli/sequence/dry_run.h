// What a render will do, said before it does it: the lines of --dry-run,
// and the notes on controls with which it can change nothing.
#pragma once

#include <functional>
#include <vector>

#include "cli/effect/effect.h"
#include "cli/sequence/plan.h"
#include "cli/shared/log.h"
#include "cli/wires/track_file.h"

namespace cli {

// Each wire's points at a frame, display-window pixels.
using WiresAt = std::function<std::vector<std::vector<LayerPoint>>(long frame)>;

// Per frame on standard output: the files read (Frame Offset's, and what a
// missing frame becomes, included), the output, every control's value; with
// `wires`, each wire's points (as --wire takes them) in place of Point A and
// Point B.
void printDryRun(const FrameReads& reads, Effect& effect, const WiresAt& wires = {});

// Notes for controls with which the render at `frame` cannot change a
// pixel: Point A on Point B, Frame Offset 0 or on a still, Displace
// Horizontal along a wire within 3 degrees of horizontal.
void noteIdleControls(const Plan& plan, Effect& effect, long frame, const Log& log);

}  // namespace cli

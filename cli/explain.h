// What a render will do, said before it does it: the lines of --dry-run,
// and the notes on controls with which it can change nothing.
#pragma once

#include "cli/effect.h"
#include "cli/log.h"
#include "cli/plan.h"

namespace cli {

// Per frame on standard output: the files read (Frame Offset's, and what a
// missing frame becomes, included), the output, every control's value.
void printDryRun(const FrameReads& reads, Effect& effect);

// Notes for controls with which the render at `frame` cannot change a
// pixel: Point A on Point B, Frame Offset 0 or on a still, Displace
// Horizontal along a wire within 3 degrees of horizontal.
void noteIdleControls(const Plan& plan, Effect& effect, long frame, const Log& log);

}  // namespace cli

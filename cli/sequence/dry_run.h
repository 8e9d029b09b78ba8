// --dry-run: the plan, a line a frame on standard output.
#pragma once

#include "cli/sequence/plan.h"

namespace cli {

// Per frame: the files read (Frame Offset's, and what a missing frame
// becomes, included), the output, every control's value (with a fit,
// "fitted" for the band's controls the user did not set); wires of their own
// points (as --wire takes them) in place of Point A and Point B. Points in
// display-window pixels, as they were given.
void printDryRun(const Plan& plan);

}  // namespace cli

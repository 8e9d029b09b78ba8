// Executes a plan: every step's frames decoded ahead on the crew, rendered
// through the effect with that step's controls and wires, and written
// behind, as the host renders a layer.
#pragma once

#include "cli/effect/effect.h"
#include "cli/sequence/plan.h"
#include "cli/shared/log.h"

namespace cli {

// A fit leaves the plan's `given` controls as they are. `stats`: --stats.
// Throws a Failure; the frames written before it stay complete.
void executePlan(const Plan& plan, Effect& effect, const Log& log, bool quiet, bool stats);

}  // namespace cli

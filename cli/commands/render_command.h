// `ferrowisp render IN OUT`: one image or a numbered sequence through the
// effect, frame by frame, as the host renders a layer.
#pragma once

#include "cli/sequence/render_request.h"
#include "cli/shared/log.h"

namespace cli {

// Throws a Failure for anything it cannot do; writes nothing then, except
// the complete frames of a sequence rendered before the failing one.
void runRender(const RenderRequest& request, const Log& log);

}  // namespace cli

#pragma once

#include "host/effect_api.h"

struct RenderContext;

// Greys out Mirror Blend except under the displacing styles and Frame Offset
// except under its own style. Works on copies: the host's records stay as they are.
PF_Err updateStyleControls(RenderContext& context);
PF_Err disableParamUI(RenderContext& context, PF_ParamIndex index);
PF_Err enableParamUI(RenderContext& context, PF_ParamIndex index);

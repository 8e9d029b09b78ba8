#pragma once

#include "host/effect_api.h"

struct RenderContext;

// The legacy render command: the input is the layer parameter's world.
PF_Err render(RenderContext& context);
// The second phase of smart rendering: both worlds come from the callbacks.
PF_Err smartRender(RenderContext& context, PF_SmartRenderExtra* extra);

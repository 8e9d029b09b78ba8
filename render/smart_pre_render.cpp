#include "render/render_context.h"

PF_Err RenderContext::smartPreRender(PF_PreRenderExtra*) { return PF_Err_NONE; }

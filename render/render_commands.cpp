#include "render/render_commands.h"

#include "render/render_context.h"

PF_Err render(RenderContext&) { return PF_Err_NONE; }
PF_Err smartRender(RenderContext&, PF_SmartRenderExtra*) { return PF_Err_NONE; }

/*
 * Finds the input and output worlds for either render command, stores them in the context and
 * hands over to the rendering by pixel format. The context must be complete before that call.
 */
#include "render/render_commands.h"

#include "params/param_ids.h"
#include "render/geometry.h"
#include "render/render_context.h"
#include "wire/render_wire.h"

PF_Err render(RenderContext& context) {
  context.input = &context.params[idValue(ParamId::Input)]->u.ld;
  return renderByPixelFormat(context);
}

PF_Err smartRender(RenderContext& context, PF_SmartRenderExtra* extra) {
  PF_ProgPtr ref = context.inData->effect_ref;
  // Both stay checked out until the host ends the command.
  PF_EffectWorld* input = nullptr;
  if (const PF_Err err = extra->cb->checkout_layer_pixels(ref, idValue(CheckoutId::Input), &input))
    return err;
  PF_EffectWorld* output = nullptr;
  if (const PF_Err err = extra->cb->checkout_output(ref, &output)) return err;
  // A missing world is not an error: the command succeeds and draws nothing.
  if (input == nullptr || output == nullptr) return PF_Err_NONE;

  context.input = input;
  context.output = output;
  context.smartExtra = extra;

  // Nothing was requested, so the whole output is cleared; a null colour means transparent black
  // and a null rectangle the full world.
  if (geometry::isEmpty(extra->input->output_request.rect))
    return context.inData->utils->fill(ref, nullptr, nullptr, output);
  if (input->width > 0 && input->height > 0 && output->width > 0 && output->height > 0)
    return renderByPixelFormat(context);
  return PF_Err_NONE;
}

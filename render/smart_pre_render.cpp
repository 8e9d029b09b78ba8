/*
 * Tells the host which input pixels and frames the render will need and which output area it can
 * deliver. The style decides the request: displacing styles widen the input area, and the
 * frame-offset style adds a second checkout at another time.
 */
#include "params/param_checkout.h"
#include "params/param_ids.h"
#include "render/geometry.h"
#include "render/layer_checkout.h"
#include "render/render_context.h"

PF_Err RenderContext::smartPreRender(PF_PreRenderExtra* extra) {
  const PF_RenderRequest& hostRequest = extra->input->output_request;
  // A copy, so that widening it leaves the host's own request intact for the result below.
  PF_RenderRequest request = hostRequest;

  const ControlsAt now(inData);
  const auto style = static_cast<RemovalStyle>(now.popup(ParamId::RemovalStyle));

  if (style == RemovalStyle::Displace || style == RemovalStyle::DisplaceHorizontal) {
    const geometry::Growth growth = geometry::thicknessGrowth(
        now.fixed(ParamId::Thickness), inData->downsample_x, inData->downsample_y,
        inData->pixel_aspect_ratio, style == RemovalStyle::DisplaceHorizontal);
    // A thickness growth of 2 turns a request from 10 to 50 into 8 to 52.
    request.rect = geometry::grow(request.rect, growth);
    request.field = PF_Field_FRAME;
  }

  const auto checkoutInput = [&](CheckoutId id, const PF_RenderRequest& req, A_long time,
                                 PF_CheckoutResult& result) {
    // Both checkouts read the same layer parameter; the id tells them apart.
    return extra->cb->checkout_layer(inData->effect_ref, idValue(ParamId::Input), idValue(id), &req,
                                     time, inData->time_step, inData->time_scale, &result);
  };

  PF_CheckoutResult input{};
  if (const PF_Err err = checkoutInput(CheckoutId::Input, request, inData->current_time, input))
    return err;

  if (style == RemovalStyle::FrameOffset) {
    const A_long offsetTime = offsetFrameTime(inData, now.slider(ParamId::FrameOffset));
    const PF_RenderRequest unchanged = hostRequest;
    PF_CheckoutResult offset{};
    if (const PF_Err err = checkoutInput(CheckoutId::OffsetFrame, unchanged, offsetTime, offset))
      return err;
  }

  PF_PreRenderOutput& out = *extra->output;
  out.max_result_rect = input.max_result_rect;
  // Uses the request before growth. An input spanning 0 to 100 and a request of 50 to 200 give 50
  // to 100.
  out.result_rect = geometry::clampInto(input.max_result_rect, hostRequest.rect);
  return PF_Err_NONE;
}

/*
 * Fetches a layer or the output world through whichever host interface the current command offers,
 * and keeps the record in `param`. The context's smartExtra selects the interface on each call, so
 * it must not change between a checkout and its checkin. The checkedOut flag pairs the two calls,
 * and the destructor releases whatever is still held.
 */
#include "render/layer_checkout.h"

#include <cstring>

#include "host/wrapping.h"
#include "render/render_context.h"

A_long offsetFrameTime(const PF_InData* inData, A_long frames) {
  // With a local time step of 100, -3 frames from time 1000 gives 700.
  return wrapping::add(inData->current_time, wrapping::mul(frames, inData->local_time_step));
}

LayerCheckout::LayerCheckout(RenderContext* ctx, A_long checkoutIndex)
    : context(ctx),
      param{},
      index(checkoutIndex),
      time(ctx->inData->current_time),
      timeStep(ctx->inData->time_step),
      timeScale(ctx->inData->time_scale) {}

LayerCheckout::~LayerCheckout() { checkin(); }

bool LayerCheckout::smart() const { return context->smartExtra != nullptr; }

PF_Err LayerCheckout::checkout() {
  if (checkedOut) {
    // Releases the earlier hold first. If that fails nothing new is fetched, but the flag is
    // already cleared, so a second call goes straight to the checkout.
    if (const PF_Err err = checkin()) return err;
  }
  PF_ProgPtr ref = context->inData->effect_ref;

  if (smart()) {
    const PF_SmartRenderCallbacks* cb = context->smartExtra->cb;
    PF_EffectWorld* world = nullptr;
    const PF_Err err = index == kOutput ? cb->checkout_output(ref, &world)
                                        : cb->checkout_layer_pixels(ref, index, &world);
    if (err == PF_Err_NONE) {
      if (world != nullptr) param.u.ld = *world;
      checkedOut = true;  // held even without a world: the id still needs its checkin
    }
    return err;
  }

  if (index == kOutput) {
    if (context->output == nullptr) return PF_Err_INVALID_INDEX;
    param.u.ld = *context->output;
    checkedOut = true;
    return PF_Err_NONE;
  }
  const PF_Err err =
      context->inData->inter.checkout_param(ref, index, time, timeStep, timeScale, &param);
  if (err == PF_Err_NONE) checkedOut = true;
  return err;
}

PF_Err LayerCheckout::checkin() {
  if (!checkedOut) return PF_Err_NONE;
  PF_Err err = PF_Err_NONE;
  if (index != kOutput) {  // the output world is never handed back
    PF_ProgPtr ref = context->inData->effect_ref;
    err = smart() ? context->smartExtra->cb->checkin_layer_pixels(ref, index)
                  : context->inData->inter.checkin_param(ref, &param);
  }
  // Comes after the host call, which still needs the legacy record.
  std::memset(&param, 0, sizeof param);
  checkedOut = false;  // never retried, whatever the host answered
  return err;
}

PF_EffectWorld* LayerCheckout::world() {
  // Points into this object, so it is good only until the next checkin or the object's end.
  return checkedOut && param.u.ld.data != nullptr ? &param.u.ld : nullptr;
}

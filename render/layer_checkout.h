// Borrows one world from the host for the span of a render routine: by
// checkout id under smart rendering, by parameter index at a chosen time
// under the legacy command. Index -1 names the output world in both.
#pragma once

#include "host/effect_api.h"

struct RenderContext;

// The layer's time `frames` frames from the command's, in time-scale units;
// 32-bit and wrapping, as the host's own time arithmetic.
A_long offsetFrameTime(const PF_InData* inData, A_long frames);

class LayerCheckout {
 public:
  static constexpr A_long kOutput = -1;

  // No host call; `time` starts at the command's current time.
  LayerCheckout(RenderContext* context, A_long index);
  ~LayerCheckout();  // checks in whatever is held, dropping the code
  LayerCheckout(const LayerCheckout&) = delete;
  LayerCheckout& operator=(const LayerCheckout&) = delete;

  PF_Err checkout();
  PF_Err checkin();

  // Our copy of the host's world record, or null when nothing with pixels is held.
  PF_EffectWorld* world();

 private:
  bool smart() const;

  bool checkedOut = false;
  RenderContext* context;
  PF_ParamDef param;  // the host's record (legacy) or a copy of its world in u.ld
  A_long index;       // parameter index (legacy) or checkout id (smart)

 public:
  A_long time;  // legacy checkouts only, in time-scale units; the one field callers set

 private:
  A_long timeStep;
  A_u_long timeScale;
};

#pragma once

#include "host/effect_api.h"

struct RenderContext;

// Runs the render set-up for the output's depth; 516 for any other format.
PF_Err renderByPixelFormat(RenderContext& context);

// A fixed-point control as a double, checked out at the given time and back in.
double checkoutFixedParam(PF_InData* inData, A_long index, A_long time, A_long timeStep,
                          A_u_long timeScale);

// Factors between buffer pixels and working units (full-resolution square pixels).
struct ResolutionScale {
  explicit ResolutionScale(const PF_InData* inData);

  double meanScale;
  double invPixelAspect;
  double scaleX;  // working units per buffer pixel
  double scaleY;
  double downX;  // buffer pixels per working unit
  double downY;
  double toFixedX;  // working x to 16.16 buffer x
  double toFixedY;
  float meanScaleF, invPixelAspectF, scaleXF, scaleYF, downXF, downYF, toFixedXF, toFixedYF;
};

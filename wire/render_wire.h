#pragma once

#include "host/effect_api.h"

struct RenderContext;
struct WireInfo;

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

// The controls one frame's render reads, as the host holds them.
struct WireControls {
  double pointAX, pointAY;  // layer pixels at full resolution
  double pointBX, pointBY;
  double thickness;
  A_long style;  // the popup's value, trusted to be nothing
  double slope;
  double mirrorBlend;
  A_long frameOffset;  // frames
};

// Reads the seven controls at the command's current time, in the order the
// render has always asked the host for them.
WireControls readWireControls(PF_InData* inData);

// Where the render's worlds sit in the layer. Under smart rendering both carry
// an origin; the legacy command's worlds are addressed from their first pixel.
struct WireWorlds {
  bool smart;
  A_long outputOriginX, outputOriginY;
  A_long inputOriginX, inputOriginY;
};

// Fills the frame's geometry and style set-up from its controls: everything
// but the host's pointers (offset world, sampler, effect_ref, source world).
// Returns false when the frame is the plain copy: Thickness 0, points closer
// than kMinimumWireLength, no finite length, or Frame Offset 0 under its
// style. `sqrt` is the host's and is called at most once, after the Thickness
// test. Under Frame Offset the sample offsets are left for the offset world.
bool buildWireInfo(const WireControls& controls, const ResolutionScale& scale,
                   const WireWorlds& worlds, A_FpLong(PF_CALL* sqrt)(A_FpLong), WireInfo& info);

// Shorter segments, in working units, are no wire: below a thousandth of a
// pixel the direction from A to B is mostly rounding.
inline constexpr double kMinimumWireLength = 0.001;

/*
 * Enables or greys out two controls to match the chosen removal style. The style is read from the
 * command's parameter list and mapped to one change for each control, which edits a copy of the
 * control's record and pushes it through the parameter-utilities suite. The parameter list must
 * therefore be filled in before these functions run.
 */
#include "params/style_controls.h"

#include "params/param_ids.h"
#include "render/render_context.h"

namespace {

// Types for which the host shows no twirly: collapsing them means nothing.
bool collapsible(PF_ParamType type) {
  switch (type) {
    case PF_Param_LAYER:
    case PF_Param_CHECKBOX:
    case PF_Param_COLOR:
    case PF_Param_POINT:
    case PF_Param_POPUP:
    case PF_Param_ARBITRARY_DATA:
    case PF_Param_PATH:
      return false;
    // Sliders end up here, so Mirror Blend and Frame Offset are collapsed when they are disabled.
    default:
      return true;
  }
}

PF_Err pushParamUI(RenderContext& context, PF_ParamIndex index, const PF_ParamDef& changed) {
  const auto& paramUtils = context.suites.get<PF_ParamUtilsSuite1>();
  return paramUtils.PF_UpdateParamUI(context.inData->effect_ref, index, &changed);
}

}  // namespace

PF_Err disableParamUI(RenderContext& context, PF_ParamIndex index) {
  PF_ParamDef copy = *context.params[index];
  copy.ui_flags |= PF_PUI_DISABLED;
  if (collapsible(copy.param_type)) copy.flags |= PF_ParamFlag_COLLAPSE_TWIRLY;
  return pushParamUI(context, index, copy);
}

PF_Err enableParamUI(RenderContext& context, PF_ParamIndex index) {
  PF_ParamDef copy = *context.params[index];
  // Only the disabled bit is cleared; the twirly flag is passed on as the host's record has it.
  copy.ui_flags &= ~PF_PUI_DISABLED;
  return pushParamUI(context, index, copy);
}

PF_Err updateStyleControls(RenderContext& context) {
  using Change = PF_Err (*)(RenderContext&, PF_ParamIndex);
  // Every case that leaves the switch sets both pointers, which are called below without a null
  // check; a new style must do the same.
  Change mirrorBlend = nullptr;
  Change frameOffset = nullptr;
  switch (static_cast<RemovalStyle>(context.params[idValue(ParamId::RemovalStyle)]->u.pd.value)) {
    case RemovalStyle::Fade:
      mirrorBlend = disableParamUI;
      frameOffset = disableParamUI;
      break;
    case RemovalStyle::FrameOffset:
      mirrorBlend = disableParamUI;
      frameOffset = enableParamUI;
      break;
    case RemovalStyle::Displace:
    case RemovalStyle::DisplaceHorizontal:
      mirrorBlend = enableParamUI;
      frameOffset = disableParamUI;
      break;
    default:
      // A value outside the list changes neither control and counts as success.
      return PF_Err_NONE;
  }
  // Only the second change's code reaches the host; the first never stops it.
  mirrorBlend(context, idValue(ParamId::MirrorBlend));
  return frameOffset(context, idValue(ParamId::FrameOffset));
}

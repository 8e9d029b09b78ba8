#include "entry/main_entry.h"

#include <cstdint>
#include <cstring>

#include "entry/guard.h"
#include "entry/identity.h"
#include "params/params_setup.h"
#include "params/style_controls.h"
#include "render/render_commands.h"
#include "render/render_context.h"

PF_Err about(PF_InData* inData, PF_OutData* outData) {
  // The host's message need not be terminated: only its field is ours to read.
  char old[PF_MAX_EFFECT_MSG_LEN + 1];
  std::memcpy(old, outData->return_msg, PF_MAX_EFFECT_MSG_LEN);
  old[PF_MAX_EFFECT_MSG_LEN] = '\0';
  // return_msg is also an argument, so it cannot be the first target. Room for
  // the fixed text plus a full old message; empty should the host format nothing.
  char scratch[1024];
  scratch[0] = '\0';
  const PF_ANSICallbacks& ansi = inData->utils->ansi;
  ansi.sprintf(scratch, identity::kAboutFormat, identity::kFamilyBanner, identity::kName,
               static_cast<int>(identity::kMajorVersion), static_cast<int>(identity::kMinorVersion),
               identity::kPlatformLabel, identity::kDescription, old);
  scratch[PF_MAX_EFFECT_MSG_LEN] = '\0';
  ansi.sprintf(outData->return_msg, "%s", scratch);
  return PF_Err_NONE;
}

PF_Err globalSetup(PF_OutData* outData) {
  outData->my_version = identity::kVersion;
  outData->out_flags |= identity::kOutFlags;
  outData->out_flags2 |= identity::kOutFlags2;
  return PF_Err_NONE;
}

namespace {

PF_Err dispatch(PF_Cmd cmd, PF_InData* inData, PF_OutData* outData, PF_ParamDef* params[],
                PF_LayerDef* output, void* extra) {
  // Unsigned, so that negative numbers land with the unknown commands.
  switch (static_cast<std::uint32_t>(cmd)) {
    case PF_Cmd_ABOUT:
      return about(inData, outData);
    case PF_Cmd_GLOBAL_SETUP:
      return globalSetup(outData);
    case PF_Cmd_PARAMS_SETUP:
      return paramsSetup(inData, outData, params);
    case PF_Cmd_RENDER: {
      RenderContext context(inData, outData, params, output);
      return render(context);
    }
    case PF_Cmd_USER_CHANGED_PARAM:
    case PF_Cmd_UPDATE_PARAMS_UI: {
      RenderContext context(inData, outData, params, nullptr);
      return updateStyleControls(context);
    }
    case PF_Cmd_SMART_PRE_RENDER: {
      RenderContext context(inData, outData, params, nullptr);
      return context.smartPreRender(static_cast<PF_PreRenderExtra*>(extra));
    }
    case PF_Cmd_SMART_RENDER: {
      RenderContext context(inData, outData, params, nullptr);
      return smartRender(context, static_cast<PF_SmartRenderExtra*>(extra));
    }
    default:
      return PF_Err_NONE;
  }
}

}  // namespace

FERROWISP_EXPORT PF_Err PF_CALL MainEntry(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                          PF_ParamDef* params[], PF_LayerDef* output, void* extra) {
  return guarded([&] { return dispatch(cmd, in_data, out_data, params, output, extra); });
}

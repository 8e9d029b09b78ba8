// The per-command bundle of host records, acquired suites and the output's
// pixel format. Built in place in the entry point's frame, never copied, and
// destroyed before the command returns, which releases its suites.
#pragma once

#include "host/effect_api.h"
#include "host/suite_handler.h"

struct RenderContext {
  // Raises PF_Err_BAD_CALLBACK_PARAM when the in data carries no basic suite.
  RenderContext(PF_InData* in, PF_OutData* out, PF_ParamDef** paramList,
                PF_EffectWorld* outputWorld)
      : inData(in), outData(out), params(paramList), output(outputWorld), suites(in->pica_basicP) {}
  RenderContext(const RenderContext&) = delete;
  RenderContext& operator=(const RenderContext&) = delete;

  // The output's format, asked of the host at most once per context; falls
  // back to the world flags when the world suite is missing.
  PF_PixelFormat resolvePixelFormat();

  PF_Err smartPreRender(PF_PreRenderExtra* extra);

  PF_InData* inData;
  PF_OutData* outData;
  PF_ParamDef** params;
  PF_EffectWorld* output;
  PF_EffectWorld* input = nullptr;
  PF_SmartRenderExtra* smartExtra = nullptr;  // non-null only under smart rendering
  AEGP_SuiteHandler suites;
  PF_PixelFormat pixelFormat = PF_PixelFormat_INVALID;
};

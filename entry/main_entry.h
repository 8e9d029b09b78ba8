#pragma once

#include "entry/export.h"
#include "host/effect_api.h"

// The host's one way into the effect after registration: one call per command.
// Reentrant; nothing survives from one call to the next.
FERROWISP_EXPORT PF_Err PF_CALL MainEntry(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                          PF_ParamDef* params[], PF_LayerDef* output, void* extra);

PF_Err about(PF_InData* inData, PF_OutData* outData);
PF_Err globalSetup(PF_OutData* outData);

#pragma once

#include "host/effect_api.h"

// Declares the seven controls behind the host's input layer, ids equal to
// their indices. Stops at the first control the host rejects.
PF_Err paramsSetup(PF_InData* inData, PF_OutData* outData, PF_ParamDef* params[]);

#pragma once

#include "entry/export.h"
#include "host/effect_api.h"
#include "host/suites.h"

// Called while the host scans its plug-ins: names the effect and its command
// entry. Returns the callback's code unchanged; keeps nothing.
FERROWISP_EXPORT PF_Err PF_CALL PluginDataEntryFunction2(PF_PluginDataPtr inPtr,
                                                         PF_PluginDataCB2 inPluginDataCallBackPtr,
                                                         SPBasicSuite* inSPBasicSuitePtr,
                                                         const char* inHostName,
                                                         const char* inHostVersion);

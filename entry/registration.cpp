/*
 * Passes the host's registration callback the effect's strings and numbers from `identity`, along
 * with the host's own `inPtr`.
 */
#include "entry/registration.h"

#include "entry/identity.h"

namespace {
// Changes only the pointer's type; the literals have static storage, so they outlive the call.
const A_u_char* text(const char* s) { return reinterpret_cast<const A_u_char*>(s); }
}  // namespace

FERROWISP_EXPORT PF_Err PF_CALL PluginDataEntryFunction2(PF_PluginDataPtr inPtr,
                                                         PF_PluginDataCB2 inPluginDataCallBackPtr,
                                                         SPBasicSuite* /*inSPBasicSuitePtr*/,
                                                         const char* /*inHostName*/,
                                                         const char* /*inHostVersion*/) {
  // The four names share one type, so swapped arguments would still compile; `kEntryPoint` must
  // spell the exported `MainEntry` exactly.
  return inPluginDataCallBackPtr(
      inPtr, text(identity::kName), text(identity::kMatchName), text(identity::kCategory),
      text(identity::kEntryPoint), static_cast<A_long>(identity::kKind), identity::kApiVersionMajor,
      identity::kApiVersionMinor, AE_RESERVED_INFO, text(identity::kSupportUrl));
}

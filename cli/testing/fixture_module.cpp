// Module files for the renderer's tests. With FIXTURE_REFUSE_RENDER: the
// effect beside it for every command but the render commands, which fail
// with PF_Err_OUT_OF_MEMORY. Without: a loadable library with no MainEntry.
#include <dlfcn.h>

#include <string>

#include "host/effect_api.h"

#if defined(FIXTURE_REFUSE_RENDER)

namespace {

PF_MainEntryFunc realEntry() {
  static PF_MainEntryFunc entry = [] {
    Dl_info self{};
    dladdr(reinterpret_cast<void*>(&realEntry), &self);
    std::string path = self.dli_fname != nullptr ? self.dli_fname : "";
    path = path.substr(0, path.find_last_of('/') + 1) + FERROWISP_MODULE_FILE;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return handle ? reinterpret_cast<PF_MainEntryFunc>(dlsym(handle, "MainEntry")) : nullptr;
  }();
  return entry;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) PF_Err PF_CALL
MainEntry(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef* params[], PF_LayerDef* output,
          void* extra) {
  if (cmd == PF_Cmd_RENDER || cmd == PF_Cmd_SMART_RENDER) return PF_Err_OUT_OF_MEMORY;
  const PF_MainEntryFunc entry = realEntry();
  return entry != nullptr ? entry(cmd, in, out, params, output, extra) : PF_Err_BAD_CALLBACK_PARAM;
}

#else

extern "C" __attribute__((visibility("default"))) int NotAnEffect() { return 0; }

#endif

/*
 * Loads a shared library, finds its entry points by name and collects what it registers. A Module
 * owns one loader handle, which moves pass on and the destructor gives back. registerModule passes
 * its own result to the entry as host data, and recordRegistration, called from inside that entry,
 * appends to it. Pointers obtained from a Module lead into the loaded library, so the Module must
 * outlive their use.
 */
#include "standin/module.h"

#include <stdexcept>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace standin {
namespace {

// Keeps a null text apart from an empty one.
std::optional<std::string> text(const A_u_char* s) {
  if (s == nullptr) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(s));
}

PF_Err PF_CALL recordRegistration(PF_PluginDataPtr inPtr, const A_u_char* inName,
                                  const A_u_char* inMatchName, const A_u_char* inCategory,
                                  const A_u_char* inEntryPointName, A_long inType,
                                  A_long inApiVersionMajor, A_long inApiVersionMinor,
                                  A_long inReservedInfo, const A_u_char* inSupportURL) {
  auto* result = static_cast<RegistrationResult*>(inPtr);
  // registerModule stores the result's own address in hostData, so a module must pass back the
  // pointer it was given. Null is refused before hostData is read.
  if (result == nullptr || inPtr != result->hostData) return PF_Err_BAD_CALLBACK_PARAM;
  result->calls.push_back(Registration{inPtr, text(inName), text(inMatchName), text(inCategory),
                                       text(inEntryPointName), inType, inApiVersionMajor,
                                       inApiVersionMinor, inReservedInfo, text(inSupportURL)});
  return PF_Err_NONE;
}

}  // namespace

Module::Module(const std::string& path) {
#if defined(_WIN32)
  handle_ = static_cast<void*>(LoadLibraryA(path.c_str()));
  if (handle_ == nullptr) {
    throw std::runtime_error("cannot load " + path + ": error " + std::to_string(GetLastError()));
  }
#else
  // RTLD_NOW resolves undefined symbols here, so a missing one fails the load and not a later
  // call. RTLD_LOCAL keeps the module's symbols from serving libraries loaded after it.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    // dlerror may return null, which must not reach the string concatenation.
    const char* why = dlerror();
    throw std::runtime_error("cannot load " + path + ": " +
                             (why != nullptr ? why : "unknown error"));
  }
#endif
}

Module::~Module() {
  if (handle_ == nullptr) return;
#if defined(_WIN32)
  FreeLibrary(static_cast<HMODULE>(handle_));
#else
  dlclose(handle_);
#endif
}

Module::Module(Module&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Module& Module::operator=(Module&& other) noexcept {
  if (this != &other) {
    // The old handle moves into a local that unloads it at the end of this block, once the new
    // handle is in place.
    Module gone(std::move(*this));
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

void* Module::symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
  return dlsym(handle_, name);
#endif
}

// A missing symbol stays null through the cast, so test the result before calling it.
PF_MainEntryFunc Module::mainEntry() const {
  return reinterpret_cast<PF_MainEntryFunc>(symbol("MainEntry"));
}

PF_PluginDataEntryFunc2 Module::pluginDataEntry() const {
  return reinterpret_cast<PF_PluginDataEntryFunc2>(symbol("PluginDataEntryFunction2"));
}

RegistrationResult registerModule(PF_PluginDataEntryFunc2 entry, SPBasicSuite* basic,
                                  const char* hostName, const char* hostVersion) {
  RegistrationResult result;
  if (entry == nullptr) {
    result.error = PF_Err_BAD_CALLBACK_PARAM;
    return result;
  }
  // Must be set before entry runs, because the callback compares against it. The callback writes
  // into this local, so the module has to register before entry returns.
  result.hostData = &result;
  result.error = entry(&result, &recordRegistration, basic, hostName, hostVersion);
  return result;
}

}  // namespace standin

// Loading an effect module the way the host does, and its registration call.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/effect_api.h"
#include "host/suites.h"

namespace standin {

// A loaded module file, unloaded on destruction. Entry points are looked up by
// their undecorated names; a missing one is null.
class Module {
 public:
  // Throws std::runtime_error with the loader's message when the file does not load.
  explicit Module(const std::string& path);
  ~Module();
  Module(Module&& other) noexcept;
  Module& operator=(Module&& other) noexcept;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  void* symbol(const char* name) const;
  PF_MainEntryFunc mainEntry() const;
  PF_PluginDataEntryFunc2 pluginDataEntry() const;

 private:
  void* handle_ = nullptr;
};

// One call of the registration callback, texts copied; nullopt for a null text.
struct Registration {
  const void* hostData = nullptr;
  std::optional<std::string> name;
  std::optional<std::string> matchName;
  std::optional<std::string> category;
  std::optional<std::string> entryPoint;
  A_long type = 0;
  A_long apiVersionMajor = 0;
  A_long apiVersionMinor = 0;
  A_long reservedInfo = 0;
  std::optional<std::string> supportUrl;
};

struct RegistrationResult {
  PF_Err error = PF_Err_NONE;
  const void* hostData = nullptr;  // what the host handed the module
  std::vector<Registration> calls;
};

// Calls the registration entry point as the host does while it scans modules.
RegistrationResult registerModule(PF_PluginDataEntryFunc2 entry, SPBasicSuite* basic = nullptr,
                                  const char* hostName = "Stand-in Host",
                                  const char* hostVersion = "1.0");

}  // namespace standin

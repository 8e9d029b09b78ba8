// `ferrowisp about` and `ferrowisp demo`.
#pragma once

#include <optional>
#include <string>

namespace cli {

// The module's About text and registration, as the host reads them.
void runAbout(const std::string& modulePath);

// This program's version and the module's, as its global set-up reports it.
void runVersion(const std::string& modulePath);

struct DemoRequest {
  std::string module;
  std::optional<std::string> folder;
  std::optional<std::string> threads;
};
void runDemo(const DemoRequest& request);

}  // namespace cli

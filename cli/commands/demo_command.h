// `ferrowisp demo`: a wire drawn across the bundled photograph, removed at
// all three depths.
#pragma once

#include <optional>
#include <string>

namespace cli {

struct DemoRequest {
  std::string module;
  std::optional<std::string> folder;
  std::optional<std::string> threads;
};
void runDemo(const DemoRequest& request);

}  // namespace cli

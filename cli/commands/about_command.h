// `ferrowisp about` and `ferrowisp --version`.
#pragma once

#include <string>

namespace cli {

// The module's About text and registration, as the host reads them.
void runAbout(const std::string& modulePath);

// This program's version and the module's, as its global set-up reports it.
void runVersion(const std::string& modulePath);

}  // namespace cli

// The ways of giving wires, one file each; only wire_source.cpp chooses
// between them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/wires/wire_source.h"

namespace cli {

// Point A and Point B: as the controls hold them (given, keyed or the
// module's defaults), or, `needGiven`, both as given where there are no
// controls (a usage Failure when one is missing or they are one point).
std::unique_ptr<const WireSource> pointControlsSource(const std::optional<std::string>& pointA,
                                                      const std::optional<std::string>& pointB,
                                                      bool needGiven);
// --wire lists, the same at every frame.
std::unique_ptr<const WireSource> wireListSource(const std::vector<std::string>& lists);
// A track file's wires, frame by frame.
std::unique_ptr<const WireSource> trackFileSource(const std::string& path);

}  // namespace cli

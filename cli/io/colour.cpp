/*
 * Checks a colour configuration and the names of two spaces, then converts pixels between them
 * with a processor built once. The constructor does the checking and fails with a usage error, so
 * apply() can rely on processor_ being set. isLinearSpace() loads the configuration by itself and
 * needs no conversion object.
 */
#include "cli/io/colour.h"

#include <algorithm>
#include <filesystem>

#include "cli/shared/errors.h"
#include "cli/shared/text.h"

namespace cli {

ColourConversion::ColourConversion(const std::string& config, const std::string& from,
                                   const std::string& to)
    : config_(std::make_shared<OIIO::ColorConfig>(config)) {
  // Comes before the name checks, so a bad path is reported against --colorconfig and not as an
  // unknown space.
  if (!config.empty()) checkColourConfig(config);
  config_->geterror();  // the built-in fallback's complaint about a missing $OCIO
  // A space is known when it converts to or from the configuration's linear
  // one (a processor from a space to itself is made for any name).
  std::string reference;
  // The first role that resolves wins, scene_linear before linear; with neither, the
  // configuration's first space is the reference.
  for (const char* role : {"scene_linear", "linear"}) {
    if (reference.empty() && config_->getColorSpaceNameByRole(role) != nullptr)
      reference = config_->getColorSpaceNameByRole(role);
  }
  if (reference.empty() && config_->getNumColorSpaces() > 0)
    reference = config_->getColorSpaceNameByIndex(0);
  const auto known = [&](const std::string& name, const char* option) {
    if (name == reference || config_->createColorProcessor(name, reference) ||
        config_->createColorProcessor(reference, name)) {
      return;
    }
    std::string names;
    for (const std::string& n : config_->getColorSpaceNames())
      names += (names.empty() ? "" : ", ") + n;
    fail(Exit::Usage, std::string(option) + " '" + name +
                          "': no such colour space; this configuration has " + names);
  };
  known(from, "--iscolorspace");
  known(to, "--tocolorspace");
  // Two known spaces may still have no processor between them, hence a message of its own.
  processor_ = config_->createColorProcessor(from, to);
  if (!processor_) {
    fail(Exit::Usage, "--tocolorspace '" + to + "': no conversion from '" + from + "'");
  }
}

// Converts in place, in runs passed as images one row high with strides in bytes: 10000 pixels go
// as 4096, 4096 and 1808.
void ColourConversion::apply(float* rgba, std::size_t count) const {
  if (processor_->isNoOp()) return;
  constexpr std::size_t kRows = 4096;  // the processor takes an int width
  for (std::size_t done = 0; done < count; done += kRows) {
    const int n = int(std::min(kRows, count - done));
    processor_->apply(rgba + done * 4, n, 1, 4, sizeof(float), 4 * sizeof(float),
                      OIIO::stride_t(n) * 4 * OIIO::stride_t(sizeof(float)));
  }
}

void checkColourConfig(const std::string& config) {
  std::error_code ec;
  const bool builtIn = config.rfind("ocio://", 0) == 0;
  if (!builtIn && !std::filesystem::is_regular_file(config, ec)) {
    fail(Exit::Usage, "--colorconfig '" + config + "': " +
                          (std::filesystem::exists(config, ec) ? "not a file" : "no such file"));
  }
  const OIIO::ColorConfig loaded(config);
  if (loaded.has_error() || loaded.getNumColorSpaces() == 0)
    fail(Exit::Usage, "--colorconfig '" + config + "': not an OpenColorIO configuration");
}

bool isLinearSpace(const std::string& config, const std::string& space) {
  const OIIO::ColorConfig known(config);
  if (known.isColorSpaceLinear(space)) return true;
  for (const char* role : {"scene_linear", "linear"}) {
    const char* name = known.getColorSpaceNameByRole(role);
    if (name != nullptr && space == name) return true;
  }
  // Reached when neither the configuration nor its roles call the space linear: the name decides,
  // in any case, so ACEScg matches acescg.
  const std::string s = lowerCase(space);
  return s.find("linear") != std::string::npos || s == "aces" || s.rfind("aces2065", 0) == 0 ||
         s.rfind("acescg", 0) == 0;
}

}  // namespace cli

// Colour conversions on request, through OpenImageIO's colour management
// (OpenColorIO), with colour-space names as oiiotool takes them.
#pragma once

#include <OpenImageIO/color.h>

#include <cstddef>
#include <memory>
#include <string>

namespace cli {

class ColourConversion {
 public:
  // config: an OpenColorIO file; empty for $OCIO, else OpenImageIO's
  // built-in spaces. Throws a usage Failure naming the option for a file
  // that does not load or a space it does not know.
  ColourConversion(const std::string& config, const std::string& from, const std::string& to);

  // Converts the colour of `count` float RGBA pixels with unassociated
  // alpha; alpha is left as it is. Safe from many threads at once.
  void apply(float* rgba, std::size_t count) const;

 private:
  std::shared_ptr<OIIO::ColorConfig> config_;
  OIIO::ColorProcessorHandle processor_;
};

// Throws a usage Failure unless `config` names an OpenColorIO file that
// loads (or one of the library's built-in "ocio://" configurations).
void checkColourConfig(const std::string& config);

// Whether values in `space` are linear light: as the configuration (see
// ColourConversion) says, or as common configurations name such spaces.
bool isLinearSpace(const std::string& config, const std::string& space);

}  // namespace cli

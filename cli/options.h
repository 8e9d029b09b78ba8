// Values of the command line's options, parsed from the text the user gave.
// Every function throws a usage Failure whose message names the option and
// what it takes.
#pragma once

#include <string>

#include "cli/frames.h"
#include "host/effect_api.h"
#include "standin/world.h"

namespace cli {

enum class View;

// ASCII letters in lower case, for values that take any case.
std::string lowerCase(std::string text);
// "8", "16" or "32" bits per channel.
standin::Depth parseDepth(const std::string& text);
// A whole number from `lo` to `hi`, for `option`.
int parseCount(const std::string& option, const std::string& text, int lo, int hi);
// --compression's NAME[:LEVEL] for an output of OpenImageIO's file type
// `type` ("openexr" or "tiff"), in lower case.
std::string parseCompression(const std::string& type, const std::string& outPath,
                             const std::string& text);
// "result", "difference" or "side-by-side".
View parseView(const std::string& text);
// NUM/DEN or NUM, whole numbers from 1 to 1000000, or a decimal as typed
// (1.5 is 3/2).
PF_RationalScale parseAspect(const std::string& text);

}  // namespace cli

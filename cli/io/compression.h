// The output's compression as --compression names it.
#pragma once

#include <string>

namespace cli {

// NAME[:LEVEL] for an output of OpenImageIO's file type `type` ("openexr"
// or "tiff"), in lower case. Throws a usage Failure naming the methods
// `outPath` takes.
std::string parseCompression(const std::string& type, const std::string& outPath,
                             const std::string& text);

}  // namespace cli

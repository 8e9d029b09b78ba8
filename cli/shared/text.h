// Case folding for values the command line takes in any case.
#pragma once

#include <string>

namespace cli {

// ASCII letters in lower case; other bytes as they are.
std::string lowerCase(std::string text);

}  // namespace cli

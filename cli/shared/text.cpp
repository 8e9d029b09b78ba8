#include "cli/shared/text.h"

namespace cli {

std::string lowerCase(std::string t) {
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return t;
}

}  // namespace cli

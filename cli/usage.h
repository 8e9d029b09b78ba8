// Help for a command line that went wrong: the option meant, the option
// given twice. Pure functions of the words typed.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cli {

// The name in `names` nearest to `typed` by edits (a letter added, dropped,
// changed or two swapped), when it is near enough to be what was meant: at
// most 2 edits, and fewer than a third of the letters.
std::optional<std::string> nearestName(const std::string& typed,
                                       const std::vector<std::string>& names);

// The first of `names` (such as "--thickness", "-q") that `args` give more
// than once, as "--name" or "--name=value", with how many times.
std::optional<std::pair<std::string, int>> repeatedOption(const std::vector<std::string>& args,
                                                          const std::vector<std::string>& names);

}  // namespace cli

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

// An option given more than once: the spellings it was given by, in the
// order first typed ("-q", "--quiet"), and how many times in all.
struct Repeated {
  std::vector<std::string> spellings;
  int times = 0;
  bool operator==(const Repeated&) const = default;
};

// The first option that `args` give more than once, under any of its names,
// as "--name" or "--name=value"; `options` holds each option's names (such
// as {"-q", "--quiet"}).
std::optional<Repeated> repeatedOption(const std::vector<std::string>& args,
                                       const std::vector<std::vector<std::string>>& options);

}  // namespace cli

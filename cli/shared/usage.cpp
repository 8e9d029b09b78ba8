/*
 * Matches the words of a command line against known option names, by edit distance to suggest one
 * and by exact spelling to count repeats, after cutting each word at its first '='.
 */
#include "cli/shared/usage.h"

#include <algorithm>
#include <map>

namespace cli {
namespace {

// Optimal string alignment distance: swapped neighbours count as one edit.
std::size_t edits(const std::string& a, const std::string& b) {
  // d[i][j] is the cost of turning the first i letters of a into the first j of b; column 0 is all
  // deletions, row 0 all insertions.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      // A swap reaches back two rows and two columns: "teh" to "the" costs 1 here, not 2 changes.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

std::string bare(const std::string& s) {
  const std::size_t dashes = s.find_first_not_of('-');
  return dashes == std::string::npos ? "" : s.substr(dashes);
}

}  // namespace

std::optional<std::string> nearestName(const std::string& typed,
                                       const std::vector<std::string>& names) {
  const std::string t = bare(typed.substr(0, typed.find('=')));
  std::optional<std::string> best;
  // One past the largest distance accepted; the strict comparison below also keeps the earlier
  // name on a tie.
  std::size_t bestEdits = 3;
  for (const std::string& n : names) {
    const std::size_t e = edits(t, bare(n));
    // "qiet" against "quiet" is 1 edit and 3 < 5, so it passes; "x" against "q" fails, as 3 < 1 is
    // false.
    if (e < bestEdits && 3 * e < std::max(t.size(), bare(n).size())) {
      best = n;
      bestEdits = e;
    }
  }
  return best;
}

std::optional<Repeated> repeatedOption(const std::vector<std::string>& args,
                                       const std::vector<std::vector<std::string>>& options) {
  // Counted by option, not by spelling: -q and --quiet are one option.
  const auto optionOf = [&](const std::string& name) -> std::ptrdiff_t {
    for (std::size_t o = 0; o < options.size(); ++o) {
      const std::vector<std::string>& names = options[o];
      if (std::find(names.begin(), names.end(), name) != names.end()) return std::ptrdiff_t(o);
    }
    return -1;
  };
  std::map<std::ptrdiff_t, Repeated> seen;
  std::vector<std::ptrdiff_t> order;
  for (const std::string& a : args) {
    const std::string name = a.substr(0, a.find('='));
    const std::ptrdiff_t o = optionOf(name);
    if (o < 0) continue;
    Repeated& r = seen[o];
    if (r.times++ == 0) order.push_back(o);
    if (std::find(r.spellings.begin(), r.spellings.end(), name) == r.spellings.end())
      r.spellings.push_back(name);
  }
  // Goes by the order first typed, not the table's: -a -b -b -a reports -a, though -b was repeated
  // sooner.
  for (const std::ptrdiff_t o : order)
    if (seen[o].times > 1) return seen[o];
  return std::nullopt;
}

}  // namespace cli

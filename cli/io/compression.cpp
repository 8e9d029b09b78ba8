/*
 * Validates a compression name and optional level against a table for the output type, and returns
 * the text in lower case, or fails listing the names that type takes.
 */
#include "cli/io/compression.h"

#include <span>

#include "cli/shared/errors.h"
#include "cli/shared/numbers.h"
#include "cli/shared/text.h"

namespace cli {

std::string parseCompression(const std::string& type, const std::string& outPath,
                             const std::string& text) {
  struct Method {
    const char* name;
    int maxLevel;  // 0: takes no level
  };
  static constexpr Method exr[] = {{"none", 0},      {"rle", 0},      {"zip", 9}, {"zips", 9},
                                   {"piz", 0},       {"pxr24", 0},    {"b44", 0}, {"b44a", 0},
                                   {"dwaa", 100000}, {"dwab", 100000}};
  static constexpr Method tiff[] = {
      {"none", 0}, {"lzw", 0}, {"zip", 9}, {"packbits", 0}, {"jpeg", 100}};
  const std::string t = lowerCase(text);
  const std::size_t colon = t.find(':');
  const std::string name = t.substr(0, colon);
  const bool isExr = type == "openexr";
  std::string names;
  // A type other than openexr gets the TIFF table. The names gathered on the way are complete once
  // the loop ends without a match, which is when they are printed.
  for (const Method& m : isExr ? std::span<const Method>(exr) : std::span<const Method>(tiff)) {
    names += names.empty() ? m.name : std::string(", ") + m.name;
    if (name != m.name) continue;
    // A bare colon counts as giving a level, so "rle:" is refused like "rle:3".
    if (colon != std::string::npos) {
      if (m.maxLevel == 0)
        fail(Exit::Usage, "--compression '" + text + "': " + name + " takes no level");
      // Nothing is taken from this call: the level is returned as text, "ZIP:6" as "zip:6".
      parseCount("--compression " + name + " level", t.substr(colon + 1), 1, m.maxLevel);
    }
    return t;
  }
  fail(Exit::Usage, "--compression '" + text + "': '" + outPath + "' takes " + names +
                        " (a level after a colon for zip" +
                        (isExr ? ", zips, dwaa, dwab" : ", jpeg") + ")");
}

}  // namespace cli

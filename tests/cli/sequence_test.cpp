// Which frames a sequence render reads and writes: frame lists, the
// numbering conventions, frames missing from the sequence on disk.
#include "tests/cli/cli_support.h"

namespace {

using namespace cli_test;

constexpr int kSize = 24;

std::set<std::string> visibleIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const std::string& n : filesIn(dir))
    if (n[0] != '.') names.insert(n);
  return names;
}

// A list with a step, '@' and a lone '#', and negative frames: exactly the
// frames listed are written, each under its own name.
TEST_F(Cli, FrameListsAndNumberingReachTheFilesTheyName) {
  for (long f = 1; f <= 6; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "p.%02ld.png", f);
    save(at(name), texture(kSize, kSize, int(f)));
  }
  for (const char* name : {"n.-02.png", "n.-01.png", "n.000.png", "n.001.png"})
    save(at(name), texture(kSize, kSize));
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  const std::vector<Outcome> r = ferrowispAll({
      {"render", at("p.@@.png"), at("a/o.#.png"), "--frames", "1-5x2,6"},
      {"render", at("n.%03d.png"), at("b/o.%d.png"), "--frames", "-2-0"},
  });
  ASSERT_EQ(r[0].exitCode, 0) << r[0].err;
  ASSERT_EQ(r[1].exitCode, 0) << r[1].err;
  EXPECT_EQ(visibleIn(dir / "a"),
            (std::set<std::string>{"o.0001.png", "o.0003.png", "o.0005.png", "o.0006.png"}));
  EXPECT_EQ(visibleIn(dir / "b"), (std::set<std::string>{"o.-2.png", "o.-1.png", "o.0.png"}));
}

}  // namespace

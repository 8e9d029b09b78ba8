// What `ferrowisp render` keeps of the file around the pixels: damaged
// input refused, windows, channels, metadata and colour carried through.
// Fixtures are written here with OpenImageIO; assertions are on what the
// output file holds.
#include "tests/cli/cli_support.h"

namespace {

using namespace cli_test;

constexpr int kW = 40, kH = 30;

// Keeps the first `keep` of every `of` bytes of a file.
void truncate(const fs::path& path, int keep, int of) {
  const std::string bytes = slurp(path);
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      << bytes.substr(0, bytes.size() * keep / of);
}

// A reader that stops early must not pass for a whole picture, in any
// format: some decoders fill in the rest and only report it afterwards.
TEST_F(Cli, DamagedInputIsRefusedInEveryFormat) {
  struct Case {
    const char* name;
    OIIO::TypeDesc type;
    bool text;  // not a picture at all
  };
  const Case cases[] = {
      {"cut.jpg", OIIO::TypeDesc::UINT8, false},  {"cut.png", OIIO::TypeDesc::UINT8, false},
      {"cut.exr", OIIO::TypeDesc::HALF, false},   {"cut.tif", OIIO::TypeDesc::UINT16, false},
      {"cut.dpx", OIIO::TypeDesc::UINT16, false}, {"text.exr", OIIO::TypeDesc::HALF, true},
      {"text.jpg", OIIO::TypeDesc::UINT8, true},
  };
  std::vector<std::vector<std::string>> runs;
  for (const Case& c : cases) {
    if (c.text) {
      std::ofstream(at(c.name)) << "frame list\n1001\n1002\n";
    } else {
      save(at(c.name), texture(kW, kH), c.type);
      truncate(at(c.name), 3, 5);
    }
    runs.push_back({"render", at(c.name), at(std::string("out-") + c.name + ".exr")});
  }
  const std::vector<Outcome> outcomes = ferrowispAll(runs);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Outcome& r = outcomes[i];
    EXPECT_EQ(r.exitCode, 3) << r.err;
    // The last line is ours; a decoder's own library may have printed before it.
    const std::size_t last = r.err.rfind('\n', r.err.size() - 2);
    const std::string line = r.err.substr(last == std::string::npos ? 0 : last + 1);
    EXPECT_EQ(line.rfind("ferrowisp: error: cannot read input '" + at(cases[i].name) + "'", 0), 0u)
        << r.err;
    EXPECT_FALSE(fs::exists(at(std::string("out-") + cases[i].name + ".exr")));
  }
  EXPECT_EQ(filesIn(dir).size(), std::size(cases)) << "a temporary file was left";
}

}  // namespace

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

// Frames 1 to 6 on disk but 3, flat, their grey level naming the frame; a
// horizontal wire across the middle and a steep Slope, so the middle of the
// band is the frame Frame Offset read.
float level(long frame) { return float(20 * frame) / 255.0f; }

TEST_F(Cli, MissingFramesAreAnErrorUnlessToldHowToFillThem) {
  for (long f : {1, 2, 4, 5, 6})
    save(at("p." + std::to_string(f) + ".png"), flat(32, 32, level(f)));
  struct Case {
    std::vector<std::string> args;
    int exit;
    const char* message;                        // in the error, or ""
    std::vector<std::pair<long, long>> frames;  // frame written, frame in the band (0: transparent)
    std::vector<std::pair<long, long>>
        around;  // frame written, frame outside the band (0: transparent)
  };
  const std::vector<std::string> offset1{"--style", "frame-offset", "--frame-offset", "1"};
  const Case cases[] = {
      {{"--frames", "1-5"}, 3, "p.3.png' does not exist: frame 3 is missing", {}, {}},
      {std::vector<std::string>{"--frames", "2"} + offset1,
       3,
       "Frame Offset 1 at frame 2 reads frame 3",
       {},
       {}},
      {std::vector<std::string>{"--frames", "2,4,6", "--missing-frames", "black"} + offset1,
       0,
       "",
       {{2, 0}, {4, 5}, {6, 0}},  // frame 7 is past the end
       {}},
      {std::vector<std::string>{"--frames", "2,4,6", "--missing-frames", "Nearest"} + offset1,
       0,
       "",
       {{2, 2}, {4, 5}, {6, 0}},  // of 2 and 4, as near to 3, the earlier; 7 still past the end
       {}},
      {{"--frames", "3", "--missing-frames", "black"}, 0, "", {}, {{3, 0}}},
      {{"--frames", "3-4", "--missing-frames", "nearest"}, 0, "", {}, {{3, 2}, {4, 4}}},
      {{"--frames", "7", "--missing-frames", "nearest"}, 0, "", {}, {{7, 6}}},
      {{"--frames", "3", "--missing-frames", "some"}, 2, "use error, black or nearest", {}, {}},
  };
  std::vector<std::vector<std::string>> runs;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    fs::create_directories(dir / std::to_string(i));
    runs.push_back(std::vector<std::string>{
                       "render", at("p.%d.png"), at(std::to_string(i) + "/o.%d.png"), "--slope",
                       "0.01", "--point-a", "2,16", "--point-b", "30,16", "--thickness", "4"} +
                   cases[i].args);
  }
  const std::vector<Outcome> outcomes = ferrowispAll(runs);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const Outcome& r = outcomes[i];
    SCOPED_TRACE(commandLine(c.args));
    ASSERT_EQ(r.exitCode, c.exit) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.exit != 0) {
      EXPECT_TRUE(filesIn(dir / std::to_string(i)).empty());
    }
    const auto check = [&](long frame, long shown, int y) {
      const Loaded out = load(dir / std::to_string(i) / ("o." + std::to_string(frame) + ".png"));
      ASSERT_TRUE(out.ok) << "frame " << frame;
      const float* px = out.picture.at(16, y);
      if (shown == 0) {
        EXPECT_EQ(px[3], 0.0f) << "frame " << frame << " row " << y;
      } else {
        EXPECT_EQ(px[3], 1.0f) << "frame " << frame << " row " << y;
        EXPECT_NEAR(px[0], level(shown), 0.5 / 255) << "frame " << frame << " row " << y;
      }
    };
    for (const auto& [frame, shown] : c.frames) check(frame, shown, 16);
    for (const auto& [frame, shown] : c.around) check(frame, shown, 2);
  }
}

}  // namespace

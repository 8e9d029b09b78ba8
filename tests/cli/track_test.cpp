// `ferrowisp track` on short sequences with a wire drawn at known places on
// every frame: the file it writes, its lost frames and its refusals.
#include "tests/cli/cli_support.h"
#include "tests/fit/draw_wire.h"

namespace {

using namespace cli_test;

constexpr int kTrackW = 160, kTrackH = 120, kTrackFrames = 5;

struct Row {
  long frame;
  double ax, ay, bx, by;
};

std::vector<Row> readCsv(const std::string& path) {
  std::ifstream f(path);
  std::string line;
  std::vector<Row> rows;
  std::getline(f, line);  // the header
  while (std::getline(f, line)) {
    Row r{};
    char c;
    std::istringstream s(line);
    s >> r.frame >> c >> r.ax >> c >> r.ay >> c >> r.bx >> c >> r.by;
    rows.push_back(r);
  }
  return rows;
}

Picture toPicture(const fit_test::Rgb& rgb) {
  Picture p(rgb.width, rgb.height);
  for (int y = 0; y < rgb.height; ++y)
    for (int x = 0; x < rgb.width; ++x)
      for (int c = 0; c < 3; ++c) p.at(x, y)[c] = rgb.at(x, y)[c];
  return p;
}

// Frame f's wire: both ends moving, differently, as the camera pans.
fit_test::Wire wireOn(int f) {
  return {{18.0 + 3.0 * f + 0.4 * f * f, 96.0 - 2.0 * f},
          {140.0 - 1.5 * f, 22.0 + 2.5 * f},
          2.5,
          0.08f};
}

TEST_F(Cli, TrackFollowsAMovingWireBothWaysFromTheStartFrame) {
  for (int f = 1; f <= kTrackFrames; ++f) {
    fit_test::Rgb rgb = fit_test::texture(kTrackW, kTrackH);
    if (f != 4) fit_test::draw(rgb, wireOn(f));  // frame 4: the wire is gone
    save(at("plate." + std::to_string(f) + ".png"), toPicture(rgb));
  }
  fit::Point ra, rb;
  fit_test::roughClicks(wireOn(3), 6.0, 1.5, ra, rb);
  std::ostringstream a, b;
  a << ra.x << ',' << ra.y;
  b << rb.x << ',' << rb.y;
  const Outcome r =
      ferrowisp({"track", at("plate.%d.png"), "--frames", "1-5", "--start", "3", "--point-a",
                 a.str(), "--point-b", b.str(), "--out", at("wire.csv")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("lost on frame 4"), std::string::npos) << r.err;
  const std::vector<Row> rows = readCsv(at("wire.csv"));
  ASSERT_EQ(rows.size(), std::size_t(kTrackFrames));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.frame);
    if (row.frame == 4) {
      // The last good fit going away from the start frame: frame 3's.
      EXPECT_EQ(row.ax, rows[2].ax);
      EXPECT_EQ(row.by, rows[2].by);
      continue;
    }
    // The points on the centre line, past the true ends.
    const fit_test::Wire w = wireOn(int(row.frame));
    EXPECT_LT(fit_test::offLine(w, {row.ax, row.ay}), 0.2);
    EXPECT_LT(fit_test::offLine(w, {row.bx, row.by}), 0.2);
    const double len = std::hypot(w.b.x - w.a.x, w.b.y - w.a.y);
    const double ux = (w.b.x - w.a.x) / len, uy = (w.b.y - w.a.y) / len;
    const double beforeA = (w.a.x - row.ax) * ux + (w.a.y - row.ay) * uy;
    const double pastB = (row.bx - w.b.x) * ux + (row.by - w.b.y) * uy;
    EXPECT_GT(beforeA, 2.0);
    EXPECT_LT(beforeA, 4.0);
    EXPECT_GT(pastB, 2.0);
    EXPECT_LT(pastB, 4.0);
  }
  // The file is what --track reads.
  const Outcome render = ferrowisp({"render", at("plate.%d.png"), at("out.%d.png"), "--frames",
                                    "1-5", "--track", at("wire.csv"), "--quiet"});
  EXPECT_EQ(render.exitCode, 0) << render.err;
}

TEST_F(Cli, TrackRefusesBadInputWithTheReason) {
  for (int f = 1; f <= 3; ++f) save(at("p." + std::to_string(f) + ".png"), texture(64, 48));
  const std::string in = at("p.%d.png"), out = at("t.csv");
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string message;
  };
  const std::vector<Case> cases{
      {{"track", in, "--frames", "1-3", "--point-a", "5,5", "--point-b", "50,40", "--start", "7",
        "--out", out},
       2,
       "--start 7 is not one of the frames"},
      {{"track", in, "--frames", "1-3", "--point-a", "5,5", "--point-b", "50;40", "--out", out},
       2,
       "Point B takes X,Y"},
      {{"track", in, "--frames", "1-3", "--point-a", "5,5", "--out", out}, 2, "--point-b"},
      {{"track", in, "--point-a", "5,5", "--point-b", "50,40", "--out", out}, 2, "--frames"},
      {{"track", in, "--frames", "1-4", "--point-a", "5,5", "--point-b", "50,40", "--out", out},
       3,
       "p.4.png"},
  };
  std::vector<std::vector<std::string>> runs;
  for (const Case& c : cases) runs.push_back(c.args);
  const std::vector<Outcome> outcomes = ferrowispAll(runs);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(outcomes[i].exitCode, cases[i].exit) << outcomes[i].err;
    EXPECT_NE(outcomes[i].err.find(cases[i].message), std::string::npos) << outcomes[i].err;
  }
  EXPECT_FALSE(fs::exists(out)) << "no track file is written for bad input";
}

}  // namespace

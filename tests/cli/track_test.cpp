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

// Two wires: the file numbers them, and a render from it rebuilds both.
TEST_F(Cli, TrackWritesAWireColumnForSeveralWiresAndRenderReadsIt) {
  const auto second = [](int f) {
    return fit_test::Wire{{30.0 + 2 * f, 15.0}, {150.0, 60.0 - 2 * f}, 2.0, 0.9f};
  };
  std::vector<Picture> clean, wired;
  for (int f = 1; f <= 3; ++f) {
    fit_test::Rgb rgb = fit_test::texture(kTrackW, kTrackH);
    clean.push_back(toPicture(rgb));
    fit_test::draw(rgb, wireOn(f));
    fit_test::draw(rgb, second(f));
    wired.push_back(toPicture(rgb));
    save(at("plate." + std::to_string(f) + ".png"), wired.back());
  }
  const auto rough = [](const fit_test::Wire& w) {
    fit::Point a, b;
    fit_test::roughClicks(w, 6.0, 1.0, a, b);
    std::ostringstream s;
    s << a.x << ',' << a.y << ',' << b.x << ',' << b.y;
    return s.str();
  };
  const Outcome t =
      ferrowisp({"track", at("plate.%d.png"), "--frames", "1-3", "--wire", rough(wireOn(1)),
                 "--wire", rough(second(1)), "--out", at("wires.csv"), "-q"});
  ASSERT_EQ(t.exitCode, 0) << t.err;
  const std::string csv = slurp(at("wires.csv"));
  EXPECT_EQ(csv.rfind("frame,ax,ay,bx,by,wire\n", 0), 0u) << csv;
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 7) << csv;
  const Outcome r = ferrowisp({"render", at("plate.%d.png"), at("out.%d.png"), "--frames", "1-3",
                               "--track", at("wires.csv"), "--thickness", "2.5", "--slope", "1",
                               "--mirror-blend", "0.5", "--quiet"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (int f = 1; f <= 3; ++f) {
    SCOPED_TRACE(f);
    const Picture out = load(at("out." + std::to_string(f) + ".png")).picture;
    for (const fit_test::Wire& w : {wireOn(f), second(f)}) {
      const Segment s{w.a.x, w.a.y, w.b.x, w.b.y};
      double before = 0, after = 0;
      for (int y = 0; y < kTrackH; ++y) {
        for (int x = 0; x < kTrackW; ++x) {
          if (s.distance(x, y) > w.width / 2 + 1) continue;
          const float* c = clean[std::size_t(f - 1)].at(x, y);
          before += std::abs(wired[std::size_t(f - 1)].at(x, y)[1] - c[1]);
          after += std::abs(out.at(x, y)[1] - c[1]);
        }
      }
      EXPECT_LT(after, before / 5) << "the wire from " << w.a.x << "," << w.a.y;
    }
  }
}

TEST_F(Cli, TrackRefusesBadInputWithTheReason) {
  for (int f = 1; f <= 3; ++f) save(at("p." + std::to_string(f) + ".png"), texture(64, 48));
  const std::string in = at("p.%d.png"), out = at("t.csv");
  std::ofstream(at("zero.csv")) << "1,2,3,40,30,0\n";
  std::ofstream(at("gap.csv")) << "1,2,3,40,30,1\n1,5,3,40,35,3\n";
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
      {{"track", in, "--frames", "1-3", "--wire", "5,5,30,20,50,40", "--out", out},
       2,
       "two distinct points"},
      {{"render", in, at("o.%d.png"), "--frames", "1-3", "--track", at("zero.csv")},
       3,
       "the wire '0' is not a number from 1 to 1000"},
      {{"render", in, at("o.%d.png"), "--frames", "1-3", "--track", at("gap.csv")},
       3,
       "tracks wire 3 but not every wire before it"},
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

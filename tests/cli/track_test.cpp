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
  int wire;  // 1 on a line without the column
};

// The lines of a track file after its header.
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
    if (!(s >> c >> r.wire)) r.wire = 1;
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

// Of several wires, the note names the one lost; lost on the start frame,
// it has no good fit to keep, and keeps its rough points.
TEST_F(Cli, TrackNamesTheWireItLost) {
  for (int f = 1; f <= 3; ++f) {
    fit_test::Rgb rgb = fit_test::texture(kTrackW, kTrackH);
    fit_test::draw(rgb, wireOn(f));
    save(at("plate." + std::to_string(f) + ".png"), toPicture(rgb));
  }
  fit::Point a, b;
  fit_test::roughClicks(wireOn(1), 6.0, 1.0, a, b);
  std::ostringstream found;
  found << a.x << ',' << a.y << ',' << b.x << ',' << b.y;
  const Outcome t = ferrowisp({"track", at("plate.%d.png"), "--frames", "1-3", "--wire",
                               found.str(), "--wire", "20,10,60,12", "--out", at("wires.csv")});
  ASSERT_EQ(t.exitCode, 0) << t.err;
  EXPECT_NE(t.err.find("note: wire 2 was lost on 3 frames (1 to 3): each keeps the last good fit "
                       "before it, going away from the start frame, or the rough points before "
                       "the first\n"),
            std::string::npos)
      << t.err;
  EXPECT_EQ(t.err.find("wire 1"), std::string::npos) << t.err;
  for (const Row& row : readCsv(at("wires.csv"))) {
    if (row.wire != 2) continue;
    EXPECT_EQ(row.ax, 20);
    EXPECT_EQ(row.by, 12);
  }
}

// ---- Bent wires --------------------------------------------------------------

// Frame f's sagging cable: its ends and its lowest point move, each its own way.
struct Cable {
  fit::Point a, joint, b;
};
Cable cableOn(int f) {
  return {{12.0 + 1.5 * f, 60.0 + f},
          {80.0 + 2.0 * f, 95.0 - 1.5 * f},
          {148.0 - f, 62.0 + 0.5 * f * f}};
}
constexpr double kCableWidth = 2.5;
constexpr float kCableLevel = 0.07f;

void drawCable(fit_test::Rgb& rgb, const Cable& c) {
  fit_test::draw(rgb, {c.a, c.joint, kCableWidth, kCableLevel});
  fit_test::draw(rgb, {c.joint, c.b, kCableWidth, kCableLevel});
}

std::string pointsText(const std::vector<fit::Point>& points) {
  std::ostringstream s;
  for (const fit::Point& p : points) s << (s.tellp() > 0 ? "," : "") << p.x << ',' << p.y;
  return s.str();
}

// A straight wire and a bent one tracked at once: the bent one is a line a
// segment, in order along it, each joint one point on both of its lines,
// where the cable bends; its outer ends are found as a straight wire's are.
// On frame 4 the cable's right half is gone: its end keeps frame 3's place,
// the joint stays on the left half, and frame 5 finds both again.
TEST_F(Cli, TrackFollowsABentWireWithItsJointWhereItBends) {
  const auto straight = [](int f) {
    return fit_test::Wire{{20.0, 15.0 + f}, {140.0 - f, 22.0}, 2.0, 0.9f};
  };
  for (int f = 1; f <= kTrackFrames; ++f) {
    fit_test::Rgb rgb = fit_test::texture(kTrackW, kTrackH);
    fit_test::draw(rgb, straight(f));
    const Cable c = cableOn(f);
    if (f == 4) {
      fit_test::draw(rgb, {c.a, c.joint, kCableWidth, kCableLevel});
    } else {
      drawCable(rgb, c);
    }
    save(at("plate." + std::to_string(f) + ".png"), toPicture(rgb));
  }
  // Rough points as a user clicks them on frame 2: inside the ends, beside
  // the line, the joint a little off the bend.
  const Cable c = cableOn(2);
  fit::Point ra, rb, unused;
  fit_test::roughClicks({c.a, c.joint}, 6.0, 1.5, ra, unused);
  fit_test::roughClicks({c.joint, c.b}, 6.0, 1.5, unused, rb);
  fit::Point sa, sb;
  fit_test::roughClicks(straight(2), 6.0, 1.0, sa, sb);
  const Outcome r = ferrowisp({"track", at("plate.%d.png"), "--frames", "1-5", "--start", "2",
                               "--wire", pointsText({sa, sb}), "--wire",
                               pointsText({ra, {c.joint.x + 1.2, c.joint.y - 0.8}, rb}), "--out",
                               at("wires.csv")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("lost on frame 4:"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(at("wires.csv")).rfind("frame,ax,ay,bx,by,wire\n", 0), 0u);
  const std::vector<Row> lines = readCsv(at("wires.csv"));
  // Wire 1 a line a frame, then wire 2 two lines a frame.
  ASSERT_EQ(lines.size(), std::size_t(3 * kTrackFrames));
  for (int f = 1; f <= kTrackFrames; ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    const Row& one = lines[std::size_t(f - 1)];
    EXPECT_EQ(one.frame, f);
    EXPECT_EQ(one.wire, 1);
    EXPECT_LT(fit_test::offLine(straight(f), {one.ax, one.ay}), 0.2);
    const Row& first = lines[std::size_t(kTrackFrames + 2 * (f - 1))];
    const Row& second = lines[std::size_t(kTrackFrames + 2 * (f - 1) + 1)];
    for (const Row* l : {&first, &second}) {
      EXPECT_EQ(l->frame, f);
      EXPECT_EQ(l->wire, 2);
    }
    EXPECT_EQ(first.bx, second.ax) << "the segments meet at one point";
    EXPECT_EQ(first.by, second.ay);
    const Cable truth = cableOn(f);
    const fit_test::Wire left{truth.a, truth.joint}, right{truth.joint, truth.b};
    if (f == 4) {
      const Row& before = lines[std::size_t(kTrackFrames + 2 * 2 + 1)];
      EXPECT_EQ(second.bx, before.bx);
      EXPECT_EQ(second.by, before.by);
      EXPECT_LT(fit_test::offLine(left, {first.bx, first.by}), 0.2);
      EXPECT_LT(std::hypot(first.bx - truth.joint.x, first.by - truth.joint.y), 3.0);
      continue;
    }
    EXPECT_LT(std::hypot(first.bx - truth.joint.x, first.by - truth.joint.y), 0.25)
        << "the joint at " << first.bx << "," << first.by;
    EXPECT_LT(fit_test::offLine(left, {first.ax, first.ay}), 0.2);
    EXPECT_LT(fit_test::offLine(right, {second.bx, second.by}), 0.2);
    // The outer ends 3 px past the cable's ends, as a straight wire's.
    EXPECT_NEAR(std::hypot(first.ax - truth.a.x, first.ay - truth.a.y), 3.0, 1.0);
    EXPECT_NEAR(std::hypot(second.bx - truth.b.x, second.by - truth.b.y), 3.0, 1.0);
  }
}

// A file of a bent wire renders each frame as --wire of that frame's
// points does, bit for bit, between tracked frames too, the cable gone at
// its bend as everywhere else.
TEST_F(Cli, TrackOfABentWireRendersAsItsWireDoes) {
  // Points that halve exactly, so frame 2's are exactly known.
  const std::vector<std::vector<fit::Point>> tracked{{{10, 50}, {80, 80}, {150, 52}},
                                                     {{12, 54}, {84, 76}, {148, 56}}};
  const std::vector<std::vector<fit::Point>> points{
      tracked[0], {{11, 52}, {82, 78}, {149, 54}}, tracked[1]};
  std::vector<Picture> clean, wired;
  for (int f = 1; f <= 3; ++f) {
    fit_test::Rgb rgb = fit_test::texture(kTrackW, kTrackH);
    clean.push_back(toPicture(rgb));
    const auto& p = points[std::size_t(f - 1)];
    drawCable(rgb, {p[0], p[1], p[2]});
    wired.push_back(toPicture(rgb));
    save(at("plate." + std::to_string(f) + ".png"), wired.back());
  }
  {
    std::ofstream csv(at("cable.csv"));
    csv << "frame,ax,ay,bx,by,wire\n";
    for (const auto& [frame, p] : {std::pair{1, tracked[0]}, std::pair{3, tracked[1]}}) {
      for (std::size_t i = 0; i + 1 < p.size(); ++i)
        csv << frame << ',' << p[i].x << ',' << p[i].y << ',' << p[i + 1].x << ',' << p[i + 1].y
            << ",1\n";
    }
  }
  const std::vector<std::string> controls{"--thickness",    "2.5", "--slope", "1",
                                          "--mirror-blend", "0.5", "--quiet"};
  std::vector<std::vector<std::string>> runs{
      std::vector<std::string>{"render", at("plate.%d.png"), at("tracked.%d.png"), "--frames",
                               "1-3", "--track", at("cable.csv")} +
          controls,
      {"render", at("plate.%d.png"), at("dry.%d.png"), "--frames", "1-3", "--track",
       at("cable.csv"), "--dry-run"}};
  for (int f = 1; f <= 3; ++f) {
    runs.push_back(std::vector<std::string>{"render", at("plate." + std::to_string(f) + ".png"),
                                            at("wire." + std::to_string(f) + ".png"), "--wire",
                                            pointsText(points[std::size_t(f - 1)])} +
                   controls);
  }
  const std::vector<Outcome> r = ferrowispAll(runs);
  for (const Outcome& o : r) ASSERT_EQ(o.exitCode, 0) << o.err;
  EXPECT_NE(r[1].out.find("frame 2: read " + at("plate.2.png") + "; write " + at("dry.2.png") +
                          "; Wire 1 11,52,82,78,149,54, Removal Style"),
            std::string::npos)
      << "--dry-run shows the chain between tracked frames: " << r[1].out;
  for (int f = 1; f <= 3; ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    const Picture got = load(at("tracked." + std::to_string(f) + ".png")).picture;
    const Picture want = load(at("wire." + std::to_string(f) + ".png")).picture;
    ASSERT_EQ(got.width, want.width);
    int differ = 0;
    for (int y = 0; y < got.height; ++y)
      for (int x = 0; x < got.width; ++x)
        for (int k = 0; k < 4; ++k) differ += got.at(x, y)[k] != want.at(x, y)[k];
    EXPECT_EQ(differ, 0);
    // Near the bend, the cable is gone.
    const fit::Point joint = points[std::size_t(f - 1)][1];
    double before = 0, after = 0;
    for (int y = 0; y < kTrackH; ++y) {
      for (int x = 0; x < kTrackW; ++x) {
        if (std::hypot(x - joint.x, y - joint.y) > 4) continue;
        const float* c = clean[std::size_t(f - 1)].at(x, y);
        before += std::abs(wired[std::size_t(f - 1)].at(x, y)[1] - c[1]);
        after += std::abs(got.at(x, y)[1] - c[1]);
      }
    }
    EXPECT_LT(after, before / 5);
  }
}

TEST_F(Cli, TrackRefusesBadInputWithTheReason) {
  for (int f = 1; f <= 3; ++f) save(at("p." + std::to_string(f) + ".png"), texture(64, 48));
  const std::string in = at("p.%d.png"), out = at("t.csv");
  std::ofstream(at("zero.csv")) << "1,2,3,40,30,0\n";
  std::ofstream(at("gap.csv")) << "1,2,3,40,30,1\n1,5,3,40,35,3\n";
  // A second line of a frame that does not start where the first ends.
  std::ofstream(at("apart.csv")) << "frame,ax,ay,bx,by,wire\n1,2,3,20,30,1\n1,21,30,40,10,1\n";
  // Two segments on frame 1, one on frame 3.
  std::ofstream(at("count.csv")) << "1,2,3,20,30,1\n1,20,30,40,10,1\n3,2,3,40,10,1\n";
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
      {{"track", in, "--frames", "1-3", "--wire", "5,5,5,5,5,5", "--out", out},
       2,
       "two distinct points"},
      {{"render", in, at("o.%d.png"), "--frames", "1-3", "--track", at("apart.csv")},
       2,
       "line 3: frame 1 is tracked twice for wire 1, and not as the next segment of a bent wire: "
       "its Point A is not Point B of line 2"},
      {{"render", in, at("o.%d.png"), "--frames", "1-3", "--track", at("count.csv")},
       2,
       "wire 1 has 2 segments on frame 1 but 1 segment on frame 3"},
      {{"render", in, at("o.%d.png"), "--frames", "1-3", "--track", at("zero.csv")},
       2,
       "the wire '0' is not a number from 1 to 1000"},
      {{"render", in, at("o.%d.png"), "--frames", "1-3", "--track", at("gap.csv")},
       2,
       "tracks wire 3 but not every wire before it"},
      {{"track", in, "--frames", "1-4", "--point-a", "5,5", "--point-b", "50,40", "--out", out},
       3,
       "p.4.png"},
      // The track file would replace a frame of the plate: one it reads, or one it does not.
      {{"track", in, "--frames", "1-3", "--point-a", "5,5", "--point-b", "50,40", "--out",
        at("p.2.png")},
       2,
       "--out '" + at("p.2.png") + "' is an input file: refusing to write over it"},
      {{"track", in, "--frames", "1-2", "--point-a", "5,5", "--point-b", "50,40", "--out",
        at("p.3.png")},
       2,
       "is frame 3 of the input sequence"},
      // Frames of two sizes: refused as render refuses them.
      {{"track", at("q.%d.png"), "--frames", "1-2", "--point-a", "5,5", "--point-b", "30,40",
        "--out", out},
       3,
       "input '" + at("q.2.png") + "' does not match '" + at("q.1.png") +
           "': the data window is 32x48 at 0,0, not 64x48 at 0,0"},
      // Refused before any tracking, as render refuses its outputs.
      {{"track", in, "--frames", "1-3", "--point-a", "5,5", "--point-b", "50,40", "--out",
        at("folder")},
       4,
       "cannot write track file '" + at("folder") + "': it is a directory"},
      {{"track", in, "--frames", "1-3", "--point-a", "5,5", "--point-b", "50,40", "--out",
        at("p.1.png") + "/t.csv"},
       4,
       "the folder '" + at("p.1.png") + "' is not a folder"},
  };
  fs::create_directories(at("folder"));
  save(at("q.1.png"), texture(64, 48));
  save(at("q.2.png"), texture(32, 48));
  std::vector<std::vector<std::string>> runs;
  for (const Case& c : cases) runs.push_back(c.args);
  const std::vector<Outcome> outcomes = ferrowispAll(runs);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(outcomes[i].exitCode, cases[i].exit) << outcomes[i].err;
    EXPECT_NE(outcomes[i].err.find(cases[i].message), std::string::npos) << outcomes[i].err;
  }
  EXPECT_FALSE(fs::exists(out)) << "no track file is written for bad input";
  for (const char* frame : {"p.2.png", "p.3.png"})
    EXPECT_EQ(load(at(frame)).picture.width, 64) << frame << " is no longer the plate's frame";
}

// A cable sagging 10 % of its span, panning, from three rough clicks on
// frame 1: every frame is a curve of as many segments as the first (a line a
// segment, the wire numbered), its corners within 0.2 px of the cable.
TEST_F(Cli, TrackFollowsASaggingCableAsACurve) {
  const auto cableAt = [](int f) {
    return fit_test::sagging({12.0 + 1.5 * f, 30.0 + 0.8 * f}, {228.0 + 1.2 * f, 44.0 - 0.6 * f},
                             21.0 + 0.3 * f);
  };
  for (int f = 1; f <= kTrackFrames; ++f) {
    fit_test::Rgb rgb = fit_test::texture(250, 140);
    fit_test::drawPath(rgb, cableAt(f), 2.5, {0.08f, 0.08f, 0.08f});
    save(at("sag." + std::to_string(f) + ".png"), toPicture(rgb));
  }
  const std::vector<fit::Point> start = cableAt(1);
  const fit::Point c1 = start[10], c2 = start[start.size() / 2], c3 = start[start.size() - 11];
  const Outcome r =
      ferrowisp({"track", at("sag.%d.png"), "--frames", "1-5", "--wire",
                 pointsText({{c1.x, c1.y + 1.5}, {c2.x + 0.5, c2.y - 1.8}, {c3.x, c3.y + 1.2}}),
                 "--out", at("sag.csv")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(slurp(at("sag.csv")).rfind("frame,ax,ay,bx,by,wire\n", 0), 0u);
  const std::vector<Row> lines = readCsv(at("sag.csv"));
  ASSERT_EQ(lines.size() % kTrackFrames, 0u);
  const std::size_t segments = lines.size() / kTrackFrames;
  EXPECT_GT(segments, 3u);
  for (int f = 1; f <= kTrackFrames; ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    const std::vector<fit::Point> truth = cableAt(f);
    for (std::size_t k = 0; k < segments; ++k) {
      const Row& l = lines[std::size_t(f - 1) * segments + k];
      EXPECT_EQ(l.frame, f);
      EXPECT_EQ(l.wire, 1);
      if (k + 1 < segments) {
        const Row& next = lines[std::size_t(f - 1) * segments + k + 1];
        EXPECT_EQ(l.bx, next.ax);
        EXPECT_EQ(l.by, next.ay);
        EXPECT_LT(fit_test::offPath(truth, {l.bx, l.by}), 0.2)
            << "a joint at " << l.bx << "," << l.by;
      }
    }
    // The outer ends 3 px past the cable's.
    const Row& first = lines[std::size_t(f - 1) * segments];
    const Row& last = lines[std::size_t(f) * segments - 1];
    EXPECT_NEAR(std::hypot(first.ax - truth.front().x, first.ay - truth.front().y), 3.0, 1.5);
    EXPECT_NEAR(std::hypot(last.bx - truth.back().x, last.by - truth.back().y), 3.0, 1.5);
  }
}

}  // namespace

// Controls animated from a keys file: between keys as the host animates
// them, and the lines a keys file gets wrong.
#include "tests/cli/cli_support.h"

namespace {

using namespace cli_test;

// Points, style and thickness are keyed at frames 1 and 3, which makes frame 2 an exact midpoint,
// while Frame Offset runs from frame 1 to 4. Control names come in three spellings, and a point's
// value has its own comma, so the value must be the rest of the line. Slope and Mirror Blend are
// left without keys.
constexpr const char* kKeys =
    "frame,control,value\n"
    "# a wire coming down and closer: thicker, then displaced\n"
    "1,point-a,2,6\n"
    "1,point-b,30,6\n"
    "3,Point A,2,22\n"
    "3,POINT-B, 30, 22\n"
    "1,style,fade\n"
    "3,Removal Style,displace\n"
    "1,thickness,1\n"
    "3,thickness,5\n"
    "1,frame-offset,-1\n"
    "4,frame-offset,2\n";

// Counts the rows of column 16 whose alpha is below 1, each comparison adding 0 or 1. Column 16
// lies midway along a wire drawn from x 2 to x 30, so the count grows with the band's height. The
// picture must be more than 16 pixels wide.
int transparentRows(const Loaded& l) {
  int n = 0;
  for (int y = 0; y < l.picture.height; ++y) n += l.picture.at(16, y)[3] < 1.0f;
  return n;
}

TEST_F(Cli, KeysAnimateEveryControlAsTheHostDoes) {
  save(at("still.png"), texture(32, 32));
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // process reads it.
  std::ofstream(at("keys.csv")) << kKeys;
  const std::vector<std::string> render{"render",       at("still.png"), at("o.%d.png"),
                                        "--frames",     "1-4",           "--keys",
                                        at("keys.csv"), "--slope",       "0.01"};
  // The two runs differ only in --dry-run: the first leaves the pictures, the second prints the
  // values checked line by line.
  const std::vector<Outcome> r =
      ferrowispAll({render, render + std::vector<std::string>{"--dry-run"}});
  ASSERT_EQ(r[0].exitCode, 0) << r[0].err;
  ASSERT_EQ(r[1].exitCode, 0) << r[1].err;

  // Numbers and points in a straight line, Frame Offset to whole frames, the
  // style held to its next key, the last key's values after it.
  const char* expected[] = {
      "Point A 2,6, Point B 30,6, Removal Style fade, Thickness 1, Slope 0.01, Mirror Blend "
      "0.25, Frame Offset -1",
      "Point A 2,14, Point B 30,14, Removal Style fade, Thickness 3, Slope 0.01, Mirror Blend "
      "0.25, Frame Offset 0",
      "Point A 2,22, Point B 30,22, Removal Style displace, Thickness 5, Slope 0.01, Mirror "
      "Blend 0.25, Frame Offset 1",
      "Point A 2,22, Point B 30,22, Removal Style displace, Thickness 5, Slope 0.01, Mirror "
      "Blend 0.25, Frame Offset 2",
  };
  // Frame 2 is halfway from key 1 to key 3: y is 6 + (22 - 6) / 2 = 14 and Thickness 1 + (5 - 1) /
  // 2 = 3. Its Frame Offset is a third of the way from -1 to 2, which is 0.
  std::istringstream lines(r[1].out);
  std::string line;
  for (const char* e : expected) {
    ASSERT_TRUE(std::getline(lines, line)) << r[1].out;
    EXPECT_NE(line.find(e), std::string::npos) << line;
  }

  // What the frames hold: the band where the keys put it, wider as
  // Thickness grows, and Displace from frame 3 keeping the frame opaque.
  const Loaded f1 = load(at("o.1.png")), f2 = load(at("o.2.png"));
  ASSERT_TRUE(f1.ok && f2.ok);
  // Row 6 is the wire's centre on frame 1 and row 14 on frame 2. Checking both rows in both frames
  // shows that the band moved and did not just grow.
  EXPECT_EQ(f1.picture.at(16, 6)[3], 0.0f);
  EXPECT_EQ(f1.picture.at(16, 14)[3], 1.0f);
  EXPECT_EQ(f2.picture.at(16, 14)[3], 0.0f);
  EXPECT_EQ(f2.picture.at(16, 6)[3], 1.0f);
  EXPECT_GT(transparentRows(f2), transparentRows(f1));
  for (const char* name : {"o.3.png", "o.4.png"}) {
    const Loaded l = load(at(name));
    ASSERT_TRUE(l.ok) << name;
    EXPECT_EQ(transparentRows(l), 0) << name;
    // An untouched frame would be opaque too, so the pixel on the wire must also differ from the
    // source.
    EXPECT_FALSE(samePixel(l.picture.at(16, 22), texture(32, 32).at(16, 22))) << name;
  }
}

TEST_F(Cli, KeysAtTheFarthestFramesMoveControlsAsAsked) {
  save(at("still.png"), texture(16, 16));
  // The literal is split after the byte-order mark because a hex escape takes in every hex digit
  // that follows, and the f of "frame" is one.
  std::ofstream(at("keys.csv")) << "\xEF\xBB\xBF"
                                   "frame,control,value\n"
                                   "-999999999,thickness,2\n999999999,thickness,4\n"
                                   "-999999999,frame-offset,-10\n999999999,frame-offset,10\n";
  const Outcome r = ferrowisp({"render", at("still.png"), at("o.%d.png"), "--frames", "0", "--keys",
                               at("keys.csv"), "--dry-run"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Frame 0 is halfway between the keys: 2 + (4 - 2) / 2 = 3 for Thickness, and -10 + 20 / 2 = 0
  // for Frame Offset.
  EXPECT_NE(r.out.find("Thickness 3,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Frame Offset 0"), std::string::npos) << r.out;
}

TEST_F(Cli, KeysFileMistakesNameTheLine) {
  save(at("in.png"), texture(16, 16));
  struct Case {
    const char* keys;
    // Options added after --keys; the word TRACK in them stands for the path of the track file
    // written below.
    std::vector<std::string> more;
    int exit;
    const char* message;
  };
  const Case cases[] = {
      {"1,thickness,2\n2,colour,3\n", {}, 2, "line 2: 'colour' is not a control: use point-a"},
      {"1,thickness,200\n", {}, 2, "line 1: --thickness 200 is outside the range of Thickness"},
      {"1,thickness,2\nx1,thickness,2\n", {}, 2, "line 2: the frame 'x1' is not a whole number"},
      {"frame,control,value\n1,thickness\n", {}, 2, "line 2: expected frame,control,value"},
      {"1,slope,0.2\n1,Slope,0.3\n", {}, 2, "line 2: Slope is keyed twice at frame 1 (line 1)"},
      {"# nothing\n", {}, 2, "holds no key"},
      // Frames this far apart once wrapped between the keys: Thickness -18.
      {"-9000000000000000000,thickness,2\n9000000000000000000,thickness,3\n",
       {},
       2,
       "line 1: the frame -9000000000000000000 is outside the frames this program takes, "
       "-999999999 to 999999999"},
      {"\xEF\xBB\xBF"
       "1,thickness,2\n\x01"
       "2,thickness,3\n",
       {},
       2,
       "line 2: the frame '\\x012' is not a whole number"},
      {"1,thickness,2\n", {"--thickness", "3"}, 2, "--thickness and keys for Thickness"},
      {"1,point-a,2,2\n", {"--track", "TRACK"}, 2, "--track places the points"},
  };
  // A readable track file, so that the last case is refused for joining --track with point keys
  // and not for a missing file.
  std::ofstream(at("track.csv")) << "1,1,1,9,9\n";
  std::vector<std::vector<std::string>> runs;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Each case has a keys file of its own because the runs start only after this loop has written
    // them all.
    const std::string file = at("k" + std::to_string(i) + ".csv");
    std::ofstream(file) << cases[i].keys;
    std::vector<std::string> more = cases[i].more;
    for (std::string& m : more)
      if (m == "TRACK") m = at("track.csv");
    runs.push_back(std::vector<std::string>{"render", at("in.png"), at("out.png"), "--keys", file} +
                   more);
  }
  const std::vector<Outcome> outcomes = ferrowispAll(runs);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].keys);
    EXPECT_EQ(outcomes[i].exitCode, cases[i].exit) << outcomes[i].err;
    EXPECT_NE(outcomes[i].err.find(cases[i].message), std::string::npos) << outcomes[i].err;
    // Every case must fail, so they can share one output path. The runs are all over by now, and a
    // picture left by one of them fails this check under every case.
    EXPECT_FALSE(fs::exists(at("out.png")));
  }
}

}  // namespace

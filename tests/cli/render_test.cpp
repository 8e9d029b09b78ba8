// The built `ferrowisp` program, run as a user runs it, on small fixture
// images the tests write: what it changes, which frames it reads, where it
// puts the wire, and how it refuses bad input.
#include "tests/cli/cli_support.h"

namespace {

using namespace cli_test;

// ---- What a render changes ------------------------------------------------------
constexpr int kW = 64, kH = 48;
// The line runs from (6,40) to (58,9) inside a 64 by 48 picture. With a thickness of 3 and one
// pixel of soft edge, the band reaches x 62 and y 44 at most, so its whole outline lies inside the
// picture.
const Segment kWire{6, 40, 58, 9};
constexpr double kThickness = 3;

// Renders the same frame once in each style, then sorts every output pixel by its distance from
// the wire: far pixels must be exactly the input's, and most near ones must differ. Two frames
// with different textures are needed because frame-offset 1 on frame 1 reads frame 2; with equal
// frames that style would change nothing.
TEST_F(Cli, EachStyleChangesTheBandAndNothingElse) {
  save(at("in.01.png"), texture(kW, kH, 1));
  save(at("in.02.png"), texture(kW, kH, 2));
  // Read back from disk rather than taken from texture(), so any rounding done by the save is in
  // both sides of the exact comparison below.
  const Picture input = load(at("in.01.png")).picture;
  const std::vector<std::string> styles{"fade", "frame-offset", "displace", "displace-horizontal"};
  std::vector<std::vector<std::string>> runs;
  for (const std::string& style : styles) {
    runs.push_back(std::vector<std::string>{"render", at("in.%02d.png"), at(style + ".png"),
                                            "--frames", "1", "--style", style, "--frame-offset",
                                            "1", "--depth", "8"} +
                   kWire.args(kThickness));
  }
  // Outcomes are matched to runs by position, so outcome i belongs to styles[i].
  const std::vector<Outcome> outcomes = ferrowispAll(runs);
  for (std::size_t i = 0; i < styles.size(); ++i) {
    SCOPED_TRACE(styles[i]);
    ASSERT_EQ(outcomes[i].exitCode, 0) << outcomes[i].err;
    const Loaded out = load(at(styles[i] + ".png"));
    ASSERT_TRUE(out.ok);
    ASSERT_EQ(out.header.width, kW);
    ASSERT_EQ(out.header.height, kH);
    int changedInBand = 0, bandPixels = 0;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const double d = kWire.distance(x, y);
        const bool same = samePixel(out.picture.at(x, y), input.at(x, y));
        // The limits leave one pixel either side of the band's edge unjudged: beyond 4 px nothing
        // may change, under 2 px changes are counted, and from 2 to 4 px a partly blended pixel
        // may go either way.
        if (d > kThickness + 1.0) {
          ASSERT_TRUE(same) << "pixel " << x << "," << y << " outside the band was changed";
        } else if (d < kThickness - 1.0) {
          ++bandPixels;
          changedInBand += !same;
        }
      }
    }
    // Not every inner pixel has to differ, since a replacement can happen to equal the original.
    // More than half must, and because the comparison is strict, a band with no pixels in it fails
    // too.
    EXPECT_GT(changedInBand, bandPixels / 2)
        << "of " << bandPixels << " pixels well inside the band";
  }
}

// Smart and legacy rendering, any number of threads: the same pixels. A
// downsampled render is smaller and its band where the points land at that size.
TEST_F(Cli, HostConditionsChangeNothingButWhatTheyShould) {
  save(at("in.png"), texture(kW, kH));
  // The renders whose values are compared go to EXR, which stores floating-point values, so
  // rounding to an integer file cannot hide a small difference between them.
  const std::vector<std::pair<std::string, std::vector<std::string>>> renders{
      {"smart.exr", {"--depth", "32"}},
      {"legacy.exr", {"--depth", "32", "--legacy"}},
      {"one-thread.exr", {"--depth", "32", "--threads", "1"}},
      {"seven-threads.exr", {"--depth", "32", "--threads", "7"}},
      {"depth8.exr", {"--depth", "8"}},
      {"depth16.exr", {"--depth", "16"}},
      {"half.png", {"--downsample", "2", "--depth", "8"}},
      {"wide.png", {"--pixel-aspect", "2/1", "--depth", "8"}},
  };
  std::vector<std::vector<std::string>> runs;
  for (const auto& [name, extra] : renders) {
    runs.push_back(std::vector<std::string>{"render", at("in.png"), at(name)} +
                   kWire.args(kThickness) + extra);
  }
  const std::vector<Outcome> outcomes = ferrowispAll(runs);
  std::map<std::string, Loaded> out;
  for (std::size_t i = 0; i < renders.size(); ++i) {
    // An assertion stops the test here, because the comparisons below index into these pictures
    // and would mean nothing for a render that failed.
    ASSERT_EQ(outcomes[i].exitCode, 0) << renders[i].first << ": " << outcomes[i].err;
    out[renders[i].first] = load(at(renders[i].first));
    ASSERT_TRUE(out[renders[i].first].ok) << renders[i].first;
  }

  // This reference stays valid while out[name] is used below: a std::map does not move its
  // elements, even when a lookup inserts a new one.
  const std::vector<float>& smart = out["smart.exr"].picture.px;
  for (const char* name : {"legacy.exr", "one-thread.exr", "seven-threads.exr"}) {
    // Whole pixel vectors are compared for equality with no tolerance, so a result that depends on
    // how the work is split between threads fails even in the last bit.
    EXPECT_EQ(out[name].picture.px, smart) << name;
  }
  // Lower depths round their values, so they may stray from the 32-bit render, but by less than
  // 2.5 steps of an 8-bit scale, about 0.0098, in the worst channel of the worst pixel.
  for (const char* name : {"depth8.exr", "depth16.exr"}) {
    double worst = 0;
    for (std::size_t i = 0; i < smart.size(); ++i) {
      worst = std::max(worst, double(std::abs(out[name].picture.px[i] - smart[i])));
    }
    EXPECT_LT(worst, 2.5 / 255) << name;
  }

  const Loaded& half = out["half.png"];
  ASSERT_EQ(half.header.width, kW / 2);
  ASSERT_EQ(half.header.height, kH / 2);
  const Picture input = load(at("in.png")).picture;
  // The points shrink with the picture: (6,40) to (58,9) becomes (3,20) to (29,4.5).
  const Segment halved{kWire.ax / 2, kWire.ay / 2, kWire.bx / 2, kWire.by / 2};
  int changed = 0;
  for (int y = 0; y < half.header.height; ++y) {
    for (int x = 0; x < half.header.width; ++x) {
      // Pixel (x,y) of the half-size picture is held against input pixel (2x,2y), so outside the
      // band downsampling must pick every second pixel and not average neighbours. For example,
      // output (10,5) must equal input (20,10).
      const bool same = samePixel(half.picture.at(x, y), input.at(x * 2, y * 2));
      changed += !same;
      // Thickness halves with the points, so the band ends 1.5 px from the wire and the pixel of
      // soft edge puts the limit at 2.5.
      if (halved.distance(x, y) > kThickness / 2 + 1.0) {
        EXPECT_TRUE(same) << x << "," << y;
      }
    }
  }
  // Without this, a downsampled render that left the picture alone would pass the check above.
  EXPECT_GT(changed, 20);
}

// The bit depth of a result follows the output's file type, keeping the
// input's precision where that type can hold it. The wire stays clear of
// the edges, so an opaque input stays without alpha.
TEST_F(Cli, OutputBitDepthFollowsTheFileType) {
  const Segment inside{16, 30, 48, 18};
  // The first three fields describe the fixture to write, and the rest what the output file must
  // turn out to be.
  struct Case {
    const char* input;
    OIIO::TypeDesc inputType;
    int inputChannels;
    const char* output;
    const char* format;
    OIIO::TypeDesc type;
    // Kept apart from the type because a file can hold fewer bits than the type it is read into,
    // as a 10-bit file read as UINT16 does.
    int bits;
    int channels;
  };
  // Formats that can hold the input's type keep it. Otherwise the nearest usable one is expected:
  // 8-bit input becomes HALF in EXR, float becomes 16-bit in PNG, and JPEG falls to 8 bits and
  // drops the alpha channel.
  const Case cases[] = {
      {"in8.png", OIIO::TypeDesc::UINT8, 3, "a.png", "png", OIIO::TypeDesc::UINT8, 8, 3},
      {"in8.png", OIIO::TypeDesc::UINT8, 3, "a.exr", "openexr", OIIO::TypeDesc::HALF, 16, 3},
      {"in8.png", OIIO::TypeDesc::UINT8, 3, "a.tif", "tiff", OIIO::TypeDesc::UINT8, 8, 3},
      {"in8.png", OIIO::TypeDesc::UINT8, 3, "a.dpx", "dpx", OIIO::TypeDesc::UINT8, 8, 3},
      {"in8.png", OIIO::TypeDesc::UINT8, 3, "a.jpg", "jpeg", OIIO::TypeDesc::UINT8, 8, 3},
      {"in16.tif", OIIO::TypeDesc::UINT16, 4, "b.png", "png", OIIO::TypeDesc::UINT16, 16, 4},
      {"in16.tif", OIIO::TypeDesc::UINT16, 4, "b.dpx", "dpx", OIIO::TypeDesc::UINT16, 16, 4},
      {"in16.tif", OIIO::TypeDesc::UINT16, 4, "b.jpg", "jpeg", OIIO::TypeDesc::UINT8, 8, 3},
      {"in32.exr", OIIO::TypeDesc::FLOAT, 4, "c.exr", "openexr", OIIO::TypeDesc::FLOAT, 32, 4},
      {"in32.exr", OIIO::TypeDesc::FLOAT, 4, "c.tif", "tiff", OIIO::TypeDesc::FLOAT, 32, 4},
      {"in32.exr", OIIO::TypeDesc::FLOAT, 4, "c.png", "png", OIIO::TypeDesc::UINT16, 16, 4},
  };
  std::vector<std::vector<std::string>> runs;
  for (const Case& c : cases) {
    // Rows share inputs, so a file is written only for the first row that names it. Rows with the
    // same input name must therefore agree on its type and channels, or the later ones would be
    // tested against the wrong fixture.
    if (!fs::exists(at(c.input))) save(at(c.input), texture(kW, kH), c.inputType, c.inputChannels);
    runs.push_back(std::vector<std::string>{"render", at(c.input), at(c.output)} +
                   inside.args(kThickness));
  }
  const std::vector<Outcome> outcomes = ferrowispAll(runs);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
    ASSERT_EQ(outcomes[i].exitCode, 0) << outcomes[i].err;
    const Loaded out = load(at(c.output));
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.format, c.format);
    EXPECT_EQ(out.header.format, c.type);
    // A file without this attribute falls back to the size of its type: HALF is 2 bytes, giving 16
    // bits.
    EXPECT_EQ(out.header.get_int_attribute("oiio:BitsPerSample", int(out.header.format.size() * 8)),
              c.bits);
    EXPECT_EQ(out.header.nchannels, c.channels);
  }
}

// Renders one setup three times, as plain result, difference and side by side, and rebuilds the
// two views from the input and the plain result pixel by pixel.
TEST_F(Cli, ViewsShowTheInputAndWhatWasTouched) {
  save(at("in.png"), texture(kW, kH));
  const Picture input = load(at("in.png")).picture;
  // Shared by all three runs, so they differ only in --view and the plain result can serve as the
  // reference for the others.
  const std::vector<std::string> common =
      kWire.args(kThickness) + std::vector<std::string>{"--depth", "8"};
  ASSERT_EQ(ferrowisp(std::vector<std::string>{"render", at("in.png"), at("result.png")} + common)
                .exitCode,
            0);
  const Outcome d = ferrowisp(
      std::vector<std::string>{"render", at("in.png"), at("diff.png"), "--view", "difference"} +
      common);
  ASSERT_EQ(d.exitCode, 0) << d.err;
  const Outcome s = ferrowisp(
      std::vector<std::string>{"render", at("in.png"), at("sbs.png"), "--view", "side-by-side"} +
      common);
  ASSERT_EQ(s.exitCode, 0) << s.err;
  const Picture result = load(at("result.png")).picture;
  const Picture diff = load(at("diff.png")).picture;
  const Loaded sbs = load(at("sbs.png"));

  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      for (int c = 0; c < 3; ++c) {
        // The difference is absolute, so darkening and brightening both show as positive values.
        // Input 180 and result 200, on an 8-bit scale, must give 20, within half a step.
        EXPECT_NEAR(diff.at(x, y)[c], std::abs(result.at(x, y)[c] - input.at(x, y)[c]), 0.5 / 255)
            << x << "," << y;
      }
      // Subtracting alpha as well would give 0 for two opaque pixels and make the picture
      // invisible, so the view has to be opaque.
      EXPECT_EQ(diff.at(x, y)[3], 1.0f);
    }
  }
  // The picture is 128 wide: the input fills columns 0 to 63, and the result starts at column 64,
  // hence the kW + x below.
  ASSERT_EQ(sbs.header.width, 2 * kW);
  ASSERT_EQ(sbs.header.height, kH);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      ASSERT_TRUE(samePixel(sbs.picture.at(x, y), input.at(x, y))) << x << "," << y;
      ASSERT_TRUE(samePixel(sbs.picture.at(kW + x, y), result.at(x, y))) << x << "," << y;
    }
  }
}

// ---- Sequences -----------------------------------------------------------------
// Flat frames whose grey level names the frame, a horizontal wire across the
// middle, and a steep Slope: the middle of the band is the offset frame itself.
constexpr int kSeqSize = 32;
// Each frame is a whole 8-bit level, 20 times its number, so frame 5 is 100. Neighbouring frames
// lie 20 levels apart, far beyond the half-level tolerance, so a wrong frame cannot pass for the
// right one. Levels fit up to frame 12, which is 240.
float frameLevel(long frame) { return float(20 * frame) / 255.0f; }

// Renders ranges of a six-frame sequence with several offsets and reads two pixels of each output:
// one on the wire, which tells by its grey which frame was fetched, and one far from it, which
// must still show the frame being rendered.
TEST_F(Cli, FrameOffsetReadsTheFrameThatManyFramesAway) {
  for (long f = 1; f <= 6; ++f) {
    char name[32];
    // Four digits with leading zeros, to match the plate.####.png pattern passed to the program.
    std::snprintf(name, sizeof name, "plate.%04ld.png", f);
    save(at(name), flat(kSeqSize, kSeqSize, frameLevel(f)));
  }
  // Row 16 is the middle of the 32-pixel frame, so the pixel sampled at (16,16) lies exactly on
  // the wire.
  const Segment wire{2, 16, 30, 16};
  struct Case {
    const char* frames;
    const char* offset;
    // Zero can stand for no frame because the sequence is numbered from 1.
    std::vector<std::pair<long, long>>
        expected;  // rendered frame, frame shown in the band (0: none)
  };
  // The shown frame is the rendered one plus the offset: frames 2 to 4 with offset 2 show 4 to 6.
  // With offset 1, frame 6 would need frame 7, which is past the end.
  const Case cases[] = {
      {"2-4", "2", {{2, 4}, {3, 5}, {4, 6}}},
      {"2-4", "-1", {{2, 1}, {3, 2}, {4, 3}}},
      {"1-2", "4", {{1, 5}, {2, 6}}},  // read beyond the rendered frames
      {"5-6", "1", {{5, 6}, {6, 0}}},  // past the last frame: transparent
  };
  std::vector<std::vector<std::string>> runs;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The case number goes into the output name, since several cases render the same frames: cases
    // 0 and 1 both write frames 2 to 4 and would otherwise overwrite each other.
    runs.push_back(std::vector<std::string>{"render", at("plate.####.png"),
                                            at("c" + std::to_string(i) + ".%d.png"), "--frames",
                                            cases[i].frames, "--style", "frame-offset",
                                            "--frame-offset", cases[i].offset, "--slope", "0.01"} +
                   wire.args(4));
  }
  const std::vector<Outcome> outcomes = ferrowispAll(runs);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string("--frames ") + c.frames + " --frame-offset " + c.offset);
    ASSERT_EQ(outcomes[i].exitCode, 0) << outcomes[i].err;
    for (const auto& [frame, shown] : c.expected) {
      const Loaded out = load(at("c" + std::to_string(i) + "." + std::to_string(frame) + ".png"));
      ASSERT_TRUE(out.ok) << "frame " << frame;
      const float* middle = out.picture.at(16, 16);
      // A frame past the end is no error here: the run still exits with 0 and the band comes out
      // with zero alpha.
      if (shown == 0) {
        EXPECT_EQ(middle[3], 0.0f) << "frame " << frame;
      } else {
        EXPECT_NEAR(middle[0], frameLevel(shown), 0.5 / 255) << "frame " << frame;
        EXPECT_EQ(middle[3], 1.0f) << "frame " << frame;
      }
      // Row 2 is 14 px from the wire, well beyond the thickness of 4, so the offset must not reach
      // it. This holds for frame 6 as well, whose band is transparent.
      EXPECT_NEAR(out.picture.at(16, 2)[0], frameLevel(frame), 0.5 / 255)
          << "frame " << frame << ", outside the band";
    }
  }
}

// A still rendered to frames 1 to 4 along a track: the wire is where the
// track puts it on every frame, moving in a straight line between tracked frames.
TEST_F(Cli, TrackPlacesThePointsOnEveryFrame) {
  save(at("still.png"), texture(kSeqSize, kSeqSize));
  {
    // The inner block closes the stream before the program runs, so the whole file is on disk when
    // it is read. The text mixes a header, a comment line and spaces after commas, all of which
    // the reader has to accept. Frame 2 is left out on purpose.
    std::ofstream csv(at("track.csv"));
    csv << "frame,ax,ay,bx,by\n# horizontal wires\n1,2,6,30,6\n3,2,22,30,22\n4, 2, 26, 30, 26\n";
  }
  const Outcome r =
      ferrowisp({"render", at("still.png"), at("out.%d.png"), "--frames", "1-4", "--track",
                 at("track.csv"), "--style", "fade", "--slope", "0.01", "--thickness", "2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Frame 2 lies halfway between tracked frames 1 and 3, so its row is (6 + 22) / 2 = 14. The
  // other rows are the ones in the file.
  const std::pair<long, int> expected[] = {{1, 6}, {2, 14}, {3, 22}, {4, 26}};
  for (const auto& [frame, row] : expected) {
    const Loaded out = load(at("out." + std::to_string(frame) + ".png"));
    ASSERT_TRUE(out.ok) << "frame " << frame;
    for (int y = 0; y < kSeqSize; ++y) {
      // Fade takes alpha away where the wire is, so the alpha down one column shows its position.
      // The wire's own row must be fully clear and rows more than 3 px away fully opaque; the rows
      // between belong to the band and its edge and are not judged.
      const float alpha = out.picture.at(16, y)[3];
      if (y == row) {
        EXPECT_EQ(alpha, 0.0f) << "frame " << frame << " row " << y;
      } else if (std::abs(y - row) > 3) {
        EXPECT_EQ(alpha, 1.0f) << "frame " << frame << " row " << y;
      }
    }
  }
}

// ---- Bad input: one line, the exit status, and no file written -------------------
TEST_F(Cli, BadInputIsRefusedWithOneLineAndNoFile) {
  // The message is only a part of the expected error text, so a case can name the telling words
  // and leave out the rest.
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string message;
  };
  // Each case in a folder of its own, holding the same inputs.
  const auto fixtures = [&](const fs::path& d) {
    const auto p = [&](const char* name) { return (d / name).string(); };
    save(p("in.png"), texture(kW, kH));
    // The two small frames differ in width, 64 against 32, for the case that wants frames of one
    // size.
    save(p("small.02.png"), texture(kW, kH));
    save(p("small.03.png"), texture(kW / 2, kH));
    // Frame 2 of this sequence is left out, for the case that must name the missing file.
    save(p("gap.01.png"), texture(kW, kH));
    save(p("gap.03.png"), texture(kW, kH));
    save(p("bad.01.png"), texture(kW, kH));
    // Text under a picture's name: the file exists, so the refusal has to come from reading it.
    // The unnamed streams close at the end of their statement, so the contents are written before
    // any run.
    std::ofstream(p("bad.02.png")) << "not a picture";
    std::ofstream(p("notes.png")) << "not a picture";
    std::ofstream(p("track.csv")) << "1,2,3,4,5\n2,2,3,x,5\n";
    // Lets a case reach in.png through sub/.., a different spelling of the same file that must
    // still be seen as the input.
    fs::create_directories(d / "sub");
    // With input p%d.png and output p1%d.png, frame 1 would be written to p11.png, which is also
    // frame 11 of the input. All four files must exist for that clash to be real.
    for (const char* name : {"p1.png", "p2.png", "p11.png", "p12.png"})
      save(p(name), texture(kW, kH));
  };
  const std::string refusing = besideTestProgram("ferrowisp_refusing_module.so");
  const std::string noEntry = besideTestProgram("ferrowisp_no_entry_module.so");
  // Builds the full table with its paths inside folder d, so each case can be run in a folder of
  // its own. Every call must give the same cases in the same order, because they are picked by
  // index.
  const auto casesIn = [&](const fs::path& d) -> std::vector<Case> {
    const auto at = [&](const char* name) { return (d / name).string(); };
    const std::string in = at("in.png"), out = at("out.png");
    // The exit status tells the kind of failure: 2 for arguments or track contents that make no
    // sense, 3 for input that is missing, unreadable or mismatched, 4 for an output place that
    // cannot be used, 5 for a module that does not load, 6 for a module that reports an error.
    return {
        {{"render", at("missing.png"), out}, 3, "does not exist"},
        {{"render", at("notes.png"), out}, 3, "cannot read input"},
        {{"render", in, at("out.webp")}, 2, "unknown output format '.webp'"},
        {{"render", in, at("out")}, 2, "unknown output format"},
        {{"render", in, out, "--thickness", "100.5"},
         2,
         "outside the range of Thickness: 0 to 100"},
        {{"render", in, out, "--thickness", "thick"}, 2, "Thickness takes 0 to 100"},
        {{"render", in, out, "--slope", "1.01"}, 2, "outside the range of Slope: 0 to 1"},
        {{"render", in, out, "--slope", "-1%"}, 2, "outside the range of Slope"},
        {{"render", in, out, "--mirror-blend", "2"},
         2,
         "outside the range of Mirror Blend: 0 to 1"},
        {{"render", in, out, "--frame-offset", "-121"},
         2,
         "outside the range of Frame Offset: -120 to 120"},
        {{"render", in, out, "--frame-offset", "1.5"}, 2, "not a whole number of frames"},
        {{"render", in, out, "--style", "smudge"},
         2,
         "use fade, frame-offset, displace or displace-horizontal"},
        {{"render", in, out, "--point-a", "12"}, 2, "Point A takes X,Y in display-window pixels"},
        {{"render", in, out, "--point-b", "1,40000"}, 2, "outside the range of Point B"},
        {{"render", in, out, "--depth", "24"}, 2, "use 8, 16 or 32"},
        {{"render", in, out, "--downsample", "0"}, 2, "--downsample"},
        {{"render", in, out, "--pixel-aspect", "1/0"}, 2, "--pixel-aspect"},
        {{"render", in, out, "--threads", "none"}, 2, "--threads"},
        {{"render", in, out, "--view", "overlay"}, 2, "use result, difference or side-by-side"},
        {{"render", in, out, "--no-such-option"}, 2, "--no-such-option"},
        {{"render", at("in.%04d.%04d.png"), out}, 2, "more than one frame number"},
        {{"render", at("in.%4d.png"), out, "--frames", "1"}, 2, "bad frame pattern"},
        {{"render", at("none.%02d.png"), at("o.%02d.png")},
         3,
         "no frame of the sequence on disk; give the frames to render with --frames"},
        {{"render", at("small.%02d.png"), at("o.%02d.png"), "--frames", "3-2"},
         2,
         "the last frame comes before the first"},
        {{"render", at("small.%02d.png"), at("o.%02d.png"), "--frames", "2..3"},
         2,
         "bad frame list"},
        {{"render", at("small.%02d.png"), out, "--frames", "2-3"}, 2, "OUT needs a frame pattern"},
        {{"render", at("small.%02d.png"), at("o.%02d.png"), "--frames", "2-3"},
         3,
         "must be one size"},
        {{"render", at("gap.%02d.png"), at("o.%02d.png"), "--frames", "1-3"},
         3,
         "gap.02.png' does not exist"},
        {{"render", at("bad.%02d.png"), at("o.%02d.png"), "--frames", "1-2"},
         3,
         "cannot read input"},
        {{"render", in, out, "--track", at("missing.csv")}, 3, "cannot read track file"},
        {{"render", in, out, "--track", at("track.csv")}, 2, "line 2: 'x' is not a number"},
        {{"render", in, out, "--track", at("track.csv"), "--point-a", "1,2"},
         2,
         "leave out --point-a"},
        {{"render", in, out, "--module", at("missing.so")}, 5, "does not exist"},
        {{"render", in, out, "--module", in}, 5, "cannot load the module"},
        {{"render", in, out, "--module", noEntry}, 5, "exports no MainEntry"},
        {{"render", in, out, "--module", refusing}, 6, "error 4 (PF_Err_OUT_OF_MEMORY)"},
        {{"render", in, in}, 2, "refusing to write over it"},
        {{"render", in, (d / "sub" / ".." / "in.png").string()}, 2, "refusing to write over it"},
        {{"render", at("gap.%02d.png"), at("gap.%02d.png"), "--frames", "1"},
         2,
         "refusing to write over it"},
        {{"render", in, at("nowhere/out.png")}, 4, "does not exist"},
        // Frames of the input sequence on disk that the run does not read are still the plate's.
        {{"render", at("p%d.png"), at("p1%d.png"), "--frames", "1-2"},
         2,
         "OUT '" + at("p11.png") + "' is frame 11 of the input sequence"},
        // A job whose arguments were lost must not succeed.
        {{}, 2, "give a command"},
        {{"--module", in}, 2, "give a command"},
        {{"about", "--module", noEntry}, 5, "exports no MainEntry"},
    };
  };

  // Called only for the number of cases; the paths made from dir here are not used.
  const std::size_t count = casesIn(dir).size();
  std::vector<Case> cases;
  std::vector<std::vector<std::string>> runs;
  std::vector<fs::path> folders;
  std::set<std::string> before;
  for (std::size_t i = 0; i < count; ++i) {
    folders.push_back(dir / std::to_string(i));
    fs::create_directories(folders.back());
    fixtures(folders.back());
    // All folders get the same fixtures, so one listing serves for every case. It has to be taken
    // before the runs, or files they left behind would count as expected.
    if (i == 0) before = filesIn(folders.back());
    // Takes case i from the table built for folder i, so case 7 runs on the files in folder 7 and
    // cannot disturb another case's inputs.
    cases.push_back(casesIn(folders.back())[i]);
    runs.push_back(cases.back().args);
  }
  const std::vector<Outcome> outcomes = ferrowispAll(runs);
  for (std::size_t i = 0; i < count; ++i) {
    const Case& c = cases[i];
    const Outcome& r = outcomes[i];
    std::string line;
    // The joined command line labels any failure below, as the index alone would not tell which
    // arguments were refused.
    for (const std::string& a : c.args) line += " " + a;
    SCOPED_TRACE("ferrowisp" + line);
    EXPECT_EQ(r.exitCode, c.exit) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Exactly one line break means one line of error text, with no usage help or second message
    // after it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // Finding the prefix at position 0 means the text starts with it; rfind with a start of 0
    // looks nowhere else.
    EXPECT_EQ(r.err.rfind("ferrowisp: error: ", 0), 0u) << r.err;
    // The whole set of names is compared, so a partial or temporary file counts as left behind
    // just as a finished output does.
    EXPECT_EQ(filesIn(folders[i]), before) << "files were left behind";
  }
}

// ---- About and demo -------------------------------------------------------------
TEST_F(Cli, AboutShowsWhatTheModuleTellsTheHost) {
  // No input and no output are given: the command has to work from the module alone.
  const Outcome r = ferrowisp({"about"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Each text is searched for as it stands, spaces and line ends included, so a change of column
  // layout fails as well as a change of value. The versions and hexadecimal words are literal, and
  // have to be edited here when the module reports others.
  for (const char* text :
       {"Marrowline 1.9.1\n", "Ferrowisp, v1.10  (Win x64)\n",
        "Simple point to point line remover.", "Match name    Ferrowisp", "Entry point   MainEntry",
        "'eFKT'", "Effect API    13.28", "0x000D0600", "0x06000040", "0x08001400",
        "Frame Offset   --frame-offset  -120 to 120"}) {
    // Prints the whole output after the missing text, so a near match, such as different spacing,
    // can be seen at once.
    EXPECT_NE(r.out.find(text), std::string::npos) << "missing: " << text << "\n" << r.out;
  }
}

// Runs the demo into a folder the test does not create, so the program has to make it. The report
// must name that folder and say that something became lower; the pictures are checked for being
// readable and of one size, not for their pixels.
TEST_F(Cli, DemoWritesItsPicturesAndReportsTheRepair) {
  const Outcome r = ferrowisp({"demo", "--out", at("demo")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find(at("demo")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("lower"), std::string::npos) << r.out;
  // This picture sets the size the other six must have, so it has to load before they are compared
  // with it.
  const Loaded before = load(dir / "demo" / "before.png");
  ASSERT_TRUE(before.ok);
  for (const char* name : {"after-8bit.png", "after-16bit.png", "after-32bit.png",
                           "difference-8bit.png", "difference-16bit.png", "difference-32bit.png"}) {
    // One result and one difference picture are expected for each bit depth, so a depth that
    // failed to render shows up by its file name.
    const Loaded l = load(dir / "demo" / name);
    ASSERT_TRUE(l.ok) << name;
    EXPECT_EQ(l.header.width, before.header.width) << name;
    EXPECT_EQ(l.header.height, before.header.height) << name;
  }
}

}  // namespace

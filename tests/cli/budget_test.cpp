// A farm job's settings in-process: the memory budget and the frames it
// holds in flight, the frames read from disk, outputs renumbered and the
// check of an output left by an earlier run.
#include "cli/sequence/plan.h"
#include "cli/sequence/workers.h"
#include "cli/shared/errors.h"
#include "tests/cli/cli_support.h"

namespace {

using namespace cli_test;

constexpr std::uint64_t kMB = std::uint64_t(1) << 20;

template <typename F>
cli::Exit exitOf(F f) {
  try {
    f();
  } catch (const cli::Failure& e) {
    return e.exit();
  }
  return cli::Exit::Ok;
}

TEST(MemorySize, ReadsSizesAsFarmsWriteThemAndRefusesTheRest) {
  const std::pair<const char*, std::uint64_t> good[] = {
      {"2G", 2048 * kMB},  {"800M", 800 * kMB},  {"1.5G", 1536 * kMB}, {"512m", 512 * kMB},
      {"2GB", 2048 * kMB}, {"2GiB", 2048 * kMB}, {"64K", 64 * 1024},   {"1T", 1024 * 1024 * kMB},
      {"1000", 1000},      {"1000B", 1000},
  };
  for (const auto& [text, bytes] : good) EXPECT_EQ(cli::parseSize("--memory", text), bytes) << text;
  for (const char* bad :
       {"", "G", "-1G", "0", "0M", "2X", "1e3M", "2 G", "nan", "1..5G", "99999999T"})
    EXPECT_EQ(exitOf([&] { cli::parseSize("--memory", bad); }), cli::Exit::Usage) << bad;
}

// UHD half RGB at the float working depth, 1080p the same, and the frames
// each keeps in flight: the threads' share where memory allows, fewer where
// it does not, never fewer than one write and the frame being rendered.
TEST(FramesInFlight, KeepToTheBudgetButNeverStall) {
  const std::uint64_t uhdWorld = 3840ull * 2160 * 16, uhdFile = 3840ull * 2160 * 6;
  const std::uint64_t hdWorld = 1920ull * 1080 * 16, hdFile = 1920ull * 1080 * 6;
  // A queued write holds only its file's pixels.
  const cli::FrameBytes uhd{uhdFile + uhdWorld, uhdWorld, 2 * uhdWorld, uhdFile, 1};
  const cli::FrameBytes hd{hdFile + hdWorld, hdWorld, 2 * hdWorld, hdFile, 1};
  const cli::FrameBytes uhdOffset{uhdFile + uhdWorld, uhdWorld, 2 * uhdWorld, uhdFile, 2};
  struct Case {
    int threads;
    std::uint64_t memory;
    cli::FrameBytes bytes;
    cli::InFlight expected;
  } cases[] = {
      {15, cli::kDefaultMemory, uhd, {2, 5}},  // under 1.5 GB with the program
      {15, cli::kDefaultMemory, hd, {8, 8}},   // as many as the threads ask
      {4, cli::kDefaultMemory, hd, {2, 2}},
      {1, cli::kDefaultMemory, hd, {1, 1}},
      {15, 4096 * kMB, uhd, {8, 8}},
      {15, 1024 * kMB, uhd, {1, 5}},
      {15, 1, uhd, {0, 1}},                          // too little for anything: still renders
      {15, cli::kDefaultMemory, uhdOffset, {1, 2}},  // two pictures a frame
      {0, cli::kDefaultMemory, hd, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("threads " + std::to_string(c.threads) + ", memory " +
                 std::to_string(c.memory / kMB) + " MB");
    const cli::InFlight f = cli::framesInFlight(c.threads, c.memory, c.bytes);
    EXPECT_EQ(f.ahead, c.expected.ahead);
    EXPECT_EQ(f.behind, c.expected.behind);
    if (f.ahead + f.behind > 1) {
      EXPECT_LE(cli::bytesInFlight(f, c.bytes), c.memory);
    }
  }
}

class Settings : public Cli {
 protected:
  cli::RenderRequest request(const std::string& in, const std::string& out) const {
    cli::RenderRequest rq;
    rq.input = in;
    rq.output = out;
    return rq;
  }
};

// Without --frames a pattern renders its span on disk, gaps included (so a
// missing frame is found as --missing-frames says); nothing on disk, or a
// frame number in a folder's name, is refused with what to give instead.
TEST_F(Settings, FramesLeftOutAreTheSequencesSpanOnDisk) {
  for (const char* name :
       {"p.0998.exr", "p.1000.exr", "p.1003.exr", "p.103.exr", "p.10000.exr", "q.1001.exr"})
    std::ofstream(dir / name) << "x";
  EXPECT_EQ(cli::framesOnDisk(cli::FramePattern::parse(at("p.%04d.exr"), "IN")),
            (std::set<long>{998, 1000, 1003, 10000}));
  cli::Settings s = cli::settingsOf(request(at("p.####.exr"), at("o.####.exr")));
  EXPECT_TRUE(s.framesFromDisk);
  EXPECT_TRUE(s.numbered);
  EXPECT_EQ(s.frames.first(), 998);
  EXPECT_EQ(s.frames.last(), 10000);
  EXPECT_EQ(s.frames.count(), 10000 - 998 + 1);

  cli::RenderRequest given = request(at("p.%04d.exr"), at("o.%04d.exr"));
  given.frames = "1000-1001";
  s = cli::settingsOf(given);
  EXPECT_FALSE(s.framesFromDisk);
  EXPECT_EQ(s.frames.count(), 2);

  EXPECT_EQ(exitOf([&] { cli::settingsOf(request(at("none.%04d.exr"), at("o.%04d.exr"))); }),
            cli::Exit::Input);
  EXPECT_EQ(exitOf([&] { cli::settingsOf(request(at("d%d/p.exr"), at("o.%04d.exr"))); }),
            cli::Exit::Usage);
  // Several frames on disk into one file.
  EXPECT_EQ(exitOf([&] { cli::settingsOf(request(at("p.%04d.exr"), at("o.exr"))); }),
            cli::Exit::Usage);
}

// --out-offset renames every output, and every check of the outputs looks
// at the renamed files.
TEST_F(Settings, OutOffsetRenumbersEveryOutput) {
  cli::RenderRequest rq = request(at("p.%04d.exr"), at("o.%04d.exr"));
  rq.frames = "1001-1003";
  rq.outOffset = "-1000";
  const cli::Settings s = cli::settingsOf(rq);
  EXPECT_EQ(s.output(1001), at("o.0001.exr"));
  EXPECT_EQ(s.output(1003), at("o.0003.exr"));
  std::ofstream(dir / "o.0002.exr") << "x";
  std::ofstream(dir / "o.1002.exr") << "x";
  EXPECT_EQ(cli::existingOutputs(s), std::vector<long>{1002});
  rq.outOffset = "-1002";  // negative frame numbers, as printf writes them
  EXPECT_EQ(cli::settingsOf(rq).output(1001), at("o.-001.exr"));
  for (const char* bad : {"ten", "1.5", "1000000000"}) {
    rq.outOffset = bad;
    EXPECT_EQ(exitOf([&] { cli::settingsOf(rq); }), cli::Exit::Usage) << bad;
  }
  rq.outOffset = "1";
  rq.output = at("o.exr");
  rq.frames = "1001";
  EXPECT_EQ(exitOf([&] { cli::settingsOf(rq); }), cli::Exit::Usage) << "no frame number in OUT";
}

// --create-dir lets a missing folder pass the checks and makes it, nested;
// without it the run is refused, naming the option; a file in the way is
// refused either way.
TEST_F(Settings, CreateDirMakesMissingOutputFolders) {
  cli::RenderRequest rq = request(at("p.%d.exr"), at("new/deep/o.%d.exr"));
  rq.frames = "1-2";
  cli::Settings s = cli::settingsOf(rq);
  try {
    cli::checkOutputs(s, {});
    ADD_FAILURE() << "a missing folder passed";
  } catch (const cli::Failure& e) {
    EXPECT_EQ(e.exit(), cli::Exit::Output);
    EXPECT_NE(std::string(e.what()).find("--create-dir"), std::string::npos) << e.what();
  }
  rq.createDir = true;
  s = cli::settingsOf(rq);
  cli::checkOutputs(s, {});
  EXPECT_FALSE(fs::exists(dir / "new")) << "checked, not yet made";
  cli::createOutputFolders(s);
  EXPECT_TRUE(fs::is_directory(dir / "new" / "deep"));

  std::ofstream(dir / "file") << "x";
  rq.output = at("file/o.%d.exr");
  s = cli::settingsOf(rq);
  EXPECT_EQ(exitOf([&] { cli::checkOutputs(s, {}); }), cli::Exit::Output);
}

// An output left by an earlier run counts only when it is the image this
// run would write, read to its last byte.
TEST_F(Settings, AnOutputIsWholeOnlyWhenItReadsToTheEndAsThisRunWritesIt) {
  const fs::path whole = dir / "whole.exr";
  save(whole, texture(64, 48), OIIO::TypeDesc::HALF, 4);
  auto in = OIIO::ImageInput::open(whole.string());
  ASSERT_TRUE(in);
  const OIIO::ImageSpec expected = in->spec();
  in->close();
  const std::string bytes = slurp(whole);
  std::ofstream(dir / "empty.exr", std::ios::binary);
  std::ofstream(dir / "junk.exr", std::ios::binary) << std::string(bytes.size(), 'j');
  std::ofstream(dir / "cut.exr", std::ios::binary) << bytes.substr(0, bytes.size() * 2 / 3);
  save(dir / "small.exr", texture(32, 48), OIIO::TypeDesc::HALF, 4);
  save(dir / "rgb.exr", texture(64, 48), OIIO::TypeDesc::HALF, 3);
  save(dir / "float.exr", texture(64, 48), OIIO::TypeDesc::FLOAT, 4);
  EXPECT_TRUE(cli::outputIsWhole(whole.string(), expected, true));
  for (const char* name :
       {"empty.exr", "junk.exr", "cut.exr", "small.exr", "rgb.exr", "float.exr", "missing.exr"})
    EXPECT_FALSE(cli::outputIsWhole(at(name), expected, true)) << name;
  // Another data window only counts where the file type keeps windows.
  OIIO::ImageSpec moved = expected;
  moved.x = 5;
  EXPECT_FALSE(cli::outputIsWhole(whole.string(), moved, true));
  EXPECT_TRUE(cli::outputIsWhole(whole.string(), moved, false));
}

}  // namespace

// Frame lists and frame-number patterns as compositing and OpenImageIO tools
// write them, and the messages for what they do not say.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cli/sequence/frames.h"
#include "cli/shared/errors.h"

namespace {

// The failure's message, or "" when `f` succeeds.
template <typename F>
std::string failureOf(F f) {
  // Only cli::Failure is caught here; any other exception passes through to the calling test.
  try {
    f();
  } catch (const cli::Failure& e) {
    // EXPECT rather than ASSERT, which needs a void function and would not compile here. A wrong
    // exit code is recorded, and the message still goes back for the caller's checks.
    EXPECT_EQ(e.exit(), cli::Exit::Usage) << e.what();
    return e.what();
  }
  // Input accepted by mistake still fails its test: callers search this empty text for a non-empty
  // reason and find nothing.
  return "";
}

TEST(FrameList, GivesTheFramesOfEveryForm) {
  struct Case {
    const char* text;
    std::vector<long> frames;
  };
  // An x step keeps every nth frame from the first, and y keeps what x leaves out: 1-10x3 gives 1,
  // 4, 7, 10 and 1-10y3 the other six. A '-' can be a sign or the range mark, so -10--8 runs from
  // -10 to -8.
  const Case cases[] = {
      {"7", {7}},
      {"0", {0}},
      {"1001-1004", {1001, 1002, 1003, 1004}},
      {"1001-1010x4", {1001, 1005, 1009}},
      {"1-10x3", {1, 4, 7, 10}},
      {"1-10y3", {2, 3, 5, 6, 8, 9}},
      {"1001,1005,1010-1012", {1001, 1005, 1010, 1011, 1012}},
      {"5, 1, 3", {1, 3, 5}},     // ascending, whatever the order given
      {"1-3,2-4", {1, 2, 3, 4}},  // each frame once
      {"-3", {-3}},
      {"-2-1", {-2, -1, 0, 1}},
      {"-10--8", {-10, -9, -8}},
      {"-6--2x2", {-6, -4, -2}},
      {"4-4x5", {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const cli::FrameList list = cli::FrameList::parse(c.text);
    EXPECT_EQ(list.frames(), c.frames);
    // front() and back() need a frame in every row, and are the lowest and highest because the
    // rows are ascending.
    EXPECT_EQ(list.first(), c.frames.front());
    EXPECT_EQ(list.last(), c.frames.back());
    EXPECT_TRUE(list.contains(c.frames.back()));
    // For 1001-1010x4 this asks about 1010, which is inside the typed range but not on a step.
    EXPECT_FALSE(list.contains(c.frames.back() + 1));
  }
}

// What --skip-existing leaves to render.
TEST(FrameList, DropsTheFramesGivenAndMayEndEmpty) {
  const cli::FrameList list = cli::FrameList::parse("1-10x3");
  // 5 is not in the list 1, 4, 7, 10, and dropping it is no error; 4 and 10 go.
  EXPECT_EQ(list.without({4, 5, 10}).frames(), (std::vector<long>{1, 7}));
  EXPECT_EQ(list.without({}).frames(), list.frames());
  // An empty list is a valid result here, while parse refuses text that yields no frames, such as
  // 1-3y1.
  EXPECT_TRUE(list.without({1, 4, 7, 10}).empty());
}

TEST(FrameList, RefusesWhatItDoesNotSayWithTheFormsItTakes) {
  struct Case {
    const char* text;
    const char* why;
  };
  // The limit counts the whole list after stepping. 1-2000000x2 is exactly 1000000 odd frames, and
  // the 6 makes one too many; -999999-0 likewise fills the limit before its extra frame.
  const Case cases[] = {
      {"", "expected a number"},
      {"3-2", "the last frame comes before the first"},
      {"2..3", "unexpected '..3'"},
      {"1-10x0", "a step of 0"},
      {"1-10x", "expected a number"},
      {"1-10z2", "unexpected 'z2'"},
      {"1,", "expected a number"},
      {"1,,2", "expected a number"},
      {"x4", "expected a number"},
      {"1 2", "unexpected '2'"},
      {"1234567890", "more than 9 digits"},
      {"0-99999999", "more than 1000000 frames"},
      {"1-1000001", "more than 1000000 frames"},
      {"-999999-0,999999999", "more than 1000000 frames"},
      {"1-2000000x2,6", "more than 1000000 frames"},
      {"1-3y1", "no frames"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string message = failureOf([&] { cli::FrameList::parse(c.text); });
    EXPECT_NE(message.find(c.why), std::string::npos) << message;
    EXPECT_NE(message.find(std::string("bad frame list '") + c.text + "'"), std::string::npos)
        << message;
    EXPECT_NE(message.find("1001-1100x4"), std::string::npos) << message;
  }
}

TEST(FramePattern, NumbersFramesAsTheFieldsConventionsSay) {
  struct Case {
    const char* pattern;
    long frame;
    const char* path;
  };
  // The width is a minimum that includes the minus sign: under %04d, -5 becomes -005 and 12345
  // keeps all five digits.
  const Case cases[] = {
      {"plate.%04d.exr", 7, "plate.0007.exr"},      {"plate.%04d.exr", 12345, "plate.12345.exr"},
      {"plate.%04d.exr", -5, "plate.-005.exr"},     {"plate.%d.exr", 7, "plate.7.exr"},
      {"plate.%02d.exr", 3, "plate.03.exr"},        {"plate.####.exr", 7, "plate.0007.exr"},
      {"plate.###.exr", 7, "plate.007.exr"},        {"plate.##.exr", 7, "plate.07.exr"},
      {"plate.#.exr", 7, "plate.0007.exr"},  // a lone '#' is 4 digits, as in oiiotool
      {"plate.@@@@.exr", 7, "plate.0007.exr"},      {"plate.@.exr", 7, "plate.7.exr"},
      {"plate.@@.exr", 123, "plate.123.exr"},       {"100%%/p.%03d.dpx", 9, "100%/p.009.dpx"},
      {"shots/%04d/p.exr", 12, "shots/0012/p.exr"}, {"still.exr", 7, "still.exr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const cli::FramePattern p = cli::FramePattern::parse(c.pattern, "IN");
    EXPECT_EQ(p.at(c.frame), c.path);
    EXPECT_EQ(p.isSequence(), std::string(c.pattern) != "still.exr");
    if (p.isSequence()) {
      // frameOf must undo at. A pattern without a frame number has nothing to read back, so
      // still.exr skips this.
      EXPECT_EQ(p.frameOf(c.path), c.frame);
    }
  }
}

TEST(FramePattern, TellsTheFramesOfFileNamesOnlyInItsOwnSpelling) {
  const cli::FramePattern p = cli::FramePattern::parse("dir/plate.%04d.exr", "IN");
  struct Case {
    const char* path;
    std::optional<long> frame;
  };
  // A name counts only if the pattern would write it so: frame 1 is 0001, hence neither 1 nor
  // 00001 matches. Empty braces mean no frame.
  const Case cases[] = {
      {"dir/plate.1001.exr", 1001}, {"dir/plate.0001.exr", 1},    {"dir/plate.-001.exr", -1},
      {"dir/plate.1.exr", {}},      {"dir/plate.00001.exr", {}},  {"dir/plate.abcd.exr", {}},
      {"dir/plate.1001.tif", {}},   {"other/plate.1001.exr", {}}, {"dir/plate..exr", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(p.frameOf(c.path), c.frame) << c.path;
}

TEST(FramePattern, RefusesWhatItDoesNotSayWithTheFormsItTakes) {
  struct Case {
    const char* pattern;
    const char* why;
  };
  // Both runs of signs are ten long, one past the limit.
  const Case cases[] = {
      {"a.%04d.%04d.exr", "more than one frame number"},
      {"a.####.@@.exr", "more than one frame number"},
      {"a.%4d.exr", "'%' not followed by d or 0Nd"},
      {"a.%s.exr", "'%' not followed by d or 0Nd"},
      {"a.%0d.exr", "'%0' needs a number of digits"},
      {"a.%00d.exr", "'%0' needs a number of digits"},
      {"a.##########.exr", "more than 9 '#'"},
      {"a.@@@@@@@@@@.exr", "more than 9 '@'"},
      {"a.%", "'%' not followed by d or 0Nd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const std::string message = failureOf([&] { cli::FramePattern::parse(c.pattern, "OUT"); });
    EXPECT_NE(message.find(c.why), std::string::npos) << message;
    // The second argument of parse, here OUT, must reappear in the message, along with the whole
    // pattern.
    EXPECT_NE(message.find(std::string("bad frame pattern in OUT '") + c.pattern + "'"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("%04d (N digits"), std::string::npos) << message;
    EXPECT_NE(message.find("@@@@ (one digit per @)"), std::string::npos) << message;
  }
}

TEST(FrameList, NamesFramesSoTheyCannotBeMisread) {
  struct Case {
    std::set<long> frames;
    const char* text;
  };
  // An unbroken run needs only its count and ends. With gaps, the ends alone would mislead, so the
  // long list also shows its first eight frames before the dots.
  const Case cases[] = {
      {{7}, "frame 7"},
      {{2, 6}, "frames 2 and 6"},
      {{-3, 2, 6}, "frames -3, 2 and 6"},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9}, "9 frames (1 to 9)"},
      {{1, 3, 5, 7, 9, 11, 13, 15, 17, 19}, "10 frames (1 to 19: 1, 3, 5, 7, 9, 11, 13, 15, ...)"},
  };
  for (const Case& c : cases) EXPECT_EQ(cli::frameList(c.frames), c.text);
}

}  // namespace

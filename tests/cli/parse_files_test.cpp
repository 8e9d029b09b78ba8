// The track and keys files as the one CSV reader reads them: which first
// line is a header, what a stray byte or a frame out of range is, and that
// every mistake names its line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/effect/keys.h"
#include "cli/sequence/frames.h"
#include "cli/shared/csv.h"
#include "cli/shared/errors.h"
#include "cli/shared/log.h"
#include "cli/shared/numbers.h"
#include "cli/shared/text.h"
#include "cli/wires/track_file.h"

namespace {

namespace fs = std::filesystem;

// The failure's exit and message; exit Ok when `f` succeeds.
struct Outcome {
  cli::Exit exit = cli::Exit::Ok;
  std::string message;
};

// Runs `f` and turns a cli::Failure into an Outcome; any other exception passes through and fails
// the test. An ASSERT inside `f` returns from `f` alone, so the Outcome then still says Ok
// although the test has been marked as failed.
template <typename F>
Outcome outcomeOf(F f) {
  try {
    f();
  } catch (const cli::Failure& e) {
    return {e.exit(), e.what()};
  }
  return {};
}

// Text with NULs and other bytes spelled out.
std::string bytes(std::initializer_list<const char*> parts, std::size_t nulAt = std::string::npos) {
  std::string s;
  for (const char* p : parts) s += p;
  // The NUL goes in after the joining, because appending a const char* stops at the first NUL.
  // `nulAt` is an index into the joined text and must not exceed its length: 0 puts the NUL before
  // everything, 1 after the first byte.
  if (nulAt != std::string::npos) s.insert(nulAt, 1, '\0');
  return s;
}

TEST(TrackFile, TakesTheFirstLineAsAHeaderOnlyWhenItIsWords) {
  struct Case {
    const char* name;
    std::string text;
    double ax1001;  // Point A's x on frame 1001
  };
  // Where 1005 follows, a first line of numbers wrongly dropped as a header would show: frame 1001
  // would then come before the first tracked frame and take its x, 5 and not 1. The literals are
  // split after the mark so that its last hex escape does not take in the digits of 1001.
  const Case cases[] = {
      {"no header", "1001,1,1,9,9\n1005,5,5,20,20\n", 1},
      {"the header ferrowisp writes", "frame,ax,ay,bx,by\n1001,1,1,9,9\n1005,5,5,20,20\n", 1},
      {"a byte-order mark, no header",
       "\xEF\xBB\xBF"
       "1001,1,1,9,9\n1005,5,5,20,20\n",
       1},
      {"a byte-order mark and a header",
       "\xEF\xBB\xBF"
       "frame,ax,ay,bx,by\n1001,1,1,9,9\n1005,5,5,20,20\n",
       1},
      {"a header of spaced words",
       "Frame, Point A x, Point A y, Point B x, Point B y\n1001,1,1,9,9\n", 1},
      {"comments, blank lines and carriage returns",
       "# tracked\r\n\r\n  \r\nframe,ax,ay,bx,by\r\n# first\r\n1001, 1, 1, 9, 9\r\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = outcomeOf([&] {
      const cli::Track t = cli::Track::parse(c.text, "t.csv");
      EXPECT_EQ(t.at(1001).ax, c.ax1001);
      EXPECT_EQ(t.at(1001).by, 9);
    });
    // A parse that throws skips the checks inside the lambda, so this is the one that catches it.
    EXPECT_EQ(o.exit, cli::Exit::Ok) << o.message;
  }
}

TEST(TrackFile, RefusesAFirstLineOfNumbersBehindAStrayByteNamingTheLine) {
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  // The stray byte is printed as a code directly before the digits, so a NUL and 1001 read
  // '\x001001'. One control byte in any field stops a line of words from being a header: it is
  // then read as data, and its first field, 'frame', gets the blame.
  const Case cases[] = {
      {"a NUL", bytes({"1001,1,1,9,9\n1005,5,5,20,20\n"}, 0),
       "t.csv' line 1: the frame '\\x001001' is not a whole number"},
      {"a control byte",
       "\x01"
       "1001,1,1,9,9\n1005,5,5,20,20\n",
       "t.csv' line 1: the frame '\\x011001' is not a whole number"},
      {"a byte-order mark in UTF-16",
       "\xFF\xFE"
       "1001,1,1,9,9\n",
       "t.csv' line 1: the frame '\\xff\\xfe1001' is not a whole number"},
      {"a number with junk", "1001a,1,1,9,9\n1005,5,5,20,20\n",
       "t.csv' line 1: the frame '1001a' is not a whole number"},
      {"a header of words with a control byte", "frame,ax,ay\x02,bx,by\n1001,1,1,9,9\n",
       "t.csv' line 1: the frame 'frame' is not a whole number"},
      {"a header that is not first", "1001,1,1,9,9\nframe,ax,ay,bx,by\n",
       "t.csv' line 2: the frame 'frame' is not a whole number"},
      {"a header alone", "frame,ax,ay,bx,by\n", "t.csv' holds no tracked frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = outcomeOf([&] { cli::Track::parse(c.text, "t.csv"); });
    EXPECT_EQ(o.exit, cli::Exit::Usage) << o.message;
    EXPECT_NE(o.message.find(c.message), std::string::npos) << o.message;
  }
}

TEST(TrackFile, TakesFramesWithinTheLimitAndRefusesTheRestWithTheReason) {
  struct Case {
    const char* frame;
    const char* message;  // "" when the frame is taken
  };
  // The limit is inclusive on both sides and a plus sign is allowed. A number too long for a
  // 64-bit integer is still reported as out of range, not as something other than a number.
  const Case cases[] = {
      {"999999999", ""},
      {"-999999999", ""},
      {"+999999999", ""},
      {"1000000000",
       "the frame 1000000000 is outside the frames this program takes, -999999999 "
       "to 999999999"},
      {"-1000000000", "the frame -1000000000 is outside"},
      {"9000000000000000000", "the frame 9000000000000000000 is outside"},
      {"-9000000000000000000", "the frame -9000000000000000000 is outside"},
      {"99999999999999999999999", "the frame 99999999999999999999999 is outside"},
      {"1e9", "the frame '1e9' is not a whole number"},
      {"10.5", "the frame '10.5' is not a whole number"},
      {"--5", "the frame '--5' is not a whole number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    const std::string text = std::string("1,1,1,9,9\n") + c.frame + ",5,5,20,20\n";
    const Outcome o = outcomeOf([&] {
      const cli::Track t = cli::Track::parse(text, "t.csv");
      long frame = 0;
      // An empty string from readFrame means success, with `frame` filled in. Refused frames do
      // not get this far, since parse has thrown by then.
      ASSERT_EQ(cli::readFrame(c.frame, frame), "");
      EXPECT_EQ(t.at(frame).ax, 5);
      EXPECT_EQ(t.at(1).ax, 1);
    });
    if (*c.message == '\0') {
      EXPECT_EQ(o.exit, cli::Exit::Ok) << o.message;
      continue;
    }
    EXPECT_EQ(o.exit, cli::Exit::Usage) << o.message;
    EXPECT_NE(o.message.find("t.csv' line 2: " + std::string(c.message)), std::string::npos)
        << o.message;
  }
}

TEST(TrackFile, MovesPointsInAStraightLineAcrossTheWidestSpanOfFrames) {
  const cli::Track t =
      cli::Track::parse("-999999999,0,0,-32767,100\n999999999,32767,10,32767,-100\n", "t.csv");
  const cli::WirePoints mid = t.at(0);
  // Frame 0 is 999999999 frames into a span of 1999999998, exactly half: by is 100 - 200 / 2 = 0.
  EXPECT_DOUBLE_EQ(mid.ax, 32767.0 / 2);
  EXPECT_DOUBLE_EQ(mid.ay, 5);
  EXPECT_DOUBLE_EQ(mid.bx, 0);
  EXPECT_DOUBLE_EQ(mid.by, 0);
  // One frame short of the last key the fraction differs from 1 by about 5e-10, which single
  // precision would round away to give 32767.
  EXPECT_DOUBLE_EQ(t.at(999999998).ax, 32767.0 * (1999999997.0 / 1999999998.0));
  // Outside the tracked frames, even as far as a long goes, the ends stay.
  EXPECT_EQ(t.at(-9000000000000000000L).ax, 0);
  EXPECT_EQ(t.at(9000000000000000000L).ax, 32767);
}

TEST(KeysFile, ReadsTheFirstLineAsTheTrackFileDoes) {
  struct Case {
    const char* name;
    std::string text;
    const char* message;  // "" when the file is read, its first key at frame 1001
  };
  // The same first lines as for a track file, now with three fields. A bad control name is also
  // shown with its control bytes as codes, so the message cannot send a raw escape to a terminal.
  const Case cases[] = {
      {"no header", "1001,thickness,2\n1005,thickness,3\n", ""},
      {"a header", "frame,control,value\n1001,thickness,2\n", ""},
      {"a byte-order mark, no header",
       "\xEF\xBB\xBF"
       "1001,thickness,2\n1005,thickness,3\n",
       ""},
      {"a byte-order mark and a header",
       "\xEF\xBB\xBF"
       "frame,control,value\n1001,slope,2\n",
       ""},
      {"a NUL", bytes({"1001,thickness,2\n1005,thickness,3\n"}, 0),
       "k.csv' line 1: the frame '\\x001001' is not a whole number"},
      {"a number with junk", "1001x,thickness,2\n",
       "k.csv' line 1: the frame '1001x' is not a whole number"},
      {"a frame out of range", "1001,thickness,2\n-9000000000000000000,thickness,3\n",
       "k.csv' line 2: the frame -9000000000000000000 is outside the frames this program takes"},
      {"a control byte in a control",
       "1001,thick\x1b"
       "ness,2\n",
       "k.csv' line 1: 'thick\\x1bness' is not a control"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = outcomeOf([&] {
      const cli::Keys k = cli::Keys::parse(c.text, "k.csv");
      ASSERT_FALSE(k.keys().empty());
      // Had a first line of numbers been dropped as a header, the first key would be at 1005 in
      // the cases that have that line. The ASSERT above keeps the index valid.
      EXPECT_EQ(k.keys()[0].frame, 1001);
    });
    if (*c.message == '\0') {
      EXPECT_EQ(o.exit, cli::Exit::Ok) << o.message;
      continue;
    }
    EXPECT_EQ(o.exit, cli::Exit::Usage) << o.message;
    EXPECT_NE(o.message.find(c.message), std::string::npos) << o.message;
  }
}

TEST(KeysFile, FindsAControlKeyedTwiceAmongManyKeys) {
  std::string text = "frame,control,value\n";
  // Makes 40000 keys with no repeat, since Slope and Thickness on one frame are separate controls.
  // Comparing each key with all the earlier ones would take about 800 million comparisons.
  for (int f = 0; f < 20000; ++f) {
    text += std::to_string(f) + ",slope,0.5\n";
    text += std::to_string(f) + ",Thickness,2\n";  // the same frame, another control
  }
  const cli::Keys all = cli::Keys::parse(text, "k.csv");
  EXPECT_EQ(all.keys().size(), 40000u);
  EXPECT_EQ(all.keys().back().value, "2");
  EXPECT_EQ(all.keys().back().line, 40001);
  // Frame 12345's Thickness is on line 3 + 2 * 12345; its second key at the end.
  const Outcome o = outcomeOf([&] { cli::Keys::parse(text + "12345,thickness,3\n", "k.csv"); });
  EXPECT_EQ(o.exit, cli::Exit::Usage);
  EXPECT_NE(o.message.find("k.csv' line 40002: Thickness is keyed twice at frame 12345 (line "
                           "24693)"),
            std::string::npos)
      << o.message;
}

TEST(KeysFile, KeepsTheRestOfTheLineAsTheValue) {
  // The split stops after the second comma, so the point keeps its own. Spaces are trimmed at the
  // ends of a value but kept inside it.
  const cli::Keys k = cli::Keys::parse("1001, Point A ,120, 880\n1002,style,  fade  \n", "k.csv");
  ASSERT_EQ(k.keys().size(), 2u);
  EXPECT_EQ(k.keys()[0].value, "120, 880");
  EXPECT_EQ(k.keys()[0].line, 1);
  EXPECT_EQ(k.keys()[1].value, "fade");
}

TEST(CsvFiles, AreInputFailuresOnlyWhenTheyCannotBeRead) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // folder.
  const fs::path folder =
      fs::temp_directory_path() / ("parse_files_test_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string missing = (folder / "missing.csv").string();
  const Outcome noTrack = outcomeOf([&] { cli::Track::load(missing); });
  // A file that cannot be read exits as Input, while a mistake in its text exits as Usage.
  EXPECT_EQ(noTrack.exit, cli::Exit::Input);
  EXPECT_EQ(noTrack.message, "cannot read track file '" + missing + "': it does not exist");
  const Outcome folderKeys = outcomeOf([&] { cli::Keys::load(folder.string()); });
  EXPECT_EQ(folderKeys.exit, cli::Exit::Input);
  EXPECT_EQ(folderKeys.message,
            "cannot read keys file '" + folder.string() + "': it is a directory");
  const std::string file = (folder / "t.csv").string();
  // Binary mode writes the bytes as given, and the temporary stream closes here, before the load
  // below.
  std::ofstream(file, std::ios::binary) << "\xEF\xBB\xBF"
                                           "1,2,3,4,5\n";
  EXPECT_EQ(cli::Track::load(file).at(1).ax, 2);
  // A failed EXPECT does not return, so the folder is removed even then.
  fs::remove_all(folder);
}

TEST(CsvFiles, SplitIntoTrimmedFieldsWithTheRestInTheLast) {
  // The second argument is the most fields to return: 2 leaves "b,c,d" whole in the last one.
  // Fewer fields are not padded out, as "a" with 3 shows, and 0 sets no limit.
  EXPECT_EQ(cli::fields(" a , b ,c"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(cli::fields("a,b,c,d", 2), (std::vector<std::string>{"a", "b,c,d"}));
  EXPECT_EQ(cli::fields("a", 3), (std::vector<std::string>{"a"}));
  EXPECT_EQ(cli::fields(",", 0), (std::vector<std::string>{"", ""}));
  const cli::Csv csv = cli::readCsv("\n# c\nname,,value\n1,2\n\n3\n");
  ASSERT_TRUE(csv.header);
  EXPECT_EQ(csv.header->number, 3);
  ASSERT_EQ(csv.lines.size(), 2u);
  EXPECT_EQ(csv.lines[0].number, 4);
  EXPECT_EQ(csv.lines[1].number, 6);
  // An empty first field or a number in any field makes the line data.
  EXPECT_FALSE(cli::readCsv(",name\n").header);
  EXPECT_FALSE(cli::readCsv("name,2\n").header);
}

// What a message or a JSON log line shows of outside text is UTF-8, and
// every byte that is not (a UTF-16 track file, a Latin-1 file name) is
// \xNN: a raw one made the log's line no JSON a queue manager could read.
TEST(Text, ShowsEveryByteThatIsNotUtf8AsItsCode) {
  struct Case {
    const char* text;
    const char* shown;
  };
  // A sequence that is not valid UTF-8 is escaped byte by byte, as with the two bytes left of a
  // three-byte character, while whole characters pass unchanged.
  const Case cases[] = {
      {"\xFF\xFE"
       "f",
       "\\xff\\xfef"},                                   // UTF-16's byte-order mark
      {"plate_\xE9t\xE9.exr", "plate_\\xe9t\\xe9.exr"},  // Latin-1
      {"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC"},
      {"cut \xE2\x82", "cut \\xe2\\x82"},            // a character cut short
      {"\xC0\xAF", "\\xc0\\xaf"},                    // an overlong '/'
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},           // a UTF-16 surrogate
      {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\x80"
       "a",
       "\\x80a"},  // a continuation alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(cli::printable(c.text), c.shown);
    // JSON escapes the backslash of each \xNN once more.
    std::string json = "\"";
    // Doubling the backslashes is enough to build the expected JSON, because no shown text here
    // has a quote or a raw control byte.
    for (const char* p = c.shown; *p != '\0'; ++p) json += *p == '\\' ? "\\\\" : std::string(1, *p);
    EXPECT_EQ(cli::jsonString(c.text), json + "\"");
  }
}

TEST(Text, FoldsCaseInAsciiOnlyAndShowsControlBytes) {
  // The bytes C3 89 are a capital E with an acute accent; they stay as they are, since folding
  // works on ASCII letters alone.
  EXPECT_EQ(cli::lowerCase("Removal STYLE \xC3\x89"), "removal style \xC3\x89");
  EXPECT_EQ(cli::upperCase("rgba.r \xC3\xA9"), "RGBA.R \xC3\xA9");
  EXPECT_EQ(cli::optionToken("  Mirror Blend "), "mirror-blend");
  // The NUL lands at index 1, between "a" and the tab. The literal is split after \x7f because the
  // c that follows is a hex digit.
  EXPECT_EQ(cli::printable(bytes({"a\tb\x7f"
                                  "c\xC3\xA9"},
                                 1)),
            "a\\x00\\x09b\\x7fc\xC3\xA9");
}

TEST(Numbers, RefuseWholePartsThatWouldOverflowAnAspect) {
  // The first whole part just fits in a signed 64-bit integer, but scaling it by ten to take in
  // the .5 would overflow. 1000001.0 is one above the largest whole part taken. Signs and spaces
  // are refused, even a sign after the point.
  for (const char* t : {"9223372036854775807.5", "99999999999999999999.5", "1000001.0", "+1.5",
                        "-1.5", "1.-5", " 1.5"}) {
    SCOPED_TRACE(t);
    const Outcome o = outcomeOf([&] { cli::parseAspect(t); });
    EXPECT_EQ(o.exit, cli::Exit::Usage);
    EXPECT_NE(o.message.find("--pixel-aspect"), std::string::npos) << o.message;
  }
  // Both ends of the range are taken: a trailing .0 does not scale the numerator, and 0.000001
  // gives a denominator of 1000000.
  EXPECT_EQ(cli::parseAspect("1000000.0").num, 1000000);
  EXPECT_EQ(cli::parseAspect("0.000001").den, 1000000u);
}

TEST(FramePattern, TellsNoFrameBeyondTheLimitFromAFileName) {
  const cli::FramePattern p = cli::FramePattern::parse("p.%d.exr", "input");
  EXPECT_EQ(p.frameOf("p.999999999.exr"), 999999999L);
  EXPECT_EQ(p.frameOf("p.-999999999.exr"), -999999999L);
  // A number beyond the limit is no error here: the name simply has no frame, like any other file
  // that does not match. A plus sign does not match either, though the track file accepts one.
  EXPECT_EQ(p.frameOf("p.1000000000.exr"), std::nullopt);
  EXPECT_EQ(p.frameOf("p.-9000000000000000000.exr"), std::nullopt);
  EXPECT_EQ(p.frameOf("p.+5.exr"), std::nullopt);
}

}  // namespace

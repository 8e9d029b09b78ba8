// How the command line answers a slip: the option meant, the option given
// twice, values in any case, and a note when a render can change nothing.
#include "cli/shared/usage.h"
#include "tests/cli/cli_support.h"

namespace {

using namespace cli_test;

TEST(Usage, SuggestsTheNameMeantOnlyWhenItIsNear) {
  const std::vector<std::string> names{"--thickness", "--threads", "--frames",    "--frame-offset",
                                       "--stats",     "-q",        "--no-clobber"};
  struct Case {
    const char* typed;
    std::optional<std::string> meant;
  };
  // The near ones have a letter missing, two letters swapped, a hyphen missing or a value after
  // '='. A shared beginning is not enough: --frames-per-second starts with --frames and still gets
  // no suggestion. Nor does --x, though -q is only two edits away.
  const Case cases[] = {
      {"--thicknes", "--thickness"},
      {"--thikcness", "--thickness"},
      {"--thread", "--threads"},
      {"--frame", "--frames"},
      {"--frame-ofset=3", "--frame-offset"},
      {"--noclobber", "--no-clobber"},
      {"--stat", "--stats"},
      {"--colour", std::nullopt},
      {"--x", std::nullopt},
      {"--frames-per-second", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(cli::nearestName(c.typed, names), c.meant) << c.typed;
}

// By option, not by spelling: a short and a long name are one option.
TEST(Usage, FindsTheOptionGivenMoreThanOnce) {
  // Each inner list holds the spellings of one option. --frames is left out, so the case that
  // gives it twice expects nothing to be found.
  const std::vector<std::vector<std::string>> options{
      {"--thickness"}, {"--stats"}, {"--quiet", "-q"}};
  using Found = std::optional<cli::Repeated>;
  struct Case {
    std::vector<std::string> args;
    Found found;
  };
  // Spellings are expected once each, in the order first typed, while the count takes in every
  // use: --quiet, -q, --quiet gives two spellings and 3 times. A value joined by '=' counts as a
  // use of the option before it.
  const Case cases[] = {
      {{"--thickness", "3", "--stats"}, Found{}},
      {{"--thickness", "3", "--thickness=4"}, cli::Repeated{{"--thickness"}, 2}},
      {{"-q", "--stats", "-q", "-q"}, cli::Repeated{{"-q"}, 3}},
      {{"--frames", "1", "--frames", "2"}, Found{}},
      {{"-q", "--quiet"}, cli::Repeated{{"-q", "--quiet"}, 2}},
      {{"--quiet", "--stats", "-q", "--quiet"}, cli::Repeated{{"--quiet", "-q"}, 3}},
      {{"-q", "--stats"}, Found{}},
  };
  for (const Case& c : cases) {
    const Found got = cli::repeatedOption(c.args, options);
    EXPECT_EQ(got.has_value(), c.found.has_value()) << c.args.front();
    // The EXPECT above does not stop the test, so both sides are checked again before they are
    // dereferenced.
    if (got && c.found) {
      EXPECT_EQ(got->spellings, c.found->spellings) << c.args.front();
      EXPECT_EQ(got->times, c.found->times) << c.args.front();
    }
  }
}

TEST_F(Cli, AnswersSlipsAndNotesRendersThatChangeNothing) {
  save(at("in.png"), texture(24, 24));
  // Writes p.1.png and p.2.png, the sequence that the p.%d.png case renders.
  for (int f = 1; f <= 2; ++f) save(at("p." + std::to_string(f) + ".png"), texture(24, 24, f));
  const std::string in = at("in.png");
  struct Case {
    std::vector<std::string> args;
    int exit;
    // Text that standard error must contain; an empty one means that the run must also print no
    // note.
    const char* message;
  };
  // Runs that succeed each write to a name of their own. The two Displace Horizontal cases lie on
  // either side of the note: 1 pixel down over 22 across is 2.6 degrees and is noted, 16 down over
  // 22 is about 36 degrees and is not.
  const Case cases[] = {
      {{"render", in, at("a.png"), "--thicknes", "3"},
       2,
       "error: unknown option --thicknes of ferrowisp render: did you mean --thickness?"},
      {{"--modul", "x", "about"}, 2, "did you mean --module?"},
      {{"track", "--out", at("t.csv")}, 2, "error: IN is required (see ferrowisp track --help)"},
      {{"rendr", in, at("a.png")},
       2,
       "'rendr' is not a command of ferrowisp: did you mean render?"},
      {{"render", in, at("a.png"), "--thickness", "3", "--thickness=4"},
       2,
       "error: --thickness is given 2 times: give it once"},
      {{"render", in, at("a.png"), "-q", "--quiet"},
       2,
       "error: -q and --quiet are one option, given 2 times: give it once"},
      {{"render", in, at("b.png"), "--view", "Difference", "--style", "FADE"}, 0, ""},
      {{"render", in, at("c.png"), "--point-a", "5,5", "--point-b", "5,5"},
       0,
       "note: Point A and Point B are the same point"},
      {{"render", in, at("d.png"), "--style", "frame-offset"},
       0,
       "note: Frame Offset on a still image"},
      {{"render", at("p.%d.png"), at("e.%d.png"), "--frames", "1-2", "--style", "frame-offset",
        "--frame-offset", "0"},
       0,
       "note: Frame Offset 0 at frame 1 reads the frame itself"},
      {{"render", in, at("f.png"), "--style", "displace-horizontal", "--point-a", "1,10",
        "--point-b", "23,11"},
       0,
       "note: Displace Horizontal on a wire 2.6 degrees from horizontal"},
      {{"render", in, at("g.png"), "--style", "displace-horizontal", "--point-a", "1,4",
        "--point-b", "23,20"},
       0,
       ""},
  };
  std::vector<std::vector<std::string>> runs;
  for (const Case& c : cases) runs.push_back(c.args);
  const std::vector<Outcome> outcomes = ferrowispAll(runs);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const Outcome& r = outcomes[i];
    SCOPED_TRACE(commandLine(c.args));
    EXPECT_EQ(r.exitCode, c.exit) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Searching for an empty string succeeds in any text, so the check above proves nothing for
    // these cases and the absence of a note needs its own.
    if (*c.message == '\0') {
      EXPECT_EQ(r.err.find("note:"), std::string::npos) << r.err;
    }
  }
  const Loaded difference = load(at("b.png"));
  // Stops here if the picture did not load, before its pixels are read.
  ASSERT_TRUE(difference.ok);
  // --view Difference taken: black where nothing changed, not the picture.
  EXPECT_EQ(difference.picture.at(0, 0)[0], 0.0f);
  EXPECT_EQ(difference.picture.at(0, 0)[1], 0.0f);
}

// A report that never reached standard output (a full disk under a
// redirection, a closed pipe's file) is an output error, whichever line
// was lost: a job must not pass on a report it does not have.
TEST_F(Cli, AReportLostOnTheWayToStandardOutputIsAnOutputError) {
  save(at("in.png"), texture(48, 32));
  // Input and points shared by the fit and render runs; render's output path is appended after
  // these options, so it has to be accepted there.
  const std::vector<std::string> in{at("in.png"), "--point-a", "4,4", "--point-b", "40,28"};
  const std::vector<std::vector<std::string>> runs = {
      std::vector<std::string>{"fit"} + in,
      std::vector<std::string>{"fit"} + in + std::vector<std::string>{"--json"},
      {"about"},
      {"--version"},
      std::vector<std::string>{"render"} + in +
          std::vector<std::string>{at("dry.png"), "--dry-run"},
      std::vector<std::string>{"render"} + in +
          std::vector<std::string>{at("stats.png"), "--stats"},
  };
  // One shell wrapper for each run. With sh -c, the first word after the script becomes $0 and the
  // others "$@", so the script starts the program with its arguments intact. The exec replaces the
  // shell, and the exit code seen is the program's own. Writes to /dev/full fail with "no space
  // left", a Linux device this test depends on.
  const std::vector<std::vector<std::string>> full(
      runs.size(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full"});
  const std::vector<Outcome> outcomes = ferrowispAll(runs, full);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(commandLine(runs[i]));
    // Output errors exit with 4, apart from the 2 of a usage mistake. Only standard output is
    // redirected, so the message can still be read from standard error.
    EXPECT_EQ(outcomes[i].exitCode, 4) << outcomes[i].err;
    EXPECT_NE(outcomes[i].err.find("ferrowisp: error: cannot write to standard output\n"),
              std::string::npos)
        << outcomes[i].err;
  }
}

}  // namespace

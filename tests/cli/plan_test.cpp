// The plan a render is worked out into, in-process: what every frame reads
// and is given, whichever way its wires came, and the refusals that come
// before any pixel is read.
#include "cli/sequence/plan.h"

#include "cli/shared/errors.h"
#include "host/fixed.h"
#include "params/param_ids.h"
#include "tests/cli/cli_support.h"

namespace {

using namespace cli_test;

// A plate whose data window starts at (x, y) in a display window of w x h.
void saveWindowed(const fs::path& path, int x, int y, int w, int h) {
  // A failed ASSERT here returns from this helper only; the calling test carries on and then meets
  // a missing or partial file.
  auto out = OIIO::ImageOutput::create(path.string());
  ASSERT_TRUE(out);
  // The data window is a fixed 16 x 8 pixels; w and h size only the display window, whose origin
  // stays at the header's default of (0, 0).
  OIIO::ImageSpec header(16, 8, 4, OIIO::TypeDesc::HALF);
  header.x = x;
  header.y = y;
  header.full_width = w;
  header.full_height = h;
  ASSERT_TRUE(out->open(path.string(), header)) << out->geterror();
  const std::vector<float> px(16 * 8 * 4, 0.5f);
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, px.data()));
  ASSERT_TRUE(out->close());
}

// The fixture hides the type of the same name, so the planned result has to be written cli::Plan
// in here and in the tests.
class Plan : public Cli {
 protected:
  cli::RenderRequest request(const std::string& in, const std::string& out) const {
    cli::RenderRequest rq;
    rq.input = in;
    rq.output = out;
    rq.module = besideTestProgram(FERROWISP_MODULE_FILE);
    return rq;
  }
  cli::Plan plan(const cli::RenderRequest& rq) {
    std::optional<cli::Effect> effect;
    return cli::planOf(rq, effect);
  }
  // The usage failure planning `rq` ends in; "" when it plans.
  std::string refusal(const cli::RenderRequest& rq) {
    try {
      plan(rq);
    } catch (const cli::Failure& f) {
      // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
      EXPECT_EQ(f.exit(), cli::Exit::Usage) << f.what();
      return f.what();
    }
    // Callers search the result for a message, and a search in "" finds none, so a request that
    // plans after all fails the test.
    return "";
  }
};

TEST_F(Plan, EveryFrameHoldsTheTrackedPointsEvenWhenTheyAreFitted) {
  for (int f = 1; f <= 3; ++f) save(at("p." + std::to_string(f) + ".png"), texture(64, 48));
  // Frame 2 has no row, so its points have to be worked out from the rows of frames 1 and 3.
  std::ofstream(at("wire.csv")) << "frame,ax,ay,bx,by\n1,2,3,40,30\n3,6,7,44,34\n";
  for (const bool fit : {false, true}) {
    SCOPED_TRACE(fit ? "--fit" : "as tracked");
    cli::RenderRequest rq = request(at("p.%d.png"), at("o.%d.png"));
    rq.frames = "1-3";
    rq.wires.track = at("wire.csv");
    rq.fit = fit;
    const cli::Plan p = plan(rq);
    // Stops the test before the loop below can index past the end of a shorter plan.
    ASSERT_EQ(p.steps.size(), 3u);
    EXPECT_EQ(p.fit, fit);
    const double ax[] = {2, 4, 6}, by[] = {30, 32, 34};  // frame 2 between the keys
    for (std::size_t i = 0; i < 3; ++i) {
      const cli::FrameStep& s = p.steps[i];
      EXPECT_EQ(s.frame, long(i) + 1);
      EXPECT_EQ(s.output, at("o." + std::to_string(i + 1) + ".png"));
      // The controls hold 16.16 fixed point while the wire's points are plain pixels: in frame 2
      // ax is 4 x 65536 = 262144 here and 4 in s.wires.
      EXPECT_EQ(s.controls.ax, fixedFromInt(A_long(ax[i])));
      EXPECT_EQ(s.controls.by, fixedFromInt(A_long(by[i])));
      ASSERT_EQ(s.wires.size(), 1u);
      EXPECT_EQ(s.wires[0].front().x, ax[i]);
    }
    // The dry run prints the plan the render executes.
    const Outcome dry = ferrowisp({"render", at("p.%d.png"), at("o.%d.png"), "--frames", "1-3",
                                   "--track", at("wire.csv"), "--dry-run", fit ? "--fit" : "-q"});
    ASSERT_EQ(dry.exitCode, 0) << dry.err;
    // Frame 2 shows that the printed plan is interpolated too: A is halfway from 2,3 to 6,7 and B
    // halfway from 40,30 to 44,34.
    EXPECT_NE(dry.out.find("frame 2: read " + at("p.2.png") + "; write " + at("o.2.png") +
                           "; Point A 4,5, Point B 42,32,"),
              std::string::npos)
        << dry.out;
  }
}

TEST_F(Plan, FrameOffsetReadsTheFrameItNamesAtEveryFrame) {
  // Frame 1 is not rendered but needs a plate, since the offsets lead back to it.
  for (int f = 1; f <= 4; ++f) save(at("p." + std::to_string(f) + ".png"), texture(64, 48));
  std::ofstream(at("keys.csv")) << "2,frame-offset,-1\n4,frame-offset,-3\n";
  cli::RenderRequest rq = request(at("p.%d.png"), at("o.%d.png"));
  rq.frames = "2-4";
  rq.controls.style = "frame-offset";
  rq.keys = at("keys.csv");
  const cli::Plan p = plan(rq);
  ASSERT_EQ(p.steps.size(), 3u);
  // Each frame lists itself first, then the frame its offset names. The keys give -1, -2 (halfway)
  // and -3 at frames 2, 3 and 4, so 2 - 1, 3 - 2 and 4 - 3 all come to 1.
  const std::vector<std::vector<long>> reads{{2, 1}, {3, 1}, {4, 1}};
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(p.steps[i].reads, reads[i]) << "frame " << i + 2;
}

// Points are given in the display window; the host holds the layer's, whose
// top left is the data window's, in 16.16 fixed point.
TEST_F(Plan, PointsLandWhereAskedOrAreRefusedWhenTheLayerCannotHoldThem) {
  saveWindowed(at("near.exr"), -100, 4, 64, 48);
  saveWindowed(at("far.exr"), -20000, 0, 64, 48);
  // Only Point A is out of reach: x 30 becomes 20030 in the far plate's layer, which still fits.
  std::ofstream(at("track.csv")) << "1,20000,10,30,10\n";
  std::ofstream(at("keys.csv")) << "1,point-a,20000,10\n";

  cli::RenderRequest near = request(at("near.exr"), at("o.exr"));
  near.wires.pointA = "50,10";
  near.wires.pointB = "-20,30";
  const cli::Plan p = plan(near);
  // Layer position is display position less the data window's corner: 50 + 100 = 150, 10 - 4 = 6
  // and -20 + 100 = 80.
  EXPECT_EQ(p.steps[0].controls.ax, fixedFromInt(150));
  EXPECT_EQ(p.steps[0].controls.ay, fixedFromInt(6));
  EXPECT_EQ(p.steps[0].controls.bx, fixedFromInt(80));

  struct Case {
    const char* how;
    // A plain function pointer takes only lambdas without captures, so the folder is passed in as
    // an argument.
    void (*give)(cli::RenderRequest&, const std::string& folder);
  };
  const Case cases[] = {
      {"--point-a", [](cli::RenderRequest& r, const std::string&) { r.wires.pointA = "20000,10"; }},
      {"--wire",
       [](cli::RenderRequest& r, const std::string&) { r.wires.wires = {"20000,10,30,10"}; }},
      {"--track",
       [](cli::RenderRequest& r, const std::string& d) { r.wires.track = d + "/track.csv"; }},
      {"--keys", [](cli::RenderRequest& r, const std::string& d) { r.keys = d + "/keys.csv"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    cli::RenderRequest rq = request(at("far.exr"), at("o.exr"));
    c.give(rq, dir.string());
    const std::string why = refusal(rq);
    // 20000 less the data window's start of -20000 is 40000, more than the whole part of a signed
    // 16.16 number can hold.
    EXPECT_NE(why.find("lies at 40000 in the layer"), std::string::npos) << why;
    EXPECT_NE(why.find("-32767 to 32767"), std::string::npos) << why;
  }
}

TEST_F(Plan, WaysOfGivingWiresAreOneAtATime) {
  save(at("in.png"), texture(64, 48));
  // The track is a real file, so a refusal cannot be put down to a missing one.
  std::ofstream(at("t.csv")) << "0,1,2,30,40\n";
  const std::pair<void (*)(cli::WireOptions&, const std::string&), const char*> cases[] = {
      {[](cli::WireOptions& w, const std::string& t) {
         w.track = t;
         // One point is enough to clash with the track, though the message names both point
         // options.
         w.pointA = "1,2";
       },
       "leave out --point-a and --point-b"},
      {[](cli::WireOptions& w, const std::string& t) {
         w.track = t;
         w.wires = {"1,2,3,4"};
       },
       "leave out --track"},
      {[](cli::WireOptions& w, const std::string&) {
         w.pointB = "1,2";
         w.wires = {"1,2,3,4"};
       },
       "--wire places the wires: leave out --point-a and --point-b"},
  };
  for (const auto& [give, message] : cases) {
    // A fresh request for each case keeps one pair of options from leaking into the next.
    cli::RenderRequest rq = request(at("in.png"), at("o.png"));
    give(rq.wires, at("t.csv"));
    const std::string why = refusal(rq);
    EXPECT_NE(why.find(message), std::string::npos) << why;
  }
}

}  // namespace

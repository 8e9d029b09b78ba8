/*
 * Tests how RenderContext finds the output's pixel format and manages the suites it acquires. Each
 * test enters a host command and builds the context on that command's data; where calls are
 * counted, the log is cleared in between so that entering does not count. The scope is declared
 * before the context, so the context is destroyed while the command is still entered.
 */
#include <gtest/gtest.h>

#include "entry/main_entry.h"
#include "render/render_context.h"
#include "standin/host.h"
#include "tests/test_support.h"

namespace {

class RenderContextTest : public test_support::AppliedEffectTest {
 protected:
  // Filters by name because the log mixes the calls for all suites; each match adds 1.
  std::size_t worldSuiteCalls(standin::Op op) {
    std::size_t n = 0;
    for (const standin::Call& c : host.log(op)) n += c.suite == "PF World Suite";
    return n;
  }
};

TEST_F(RenderContextTest, WithoutOutputTheFormatIsInvalidAndNothingIsAsked) {
  standin::Command command(host);
  const auto scope = command.enter();
  host.clearLog();
  RenderContext context(&command.in(), &command.out(), command.params().data(), nullptr);
  EXPECT_EQ(context.resolvePixelFormat(), PF_PixelFormat_INVALID);
  // Covers the constructor as well: building a context must not call the host.
  EXPECT_TRUE(host.log().empty());
}

TEST_F(RenderContextTest, FormatIsAskedOnceAndTheWorldSuiteGivenBackAtOnce) {
  const struct {
    standin::Depth depth;
    PF_PixelFormat format;
  } cases[] = {{standin::Depth::U8, PF_PixelFormat_ARGB32},
               {standin::Depth::U16, PF_PixelFormat_ARGB64},
               {standin::Depth::F32, PF_PixelFormat_ARGB128}};
  for (const auto& c : cases) {
    standin::World output(c.depth, 4, 3);
    standin::Command command(host);
    const auto scope = command.enter();
    host.clearLog();
    RenderContext context(&command.in(), &command.out(), command.params().data(), &output.pf());
    EXPECT_EQ(context.resolvePixelFormat(), c.format);
    // The context is still alive here, so this release cannot come from its destructor.
    EXPECT_EQ(worldSuiteCalls(standin::Op::ReleaseSuite), 1u) << "released before returning";
    EXPECT_EQ(context.resolvePixelFormat(), c.format);
    EXPECT_EQ(worldSuiteCalls(standin::Op::AcquireSuite), 1u) << "cached after the first call";
    EXPECT_EQ(host.log(standin::Op::GetPixelFormat).size(), 1u);
  }
  EXPECT_TRUE(host.balanced()) << host.imbalance();
}

TEST_F(RenderContextTest, WithoutTheWorldSuiteTheFlagsDecide) {
  const struct {
    standin::Depth depth;
    PF_PixelFormat format;
  } cases[] = {{standin::Depth::U8, PF_PixelFormat_ARGB32},
               {standin::Depth::U16, PF_PixelFormat_ARGB64},
               // A float world carries no flag of its own.
               {standin::Depth::F32, PF_PixelFormat_ARGB32}};
  // A suite can be missing in two ways, by an error code or by success with a null pointer, and
  // both must lead to the flags.
  for (standin::Withhold how : {standin::Withhold::Error, standin::Withhold::NullSuite}) {
    // Lifts the previous round's withholding before the next kind is set.
    host.clearFaults();
    host.withholdSuite("PF World Suite", 2, how);
    for (const auto& c : cases) {
      standin::World output(c.depth, 4, 3);
      standin::Command command(host);
      const auto scope = command.enter();
      RenderContext context(&command.in(), &command.out(), command.params().data(), &output.pf());
      EXPECT_EQ(context.resolvePixelFormat(), c.format);
    }
  }
  EXPECT_TRUE(host.balanced()) << host.imbalance();
}

TEST_F(RenderContextTest, AFailedQueryStaysInvalidAndIsAskedAgain) {
  host.failAlways(standin::Op::GetPixelFormat, PF_Err_BAD_CALLBACK_PARAM);
  standin::World output(standin::Depth::U8, 4, 3);
  standin::Command command(host);
  const auto scope = command.enter();
  host.clearLog();
  RenderContext context(&command.in(), &command.out(), command.params().data(), &output.pf());
  EXPECT_EQ(context.resolvePixelFormat(), PF_PixelFormat_INVALID);
  // A failure is not cached: the second call acquires the suite and asks again, and each attempt
  // releases what it acquired.
  EXPECT_EQ(context.resolvePixelFormat(), PF_PixelFormat_INVALID);
  EXPECT_EQ(worldSuiteCalls(standin::Op::AcquireSuite), 2u);
  EXPECT_EQ(worldSuiteCalls(standin::Op::ReleaseSuite), 2u);
}

TEST_F(RenderContextTest, SuitesAreAcquiredOnceAndAllReleasedEvenWhenOneIsMissing) {
  host.withholdSuite("PF Sampling16 Suite", 1);
  // Declared outside the block so that its balance can be checked after the context has been
  // destroyed.
  standin::Command command(host);
  {
    const auto scope = command.enter();
    host.clearLog();
    RenderContext context(&command.in(), &command.out(), command.params().data(), nullptr);
    const auto* first = &context.suites.get<PF_Sampling8Suite1>();
    // The same address means the second request was served from the context, without another
    // acquisition.
    EXPECT_EQ(first, &context.suites.get<PF_Sampling8Suite1>());
    context.suites.get<PF_ParamUtilsSuite1>();
    try {
      context.suites.get<PF_Sampling16Suite1>();
      ADD_FAILURE() << "a missing suite must raise";
    } catch (const PF_Err& err) {
      EXPECT_EQ(err, PF_Err_BAD_CALLBACK_PARAM);
    }
    // Two suites obtained and one failed attempt, which the host logs as well.
    EXPECT_EQ(host.log(standin::Op::AcquireSuite).size(), 3u);
  }
  // The failed attempt has nothing to give back, so two releases balance the three calls.
  EXPECT_EQ(host.log(standin::Op::ReleaseSuite).size(), 2u);
  EXPECT_EQ(command.imbalance(), "");
}

}  // namespace

// Suite acquisition through the stand-in's basic suite: exact names and
// versions, balance of acquisitions, withheld suites and the pixel format.
#include <gtest/gtest.h>

#include <string>

#include "host/suites.h"
#include "standin/host.h"
#include "tests/test_support.h"

namespace {

using standin::Command;
using standin::Depth;
using standin::Host;
using standin::Op;
using standin::World;

// Acquires and releases suites through a command's basic suite and checks the answers against the
// host's log and its balance of acquisitions. acquire() returns the error and the pointer
// together, since a suite can be missing with an error or come back null without one. Later tests
// call through the acquired tables to see that each function sits in its slot, and inject faults
// to see how failures are reported. Most tests use the fixture's host and command; the last few on
// the basic suite itself build their own.
struct Acquired {
  SPErr err;
  const void* suite;
};

// Leaves releasing to the caller: a served suite stays on the host's balance until ReleaseSuite is
// called with the same name and version.
Acquired acquire(Command& cmd, const char* name, A_long version) {
  const void* suite = &cmd;  // must be overwritten
  const SPErr err = cmd.in().pica_basicP->AcquireSuite(name, version, &suite);
  return Acquired{err, suite};
}

using StandinSuites = test_support::HostCallbackTest<2>;

TEST_F(StandinSuites, ServesSuitesByExactNameAndVersionOnly) {
  struct Case {
    const char* name;
    A_long version;
    bool served;
  };
  // Names are spelled out instead of taken from the constants, so a wrong constant cannot agree
  // with itself. The refused entries are near misses: a neighbouring version, a changed capital, a
  // trailing space, a shortened name.
  const Case cases[] = {
      {"PF World Suite", 2, true},
      {"PF Param Utils Suite", 2, true},
      {"PF Sampling8 Suite", 1, true},
      {"PF Sampling16 Suite", 1, true},
      {"PF SamplingFloat Suite", 1, true},
      {"PF Iterate8 Suite", 1, true},
      {"PF iterate16 Suite", 1, true},
      {"PF iterateFloat Suite", 1, true},
      {"PF World Suite", 1, false},
      {"PF World Suite", 3, false},
      {"PF Param Utils Suite", 1, false},
      {"PF Param Utils Suite", 3, false},
      {"PF Sampling8 Suite", 2, false},
      {"PF Iterate16 Suite", 1, false},  // capital I is only the 8-bit suite's
      {"PF iterate8 Suite", 1, false},
      {"PF IterateFloat Suite", 1, false},
      {"PF World Suite ", 2, false},
      {"PF World", 2, false},
      {"", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " v" + std::to_string(c.version));
    const Acquired a = acquire(cmd, c.name, c.version);
    if (c.served) {
      EXPECT_EQ(a.err, 0);
      EXPECT_NE(a.suite, nullptr);
      // Each served suite is returned at once, so the balance check after the loop also shows that
      // refused requests left nothing to release.
      EXPECT_EQ(cmd.in().pica_basicP->ReleaseSuite(c.name, c.version), 0);
    } else {
      EXPECT_EQ(a.err, standin::kSPSuiteNotFound);
      EXPECT_EQ(a.suite, nullptr);
    }
  }
  EXPECT_TRUE(host.balanced()) << host.imbalance();
}

// Version 2 is handed out in its own published layout, all ten slots: a
// caller reading the last one reads inside the table the host logged.
TEST_F(StandinSuites, ParamUtilsVersion2IsServedInItsPublishedLayout) {
  // Drops earlier entries, so that the one acquisition below is the only one in the log.
  host.clearLog();
  const Acquired a = acquire(cmd, kPFParamUtilsSuite, 2);
  ASSERT_EQ(a.err, 0);
  const auto acquired = host.log(Op::AcquireSuite);
  ASSERT_EQ(acquired.size(), 1u);
  EXPECT_EQ(acquired[0].suite, kPFParamUtilsSuite);
  EXPECT_EQ(acquired[0].version, 2);
  EXPECT_EQ(acquired[0].data, a.suite);

  // The record type ends in 1 although version 2 is requested; the cast relies on the host filling
  // this layout for that version.
  const auto* utils = static_cast<const PF_ParamUtilsSuite1*>(a.suite);
  const PF_ParamDef layer = host.param(0);
  EXPECT_EQ(utils->PF_UpdateParamUI(cmd.in().effect_ref, 0, &layer), PF_Err_NONE);
  EXPECT_EQ(host.log(Op::UpdateParamUI).size(), 1u);
  // The host serves nothing else: every other slot, the last included, is null.
  const void* const others[] = {
      utils->PF_GetCurrentState,
      utils->PF_HasParamChanged,
      utils->PF_HaveInputsChangedOverTimeSpan,
      utils->PF_IsIdenticalCheckout,
      utils->PF_FindKeyframeTime,
      utils->PF_GetKeyframeCount,
      utils->PF_CheckoutKeyframe,
      utils->PF_CheckinKeyframe,
      utils->PF_KeyIndexToTime,
  };
  // An effect must not call through any of these nine slots on this host.
  for (const void* slot : others) EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(cmd.in().pica_basicP->ReleaseSuite(kPFParamUtilsSuite, 2), 0);
  EXPECT_TRUE(host.balanced()) << host.imbalance();
}

// Succeeds without touching the pixel or the refcon, so it can be passed with a null refcon when
// only the call itself matters.
template <typename P>
PF_Err PF_CALL leavePixel(void*, A_long, A_long, P*, P*) {
  return PF_Err_NONE;
}

// Each slot the effect calls answers as the operation it stands for: the call
// arrives in the log under that operation and, for sampling and iteration,
// under the suite of its depth.
TEST_F(StandinSuites, ServedSuitesHaveTheirFunctionsInTheRightSlots) {
  // Sampling is logged only on request; without this the log read by back() below would be empty.
  host.setSampleLogging(true);
  World world(Depth::U16, 2, 2);
  const auto* worldSuite = static_cast<const PF_WorldSuite2*>(acquire(cmd, kPFWorldSuite, 2).suite);
  PF_PixelFormat format = 0;
  EXPECT_EQ(worldSuite->PF_GetPixelFormat(&world.pf(), &format), PF_Err_NONE);
  EXPECT_EQ(format, PF_PixelFormat_ARGB64);
  EXPECT_EQ(host.log(Op::GetPixelFormat).size(), 1u);

  const auto* utils =
      static_cast<const PF_ParamUtilsSuite1*>(acquire(cmd, kPFParamUtilsSuite, 2).suite);
  const PF_ParamDef layer = host.param(0);
  EXPECT_EQ(utils->PF_UpdateParamUI(cmd.in().effect_ref, 0, &layer), PF_Err_NONE);
  EXPECT_EQ(host.log(Op::UpdateParamUI).size(), 1u);

  // The pixel argument only carries its type, from which P picks the suite layouts. The names and
  // the depth passed along must belong to that same type.
  const auto check = [&](auto pixel, const char* sampling, const char* iterating, Depth depth) {
    using P = decltype(pixel);
    World w(depth, 2, 2);
    PF_SampPB pb{};
    pb.src = &w.pf();
    P out{};
    const auto* s =
        static_cast<const typename DepthSuites<P>::Sampling*>(acquire(cmd, sampling, 1).suite);
    EXPECT_EQ(s->subpixel_sample(cmd.in().effect_ref, 0, 0, &pb, &out), PF_Err_NONE);
    // The log keeps growing over the three depths, so the newest entry is the one made by the call
    // just above.
    EXPECT_EQ(host.log(Op::SubpixelSample).back().suite, sampling);
    const auto* it =
        static_cast<const typename DepthSuites<P>::Iterate*>(acquire(cmd, iterating, 1).suite);
    // A null source and a null area make this run over the whole of w in place.
    EXPECT_EQ(it->iterate(&cmd.in(), 0, 2, nullptr, nullptr, nullptr, &leavePixel<P>, &w.pf()),
              PF_Err_NONE);
    EXPECT_EQ(host.log(Op::Iterate).back().suite, iterating);
  };
  check(PF_Pixel8{}, kPFSampling8Suite, kPFIterate8Suite, Depth::U8);
  check(PF_Pixel16{}, kPFSampling16Suite, kPFIterate16Suite, Depth::U16);
  check(PF_PixelFloat{}, kPFSamplingFloatSuite, kPFIterateFloatSuite, Depth::F32);
}

TEST_F(StandinSuites, BalanceCatchesAMissingOrExtraRelease) {
  SPBasicSuite* basic = cmd.in().pica_basicP;
  acquire(cmd, kPFWorldSuite, 2);
  // Acquisitions are counted, not just remembered: two of the same suite need two releases.
  acquire(cmd, kPFWorldSuite, 2);
  EXPECT_EQ(basic->ReleaseSuite(kPFWorldSuite, 2), 0);
  EXPECT_FALSE(host.balanced());
  // The outstanding suite is named in both the host's report and the command's own.
  EXPECT_NE(host.imbalance().find("PF World Suite"), std::string::npos) << host.imbalance();
  EXPECT_NE(cmd.imbalance().find("PF World Suite"), std::string::npos) << cmd.imbalance();

  EXPECT_EQ(basic->ReleaseSuite(kPFWorldSuite, 2), 0);
  EXPECT_TRUE(host.balanced()) << host.imbalance();

  // A third release for two acquisitions still returns 0, so only the imbalance text reveals it.
  EXPECT_EQ(basic->ReleaseSuite(kPFWorldSuite, 2), 0);
  EXPECT_NE(host.imbalance().find("more than acquired"), std::string::npos) << host.imbalance();
  // Clears the surplus release; otherwise the check after the next step would find an imbalance
  // whatever that step did.
  host.resetBalance();

  // Releasing a name the host does not serve returns an error and also upsets the balance.
  EXPECT_EQ(basic->ReleaseSuite("PF Iterate16 Suite", 1), standin::kSPSuiteNotFound);
  EXPECT_FALSE(host.balanced());
}

TEST_F(StandinSuites, AFailedAcquisitionNeedsNoRelease) {
  // Covers both ways to fail, a known suite being withheld and a name that does not exist; neither
  // may count as an acquisition.
  host.withholdSuite(kPFWorldSuite, 2);
  acquire(cmd, kPFWorldSuite, 2);
  acquire(cmd, "PF No Such Suite", 1);
  EXPECT_TRUE(host.balanced()) << host.imbalance();
}

TEST_F(StandinSuites, WithheldSuitesFailOrComeBackNull) {
  host.withholdSuite(kPFSampling16Suite, 1, standin::Withhold::Error);
  // This mode reports success with a null pointer, so a caller that checks only the error code
  // would go on to use null.
  host.withholdSuite(kPFIterateFloatSuite, 1, standin::Withhold::NullSuite);
  const Acquired error = acquire(cmd, kPFSampling16Suite, 1);
  EXPECT_NE(error.err, 0);
  EXPECT_EQ(error.suite, nullptr);
  const Acquired null = acquire(cmd, kPFIterateFloatSuite, 1);
  EXPECT_EQ(null.err, 0);
  EXPECT_EQ(null.suite, nullptr);
  // Only the named suite and version are withheld.
  host.withholdSuite(kPFSampling8Suite, 2);
  // Version 2 was withheld, so version 1 of the same suite must still be served.
  const Acquired other = acquire(cmd, kPFSampling8Suite, 1);
  EXPECT_NE(other.suite, nullptr);
  cmd.in().pica_basicP->ReleaseSuite(kPFSampling8Suite, 1);

  host.clearFaults();
  EXPECT_NE(acquire(cmd, kPFSampling16Suite, 1).suite, nullptr);
  cmd.in().pica_basicP->ReleaseSuite(kPFSampling16Suite, 1);
  // The acquisition that succeeded with a null suite was not released, and the balance must hold
  // all the same.
  EXPECT_TRUE(host.balanced()) << host.imbalance();
}

TEST_F(StandinSuites, AcquisitionsAreLoggedWithTheirResult) {
  host.clearLog();
  acquire(cmd, kPFIterate8Suite, 1);
  acquire(cmd, kPFIterate8Suite, 7);
  cmd.in().pica_basicP->ReleaseSuite(kPFIterate8Suite, 1);
  const auto calls = host.log();
  // Failed acquisitions are logged too, so the refused version 7 sits between the served request
  // and the release.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].op, Op::AcquireSuite);
  EXPECT_EQ(calls[0].suite, "PF Iterate8 Suite");
  EXPECT_EQ(calls[0].version, 1);
  EXPECT_EQ(calls[0].result, 0);
  EXPECT_EQ(calls[0].command, cmd.id());
  EXPECT_EQ(calls[1].version, 7);
  EXPECT_EQ(calls[1].result, standin::kSPSuiteNotFound);
  EXPECT_EQ(calls[2].op, Op::ReleaseSuite);
}

TEST(StandinSuitesOutsideCommands, BasicSuiteNeedsACurrentCommand) {
  Host host;
  // The command is created but never entered, so the host has no current command when the suite is
  // requested.
  Command cmd(host);
  // Starts as a non-null address, so the null found afterwards must have been written by the
  // failing call.
  const void* suite = &host;
  EXPECT_NE(cmd.in().pica_basicP->AcquireSuite(kPFWorldSuite, 2, &suite), 0);
  EXPECT_EQ(suite, nullptr);
}

TEST(StandinSuitesOutsideCommands, WithheldBasicSuiteLeavesNoPointer) {
  Host host;
  host.withholdBasicSuite();
  // Each check makes a new Command after the fault is set or cleared, so the pointer seen belongs
  // to the host's state at that moment.
  EXPECT_EQ(Command(host).in().pica_basicP, nullptr);
  host.clearFaults();
  EXPECT_NE(Command(host).in().pica_basicP, nullptr);
}

TEST_F(StandinSuites, PixelFormatFollowsTheWorldsDepth) {
  const auto* suite = static_cast<const PF_WorldSuite2*>(acquire(cmd, kPFWorldSuite, 2).suite);
  const std::pair<Depth, PF_PixelFormat> cases[] = {
      {Depth::U8, PF_PixelFormat_ARGB32},
      {Depth::U16, PF_PixelFormat_ARGB64},
      {Depth::F32, PF_PixelFormat_ARGB128},
  };
  for (const auto& [depth, format] : cases) {
    World w(depth, 3, 2);
    // A plain copy lies at another address, so the format has to come from what the record holds
    // and not from where the World keeps it.
    const PF_EffectWorld copy = w.pf();
    PF_PixelFormat got = PF_PixelFormat_INVALID;
    EXPECT_EQ(suite->PF_GetPixelFormat(&copy, &got), PF_Err_NONE);
    EXPECT_EQ(got, format);
  }
  // A hand-made record without the host's tag: judged by its deep flag.
  PF_EffectWorld bare{};
  bare.world_flags = PF_WorldFlag_DEEP;
  PF_PixelFormat got = 0;
  EXPECT_EQ(suite->PF_GetPixelFormat(&bare, &got), PF_Err_NONE);
  EXPECT_EQ(got, PF_PixelFormat_ARGB64);
}

TEST_F(StandinSuites, PixelFormatFaultsWriteNothing) {
  const auto* suite = static_cast<const PF_WorldSuite2*>(acquire(cmd, kPFWorldSuite, 2).suite);
  World w(Depth::F32, 1, 1);
  host.failAt(Op::GetPixelFormat, 2, PF_Err_OUT_OF_MEMORY);
  PF_PixelFormat got = PF_PixelFormat_INVALID;
  EXPECT_EQ(suite->PF_GetPixelFormat(&w.pf(), &got), PF_Err_NONE);
  // The first call stored ARGB128 here. Without this reset, a failing call that wrote the format
  // could not be told from one that wrote nothing.
  got = PF_PixelFormat_INVALID;
  EXPECT_EQ(suite->PF_GetPixelFormat(&w.pf(), &got), PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(got, PF_PixelFormat_INVALID);
  // The fault applied to the second call alone, so the third answers normally again.
  EXPECT_EQ(suite->PF_GetPixelFormat(&w.pf(), &got), PF_Err_NONE);
  EXPECT_EQ(got, PF_PixelFormat_ARGB128);

  // A different kind of fault: the call succeeds but reports an invalid format. Setting got to 0
  // first shows that the value really was written.
  host.reportPixelFormat(PF_PixelFormat_INVALID);
  got = 0;
  EXPECT_EQ(suite->PF_GetPixelFormat(&w.pf(), &got), PF_Err_NONE);
  EXPECT_EQ(got, PF_PixelFormat_INVALID);
}

}  // namespace

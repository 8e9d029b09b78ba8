// The stand-in's subpixel samplers: whole positions give the pixel itself,
// positions between pixels interpolate bilinearly, outside is transparent.
#include <gtest/gtest.h>

#include <cstring>

#include "host/suites.h"
#include "standin/host.h"

namespace {

using standin::Command;
using standin::Host;
using standin::Op;
using standin::World;

// Reads single positions from 4 x 3 worlds through the subpixel sampler of each depth and compares
// the results with values worked out beforehand. The fixture enters a command, fetches the
// sampler, paints a source of alternating low and high columns and points pb at it. Most calls go
// through sample(), which passes that pb, so a test changes the source by setting pb.src.
// Positions are 16.16 fixed point, and injected faults, call counts and logging are checked along
// the same path.
template <typename P>
PF_SubpixelSampleFunc<P> samplerOf(Command& cmd) {
  const char* name = std::is_same_v<P, PF_Pixel8>    ? kPFSampling8Suite
                     : std::is_same_v<P, PF_Pixel16> ? kPFSampling16Suite
                                                     : kPFSamplingFloatSuite;
  const void* suite = nullptr;
  cmd.in().pica_basicP->AcquireSuite(name, 1, &suite);
  return static_cast<const PF_SamplingSuite1<P>*>(suite)->subpixel_sample;
}

// Channel values chosen so that every expected mix is exact at each depth.
template <typename P>
struct Levels;
// Halfway is (40 + 200) / 2 = 120. Both levels are even, so halving them against transparent black
// leaves no remainder either.
template <>
struct Levels<PF_Pixel8> {
  static constexpr A_u_char lo = 40, hi = 200, half = 120,
                            quarter = 80;  // quarter: lo + (hi - lo) / 4
};
// Here a quarter of the way is 4096 + 16384 / 4 = 8192.
template <>
struct Levels<PF_Pixel16> {
  static constexpr A_u_short lo = 4096, hi = 20480, half = 12288, quarter = 8192;
};
// Multiples of 1/8 are exact in binary floating point, so the float mixes can be compared for
// equality.
template <>
struct Levels<PF_PixelFloat> {
  static constexpr float lo = 0.125f, hi = 0.625f, half = 0.375f, quarter = 0.25f;
};

// Alpha and red run opposite ways, green and blue stay, so a mixed-up channel shows.
template <typename P>
P level(bool high) {
  using L = Levels<P>;
  // Channels are alpha, red, green, blue: at 8 bits a high pixel is 200, 40, 40, 200 and a low one
  // 40, 200, 40, 200.
  return P{high ? L::hi : L::lo, high ? L::lo : L::hi, L::lo, L::hi};
}

// Takes the channel that rises towards a high column first (alpha), then the one that falls (red).
// Green and blue are equal in both kinds of column, so no mix changes them.
template <typename P>
P mixed(decltype(Levels<P>::lo) towardsHigh, decltype(Levels<P>::lo) towardsLow) {
  using L = Levels<P>;
  return P{towardsHigh, towardsLow, L::lo, L::hi};
}

// One pixel is 65536 units, so 1.5 becomes 98304 and -0.5 becomes -32768. The positions used here
// are multiples of 1/4 and convert without rounding.
constexpr PF_Fixed fixed(double v) { return static_cast<PF_Fixed>(v * 65536.0); }

template <typename P>
class StandinSampling : public ::testing::Test {
 protected:
  static constexpr standin::Depth kDepth = standin::PixelTraits<P>::depth;

  StandinSampling() {
    // Columns alternate low, high; every row alike. 4 x 3, padded rows.
    for (A_long y = 0; y < 3; ++y) {
      for (A_long x = 0; x < 4; ++x) src.template at<P>(x, y) = level<P>(x % 2 == 1);
    }
    pb.src = &src.pf();
  }

  P sample(PF_Fixed x, PF_Fixed y, PF_Err* err = nullptr) {
    P out;
    // The fill pattern makes an output the sampler never wrote recognisable; the fault test
    // depends on it.
    std::memset(&out, 0x5A, sizeof out);
    const PF_Err e = sampler(cmd.in().effect_ref, x, y, &pb, &out);
    if (err != nullptr) *err = e;
    return out;
  }

  static void expectPixel(const P& got, const P& want) {
    // The unary plus promotes 8-bit channels to int, so a failure prints numbers and not
    // characters.
    for (auto m : standin::kChannels<P>) EXPECT_EQ(+(got.*m), +(want.*m));
  }

  // Members are built in this order, and it matters: the command needs the host, and the sampler
  // can be acquired only while the scope is open. Destruction runs in reverse, closing the scope
  // before the command and host go.
  Host host{nullptr, standin::HostOptions{1}};
  Command cmd{host};
  Command::Scope scope = cmd.enter();
  PF_SubpixelSampleFunc<P> sampler = samplerOf<P>(cmd);
  World src{kDepth, 4, 3, 8};
  PF_SampPB pb{};
};

using Depths = ::testing::Types<PF_Pixel8, PF_Pixel16, PF_PixelFloat>;
TYPED_TEST_SUITE(StandinSampling, Depths);

TYPED_TEST(StandinSampling, WholePositionsGiveThePixelItself) {
  using P = TypeParam;
  World distinct(TestFixture::kDepth, 4, 3);
  distinct.paint([](A_long x, A_long y) {
    return PF_PixelFloat{1.0f, static_cast<float>(x) / 4.0f, static_cast<float>(y) / 4.0f, 0.5f};
  });
  this->pb.src = &distinct.pf();
  for (A_long y = 0; y < 3; ++y) {
    for (A_long x = 0; x < 4; ++x) {
      SCOPED_TRACE(::testing::Message() << "(" << x << ", " << y << ")");
      // Starts as a value other than PF_Err_NONE, so the check below cannot pass on a leftover.
      PF_Err err = -1;
      this->expectPixel(this->sample(x << 16, y << 16, &err), distinct.template at<P>(x, y));
      EXPECT_EQ(err, PF_Err_NONE);
    }
  }
}

TYPED_TEST(StandinSampling, InterpolatesBetweenPixels) {
  using P = TypeParam;
  using L = Levels<P>;
  struct Case {
    double x, y;
    P want;
  };
  // At (0.25, 1.0) with 8-bit pixels, alpha is a quarter of the way from 40 to 200, which is 80,
  // and red falls by the same 40 from 200 to 160.
  const Case cases[] = {
      {0.5, 0.0, mixed<P>(L::half, L::half)},  // halfway from a low to a high column
      {0.25, 1.0, mixed<P>(L::quarter, L::hi - (L::quarter - L::lo))},
      {1.5, 2.0, mixed<P>(L::half, L::half)},  // from high back to low
      {2.0, 0.5, level<P>(false)},             // between two equal rows
      {0.5, 1.5, mixed<P>(L::half, L::half)},  // centre of four
      {1.0, 1.75, level<P>(true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "(" << c.x << ", " << c.y << ")");
    this->expectPixel(this->sample(fixed(c.x), fixed(c.y)), c.want);
  }
}

TYPED_TEST(StandinSampling, OutsideTheWorldIsTransparentBlack) {
  using P = TypeParam;
  const P none{};
  struct Case {
    double x, y;
    P want;
  };
  const auto halfOf = [](const P& p) {
    P h;
    for (auto m : standin::kChannels<P>) {
      h.*m = static_cast<typename standin::PixelTraits<P>::Channel>(p.*m / 2);
    }
    return h;
  };
  // Column 3 is the last, so 4.0 lies a whole pixel beyond it and gets nothing, while 3.5 still
  // takes half of column 3. All channels are halved, alpha included, because the other half of the
  // mix is zero: 40 becomes 20.
  const Case cases[] = {
      {-1.0, 0.0, none},
      {0.0, -1.0, none},
      {4.0, 1.0, none},
      {1.0, 3.0, none},
      {-100.0, 50.0, none},
      {-0.5, 1.0, halfOf(level<P>(false))},  // half of column 0, half transparent
      {3.5, 1.0, halfOf(level<P>(true))},
      {2.0, 2.5, halfOf(level<P>(false))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "(" << c.x << ", " << c.y << ")");
    PF_Err err = -1;
    this->expectPixel(this->sample(fixed(c.x), fixed(c.y), &err), c.want);
    EXPECT_EQ(err, PF_Err_NONE);
  }
}

TYPED_TEST(StandinSampling, RefusesSourcesItCannotRead) {
  using P = TypeParam;
  const standin::Depth other =
      TestFixture::kDepth == standin::Depth::U8 ? standin::Depth::F32 : standin::Depth::U8;
  World wrong(other, 4, 3);
  PF_EffectWorld narrow = this->src.pf();
  // The copied record still describes four pixels per row, but 4 bytes cannot hold them at any
  // depth.
  narrow.rowbytes = 4;
  PF_EffectWorld* const sources[] = {nullptr, &wrong.pf(), &narrow};
  for (PF_EffectWorld* s : sources) {
    this->pb.src = s;
    PF_Err err = PF_Err_NONE;
    this->sample(0, 0, &err);
    EXPECT_EQ(err, PF_Err_BAD_CALLBACK_PARAM);
  }
  P out{};
  // Called directly, since sample() always passes a valid pb.
  EXPECT_EQ(this->sampler(this->cmd.in().effect_ref, 0, 0, nullptr, &out),
            PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(this->sampler(nullptr, 0, 0, &this->pb, &out), PF_Err_BAD_CALLBACK_PARAM);
}

TYPED_TEST(StandinSampling, CountsAlwaysAndLogsOnlyWhenAsked) {
  // Compared as a difference, because the count may already hold earlier calls.
  const auto before = this->host.count(Op::SubpixelSample);
  this->host.clearLog();
  this->sample(0, 0);
  this->sample(fixed(1.5), fixed(0.25));
  EXPECT_EQ(this->host.count(Op::SubpixelSample), before + 2);
  EXPECT_TRUE(this->host.log(Op::SubpixelSample).empty());

  this->host.setSampleLogging(true);
  this->sample(fixed(1.5), fixed(0.25));
  const auto calls = this->host.log(Op::SubpixelSample);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].x, fixed(1.5));
  EXPECT_EQ(calls[0].y, fixed(0.25));
  EXPECT_EQ(calls[0].data, this->src.data());
  EXPECT_EQ(calls[0].depth, TestFixture::kDepth);
}

TYPED_TEST(StandinSampling, InjectedFaultHitsOneCallAndWritesNothing) {
  using P = TypeParam;
  // Only the second call from here fails; the first and third must succeed.
  this->host.failAt(Op::SubpixelSample, 2, PF_Err_OUT_OF_MEMORY);
  PF_Err err = -1;
  this->sample(0, 0, &err);
  EXPECT_EQ(err, PF_Err_NONE);
  const P untouched = this->sample(0, 0, &err);
  EXPECT_EQ(err, PF_Err_OUT_OF_MEMORY);
  // The same fill as in sample(), so equal bytes mean the failing call left the output alone.
  P marker;
  std::memset(&marker, 0x5A, sizeof marker);
  EXPECT_EQ(std::memcmp(&untouched, &marker, sizeof(P)), 0);
  this->sample(0, 0, &err);
  EXPECT_EQ(err, PF_Err_NONE);
}

}  // namespace

// Displace and Displace Horizontal: where the two samples are asked for, how
// they are blended, and whose error the pixel reports.
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "tests/kernel_support.h"

namespace kernel_test {
namespace {

constexpr Segment kHorizontal{0.0, 10.0, 1.0, 0.0, 40.0};    // normal towards smaller y
// Reaches from x = -100 to 100, so that x = -3 is still well inside the band and negative working
// positions can be tested.
constexpr Segment kWide{-100.0, 10.0, 1.0, 0.0, 200.0};      // same line, longer
constexpr Segment kVerticalUp{10.0, 40.0, 0.0, -1.0, 40.0};  // normal towards smaller x
// A 3-4-5 direction of unit length, running from (0, 0) to (30, 40); it gives the normal a part in
// both x and y.
constexpr Segment kDiagonal{0.0, 0.0, 0.6, 0.8, 50.0};

// Gives the common base for both styles: slope 1, no mirrored share, one working unit per pixel
// and no sample offset. Tests override single fields afterwards. The sampler records into log, so
// log has to outlive the calls made with the returned info.
template <typename Pixel>
WireInfo displaceWire(RemovalStyle style, SampleLog<Pixel>& log) {
  WireInfo info = horizontalWire(style);
  info.slope = 1.0;
  info.mirrorBlend = 0.0;
  info.toFixedX = 65536.0;
  info.toFixedY = style == RemovalStyle::Displace ? 65536.0 : kNaN;  // unused on the row
  info.sampleOffsetX = 0;
  info.sampleOffsetY = 0;
  useRecordingSampler(info, log);
  return info;
}

// The product is a 32-bit int, so it holds for -32768 to 32767 pixels. Positions meant to wrap are
// therefore written out as numbers in the table.
constexpr PF_Fixed fx(int pixels) { return pixels * 65536; }
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

struct XY {
  double x = 0, y = 0;
};
struct Offset {
  std::int32_t x = 0, y = 0;
};
struct Sample {
  PF_Fixed x, y;
};

// The table uses designated initialisers, which must follow the declaration order, so a field that
// moves here has to move in the rows too. originY and offset may be left out and are then 0.
struct SampleCase {
  const char* name;
  RemovalStyle style;
  Segment segment;
  A_long x, y;
  std::int32_t originY = 0;
  double slope;
  XY toFixed;            // working units to fixed point, as the wire info holds them
  Offset offset = {};    // the sample offsets
  Sample first, second;  // the two positions the kernel asks for, in order
};

constexpr auto D = RemovalStyle::Displace;
constexpr auto H = RemovalStyle::DisplaceHorizontal;
constexpr double F = 65536.0;

// The push away from the centre line is (4 - distance) × slope, and the second sample mirrors the
// first across the line. At y = 9 with slope 0.25 the push is 3 × 0.25 = 0.75, giving 8.25 × 65536
// = 540672 and, mirrored, 11.75 × 65536 = 770048. Conversion truncates first and adds the offset
// after: 3 × 1.5 = 4.5 becomes 4, then 104. The conversion saturates, but the sum wraps:
// 1610612736 + 1073741824 gives -1610612736. On the row, 40000 × 65536 wraps to -1673527296.
const SampleCase kSampleCases[] = {
    {.name = "centre line: first sample on the normal's side",
     .style = D,
     .segment = kHorizontal,
     .x = 20,
     .y = 10,
     .slope = 1.0,
     .toFixed = {F, F},
     .first = {fx(20), fx(6)},
     .second = {fx(20), fx(14)}},
    {.name = "below the centre: own side first",
     .style = D,
     .segment = kHorizontal,
     .x = 20,
     .y = 12,
     .slope = 1.0,
     .toFixed = {F, F},
     .first = {fx(20), fx(14)},
     .second = {fx(20), fx(6)}},
    {.name = "slope shortens the push",
     .style = D,
     .segment = kHorizontal,
     .x = 20,
     .y = 12,
     .slope = 0.5,
     .toFixed = {F, F},
     .first = {fx(20), fx(13)},
     .second = {fx(20), fx(7)}},
    {.name = "above the centre",
     .style = D,
     .segment = kHorizontal,
     .x = 20,
     .y = 8,
     .slope = 0.5,
     .toFixed = {F, F},
     .first = {fx(20), fx(7)},
     .second = {fx(20), fx(13)}},
    {.name = "fractional positions",
     .style = D,
     .segment = kHorizontal,
     .x = 20,
     .y = 9,
     .slope = 0.25,
     .toFixed = {F, F},
     .first = {fx(20), 540672},
     .second = {fx(20), 770048}},
    {.name = "reversed vertical, centre line",
     .style = D,
     .segment = kVerticalUp,
     .x = 10,
     .y = 20,
     .slope = 1.0,
     .toFixed = {F, F},
     .first = {fx(6), fx(20)},
     .second = {fx(14), fx(20)}},
    {.name = "reversed vertical, off centre",
     .style = D,
     .segment = kVerticalUp,
     .x = 12,
     .y = 20,
     .slope = 1.0,
     .toFixed = {F, F},
     .first = {fx(14), fx(20)},
     .second = {fx(6), fx(20)}},
    {.name = "truncated toward zero, negative",
     .style = D,
     .segment = kWide,
     .x = -3,
     .y = 10,
     .slope = 1.0,
     .toFixed = {1.5, F},
     .first = {-4, fx(6)},
     .second = {-4, fx(14)}},
    {.name = "truncated toward zero, positive",
     .style = D,
     .segment = kWide,
     .x = 3,
     .y = 10,
     .slope = 1.0,
     .toFixed = {1.5, 1.5},
     .first = {4, 9},
     .second = {4, 21}},
    {.name = "offsets added after truncation",
     .style = D,
     .segment = kWide,
     .x = 3,
     .y = 10,
     .slope = 1.0,
     .toFixed = {1.5, 1.5},
     .offset = {100, -100},
     .first = {104, -91},
     .second = {104, -79}},
    {.name = "offset sum wraps",
     .style = D,
     .segment = kWide,
     .x = 3,
     .y = 10,
     .slope = 1.0,
     .toFixed = {536870912.0, F},
     .offset = {1073741824, 0},
     .first = {-1610612736, fx(6)},
     .second = {-1610612736, fx(14)}},
    {.name = "far off saturates high",
     .style = D,
     .segment = kWide,
     .x = 3,
     .y = 10,
     .slope = 1.0,
     .toFixed = {1e12, F},
     .first = {kMax, fx(6)},
     .second = {kMax, fx(14)}},
    {.name = "far off saturates low",
     .style = D,
     .segment = kWide,
     .x = -3,
     .y = 10,
     .slope = 1.0,
     .toFixed = {1e12, F},
     .first = {kMin, fx(6)},
     .second = {kMin, fx(14)}},
    {.name = "horizontal: both on the row",
     .style = H,
     .segment = kHorizontal,
     .x = 20,
     .y = 12,
     .slope = 1.0,
     .toFixed = {F, kNaN},
     .first = {fx(20), fx(12)},
     .second = {fx(20), fx(12)}},
    {.name = "horizontal: x displaced as Displace does",
     .style = H,
     .segment = kVerticalUp,
     .x = 12,
     .y = 20,
     .slope = 1.0,
     .toFixed = {F, kNaN},
     .offset = {0, 7},
     .first = {fx(14), fx(20) + 7},
     .second = {fx(6), fx(20) + 7}},
    {.name = "horizontal: row taken before the origin",
     .style = H,
     .segment = kHorizontal,
     .x = 20,
     .y = -10,
     .originY = 20,
     .slope = 1.0,
     .toFixed = {F, kNaN},
     .offset = {0, 5},
     .first = {fx(20), fx(-10) + 5},
     .second = {fx(20), fx(-10) + 5}},
    {.name = "horizontal: row shift wraps",
     .style = H,
     .segment = kHorizontal,
     .x = 20,
     .y = 40000,
     .originY = -39990,
     .slope = 1.0,
     .toFixed = {F, kNaN},
     .first = {fx(20), -1673527296},
     .second = {fx(20), -1673527296}},
};

template <typename Pixel>
class KernelDisplace : public ::testing::Test {};
TYPED_TEST_SUITE(KernelDisplace, Depths);

TYPED_TEST(KernelDisplace, SamplePoints) {
  using Pixel = TypeParam;
  for (const SampleCase& c : kSampleCases) {
    SCOPED_TRACE(c.name);
    SampleLog<Pixel> log;
    WireInfo info = displaceWire(c.style, log);
    // Placing the segment and setting the case's values must come after displaceWire, whose
    // defaults they replace.
    place(info, c.segment);
    info.originY = c.originY;
    info.slope = c.slope;
    info.toFixedX = c.toFixed.x;
    info.toFixedY = c.toFixed.y;
    info.sampleOffsetX = c.offset.x;
    info.sampleOffsetY = c.offset.y;
    Pixel in{};
    Pixel out{};
    EXPECT_EQ(callKernel<Pixel>(info, c.x, c.y, &in, &out), PF_Err_NONE);
    // Stops the test here on a wrong count, since the lines below index both requests.
    ASSERT_EQ(log.requests.size(), 2u);
    EXPECT_EQ(log.requests[0].x, c.first.x);
    EXPECT_EQ(log.requests[0].y, c.first.y);
    EXPECT_EQ(log.requests[1].x, c.second.x);
    EXPECT_EQ(log.requests[1].y, c.second.y);
    // Both requests must carry the address of the parameter block inside this very wire info, not
    // of a copy.
    EXPECT_EQ(log.requests[0].params, &info.sampPB);
    EXPECT_EQ(log.requests[1].params, &info.sampPB);
  }
}

// Whatever the wire's direction, the horizontal style asks for the iterated
// row and moves x exactly as Displace would.
TYPED_TEST(KernelDisplace, HorizontalKeepsTheRowForAnyDirection) {
  using Pixel = TypeParam;
  // The last two run opposite to kHorizontal and kDiagonal along the same lines, which swaps the
  // side the normal points to.
  const Segment kSegments[] = {kHorizontal,
                               kVerticalUp,
                               kDiagonal,
                               {40.0, 10.0, -1.0, 0.0, 40.0},
                               {30.0, 40.0, -0.6, -0.8, 50.0}};
  for (const Segment& segment : kSegments) {
    SCOPED_TRACE(::testing::Message() << "direction " << segment.dirX << ", " << segment.dirY);
    SampleLog<Pixel> displaced, onRow;
    WireInfo info = displaceWire(RemovalStyle::Displace, displaced);
    place(info, segment);
    info.slope = 0.7;
    info.sampleOffsetX = 3;
    info.sampleOffsetY = -9;
    // Copied after slope and offsets are set, so the two wires differ in style, toFixedY and
    // recorder alone.
    WireInfo horizontal = info;
    horizontal.style = static_cast<std::int32_t>(RemovalStyle::DisplaceHorizontal);
    horizontal.toFixedY = kNaN;
    // The copy still records into displaced; without its own recorder both styles would fill one
    // log and the comparison by index would fail.
    useRecordingSampler(horizontal, onRow);
    // Pixels on both sides of and on the centre line, inside the band.
    const double midX = segment.ax + segment.dirX * segment.length / 2;
    const double midY = segment.ay + segment.dirY * segment.length / 2;
    std::vector<A_long> rows;
    // Steps along the normal (dirY, -dirX), short enough to stay within the half width of 4 after
    // rounding to whole pixels. On kHorizontal, whose middle is (20, 10), they give y = 12, 10 and
    // 7.
    for (const double t : {-2.0, 0.0, 3.0}) {
      const auto x = static_cast<A_long>(std::lround(midX + segment.dirY * t));
      const auto y = static_cast<A_long>(std::lround(midY - segment.dirX * t));
      Pixel in{}, out{};
      callKernel<Pixel>(info, x, y, &in, &out);
      callKernel<Pixel>(horizontal, x, y, &in, &out);
      // Each pixel asks for two samples, so its row goes in twice to keep rows aligned with the
      // requests.
      rows.insert(rows.end(), {y, y});
    }
    ASSERT_EQ(displaced.requests.size(), rows.size());
    ASSERT_EQ(onRow.requests.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(onRow.requests[i].x, displaced.requests[i].x);
      // The expected y is the iterated row in fixed point plus sampleOffsetY, which is -9; the
      // wire's direction has no part in it.
      EXPECT_EQ(onRow.requests[i].y, rows[i] * 65536 - 9);
    }
  }
}

// With s1 full and s2 zero, the blend tells which sample and how much of it.
// `in` is 0, so inside the tapers the result is mixed back towards 0.
struct BlendCase {
  const char* name;
  A_long x, y;
  double mirrorBlend;
  PerDepth value;
};

// The mirrored sample's weight is mirrorBlend times a tent that is 1 on the centre line and 0 at
// the border: at y = 12 it is 1 - 2/4 = 0.5, leaving half of the full sample. The taper climbs
// over the first and last 2 units, so x = 1 and x = 39 mix in half of the zero input and x = 2
// none. At 8 bits, half of 255 is 127.5, stored as 127.
const BlendCase kBlendCases[] = {
    {"mirror blend 0 gives the own-side sample", 20, 10, 0.0, {255, 32768, 1}},
    {"mirror blend 1 on the centre line gives the mirrored sample", 20, 10, 1.0, {0, 0, 0}},
    {"mirror weight falls with the tent", 20, 12, 1.0, {127, 16384, 0.5}},
    {"off centre, blend 0", 20, 12, 0.0, {255, 32768, 1}},
    {"A taper mixes back to the input", 1, 10, 0.0, {127, 16384, 0.5}},
    {"B taper mixes back to the input", 39, 10, 0.0, {127, 16384, 0.5}},
    {"just past the A taper", 2, 10, 0.0, {255, 32768, 1}},
    {"taper over the mirrored sample", 1, 10, 1.0, {0, 0, 0}},
};

TYPED_TEST(KernelDisplace, BlendAndTaper) {
  using Pixel = TypeParam;
  // One table serves both styles because they differ in where they sample, not in how the samples
  // are blended.
  for (const RemovalStyle style : {RemovalStyle::Displace, RemovalStyle::DisplaceHorizontal}) {
    for (const BlendCase& c : kBlendCases) {
      SCOPED_TRACE(::testing::Message() << c.name << ", style " << static_cast<int>(style));
      SampleLog<Pixel> log;
      // Replies are handed out in request order: the own-side sample is full and the mirrored one
      // zero. With a zero input as well, whatever remains in the result comes from the first
      // sample.
      log.replies = {uniform<Pixel>(Depth<Pixel>::full), uniform<Pixel>(0)};
      WireInfo info = displaceWire(style, log);
      info.mirrorBlend = c.mirrorBlend;
      Pixel in = uniform<Pixel>(0);
      Pixel out = in;
      EXPECT_EQ(callKernel<Pixel>(info, c.x, c.y, &in, &out), PF_Err_NONE);
      EXPECT_EQ(channels(out), channels(uniform<Pixel>(c.value[depthIndex<Pixel>])));
    }
  }
}

struct ResultCase {
  PF_Err first, second, result;
};

// An error from the first request is dropped when the second succeeds, and the second's code wins
// when both fail. The -77 row shows that the code is passed through as it is, not mapped to a
// known one.
const ResultCase kResultCases[] = {
    {PF_Err_NONE, PF_Err_NONE, PF_Err_NONE},
    {PF_Err_OUT_OF_MEMORY, PF_Err_NONE, PF_Err_NONE},
    {PF_Err_NONE, PF_Err_BAD_CALLBACK_PARAM, PF_Err_BAD_CALLBACK_PARAM},
    {PF_Err_OUT_OF_MEMORY, -77, -77},
};

TYPED_TEST(KernelDisplace, SecondRequestDecidesTheResult) {
  using Pixel = TypeParam;
  for (const RemovalStyle style : {RemovalStyle::Displace, RemovalStyle::DisplaceHorizontal}) {
    for (const ResultCase& c : kResultCases) {
      SCOPED_TRACE(::testing::Message()
                   << c.first << ", " << c.second << ", style " << static_cast<int>(style));
      SampleLog<Pixel> log;
      log.replies = {uniform<Pixel>(Depth<Pixel>::full), uniform<Pixel>(0)};
      // The recorder still delivers its replies alongside these codes, which is what lets the
      // pixel be checked after a failed request.
      log.results = {c.first, c.second};
      WireInfo info = displaceWire(style, log);
      Pixel in = uniform<Pixel>(0);
      Pixel out = in;
      // On the centre line with mirrorBlend 0 and away from the tapers, the blend is purely the
      // first sample, so the pixel comes out full whatever the codes are.
      EXPECT_EQ(callKernel<Pixel>(info, 20, 10, &in, &out), c.result);
      // A failed first request must not keep the second from being made.
      EXPECT_EQ(log.requests.size(), 2u);
      // The pixel is written from the samples either way.
      EXPECT_EQ(channels(out), channels(uniform<Pixel>(Depth<Pixel>::full)));
    }
  }
}

}  // namespace
}  // namespace kernel_test

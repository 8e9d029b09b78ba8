// The stand-in's utility callbacks: copy and fill within bounds only, and the
// ANSI routines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "standin/host.h"
#include "tests/test_support.h"

namespace {

using standin::Command;
using standin::Depth;
using standin::Host;
using standin::Op;
using standin::World;

using test_support::kDepths;

// Red follows x and green follows y in steps of 1/32, so a pixel landing in the wrong column or
// row shows another value. At 8 bits one step is about 8 levels (255 / 32), so neighbours stay
// distinct after rounding.
PF_PixelFloat pattern(A_long x, A_long y) {
  return PF_PixelFloat{1.0f, static_cast<float>(x) / 32.0f, static_cast<float>(y) / 32.0f, 0.75f};
}

class StandinUtils : public test_support::HostCallbackTest<4> {
 protected:
  PF_UtilCallbacks& utils() { return *cmd.in().utils; }
  PF_ProgPtr ref() { return cmd.in().effect_ref; }
};

// The expected world starts as a copy of the poisoned destination and receives just the moved
// pixels, so the comparison also proves that pixels outside the destination rectangle were left
// alone.
TEST_F(StandinUtils, CopyMovesTheSourceRectangleOntoTheDestinationRectangle) {
  struct Case {
    const char* what;
    // No value means that a null pointer is passed, which stands for the whole world.
    std::optional<PF_Rect> src;
    std::optional<PF_Rect> dst;
    PF_Rect from;  // source rectangle the destination receives
    PF_Rect to;
  };
  // Right and bottom are exclusive: {2, 1, 7, 5} covers 5 columns and 4 rows. The empty case has
  // zero width on both sides; it must still succeed and leave the destination fully poisoned.
  const Case cases[] = {
      {"whole worlds", std::nullopt, std::nullopt, {0, 0, 10, 8}, {0, 0, 10, 8}},
      {"same rectangle", PF_Rect{2, 1, 7, 5}, PF_Rect{2, 1, 7, 5}, {2, 1, 7, 5}, {2, 1, 7, 5}},
      {"moved", PF_Rect{4, 3, 10, 8}, PF_Rect{0, 0, 6, 5}, {4, 3, 10, 8}, {0, 0, 6, 5}},
      {"one pixel", PF_Rect{9, 7, 10, 8}, PF_Rect{0, 7, 1, 8}, {9, 7, 10, 8}, {0, 7, 1, 8}},
      {"empty", PF_Rect{3, 3, 3, 6}, PF_Rect{5, 0, 5, 3}, {0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (Depth d : kDepths) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(standin::depthName(d)) + ", " + c.what);
      // Padding differs between the worlds, 4 bytes a row against 12, so at 8 bits the rows are 44
      // and 52 bytes apart. A copy that stepped both by one stride would drift.
      World src(d, 10, 8, 4);
      src.paint(pattern);
      World dst(d, 10, 8, 12, standin::Init::Poison);
      World expected = dst.clone();
      for (A_long y = 0; y < c.to.bottom - c.to.top; ++y) {
        for (A_long x = 0; x < c.to.right - c.to.left; ++x) {
          expected.set(c.to.left + x, c.to.top + y, src.get(c.from.left + x, c.from.top + y));
        }
      }
      PF_Rect sr = c.src.value_or(PF_Rect{});
      PF_Rect dr = c.dst.value_or(PF_Rect{});
      EXPECT_EQ(
          utils().copy(ref(), &src.pf(), &dst.pf(), c.src ? &sr : nullptr, c.dst ? &dr : nullptr),
          PF_Err_NONE);
      EXPECT_TRUE(standin::samePixels(dst, expected)) << standin::differences(dst, expected);
      EXPECT_TRUE(dst.checkGuards());
    }
  }
}

TEST_F(StandinUtils, CopyRefusesRectanglesOutsideEitherWorld) {
  struct Case {
    const char* what;
    PF_Rect src;
    PF_Rect dst;
  };
  // Apart from the last case, both rectangles have equal sizes, so the bounds or the inversion
  // alone must cause the refusal. For example, {5, 0, 9, 3} is 4 wide but ends at 9 in a world of
  // 8 columns.
  const Case cases[] = {
      {"source left of the world", {-1, 0, 3, 3}, {0, 0, 4, 3}},
      {"source past the right edge", {5, 0, 9, 3}, {0, 0, 4, 3}},
      {"source past the bottom", {0, 5, 4, 7}, {0, 0, 4, 2}},
      {"destination above the world", {0, 0, 4, 3}, {0, -1, 4, 2}},
      {"destination past the right edge", {0, 0, 4, 3}, {5, 0, 9, 3}},
      {"inverted source", {4, 0, 0, 3}, {4, 0, 0, 3}},
      {"sizes differ", {0, 0, 4, 3}, {0, 0, 3, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World src(Depth::U16, 8, 6);
    src.paint(pattern);
    World dst(Depth::U16, 8, 6, 0, standin::Init::Poison);
    // The refusal has to come before the first write, so the poison must survive.
    const World before = dst.clone();
    PF_Rect sr = c.src;
    PF_Rect dr = c.dst;
    EXPECT_EQ(utils().copy(ref(), &src.pf(), &dst.pf(), &sr, &dr), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_TRUE(standin::samePixels(dst, before));
    EXPECT_TRUE(dst.checkGuards());
  }
  World u8(Depth::U8, 8, 6);
  World f32(Depth::F32, 8, 6);
  EXPECT_EQ(utils().copy(ref(), &u8.pf(), &f32.pf(), nullptr, nullptr), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(utils().copy(ref(), nullptr, &f32.pf(), nullptr, nullptr), PF_Err_BAD_CALLBACK_PARAM);
}

TEST_F(StandinUtils, LargeCopiesAreExactOnEveryRow) {
  // Large enough for the parallel path; odd sizes and padding on both sides.
  World src(Depth::F32, 523, 301, 36);
  src.paint(pattern);
  World dst(Depth::F32, 523, 301, 4, standin::Init::Poison);
  EXPECT_EQ(utils().copy(ref(), &src.pf(), &dst.pf(), nullptr, nullptr), PF_Err_NONE);
  EXPECT_TRUE(standin::samePixels(dst, src)) << standin::differences(dst, src);
  EXPECT_TRUE(dst.checkGuards());
}

TEST_F(StandinUtils, CopyWithinOneWorldReadsBeforeItWrites) {
  World w(Depth::U8, 6, 6);
  w.paint(pattern);
  World expected = w.clone();
  // Source and destination share the square from (2, 2) to (4, 4). A plain top-down copy in place
  // would overwrite row 2 before reading it, and (4, 4) would end up with the old (0, 0) instead
  // of the old (2, 2). The writes here go to the clone, so this loop reads unmodified pixels.
  for (A_long y = 0; y < 4; ++y) {
    for (A_long x = 0; x < 4; ++x) expected.set(x + 2, y + 2, w.get(x, y));
  }
  PF_Rect sr{0, 0, 4, 4};
  PF_Rect dr{2, 2, 6, 6};
  EXPECT_EQ(utils().copy(ref(), &w.pf(), &w.pf(), &sr, &dr), PF_Err_NONE);
  EXPECT_TRUE(standin::samePixels(w, expected)) << standin::differences(w, expected);
}

TEST_F(StandinUtils, CopyIsLoggedWithItsWorldsAndRectangles) {
  World src(Depth::U8, 4, 4);
  World dst(Depth::U8, 4, 4);
  PF_Rect dr{1, 1, 3, 3};
  PF_Rect sr{0, 0, 2, 2};
  host.clearLog();
  utils().copy(ref(), &src.pf(), &dst.pf(), &sr, &dr);
  const auto calls = host.log(Op::Copy);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].data, src.data());
  EXPECT_EQ(calls[0].data2, dst.data());
  // rect holds the source and rect2 the destination. The checked edges differ between the two, 2
  // against 3 and 1 against 0, so swapped rectangles would fail.
  EXPECT_EQ(calls[0].rect.right, 2);
  EXPECT_EQ(calls[0].rect2.left, 1);
  EXPECT_FALSE(calls[0].nullRect);
}

TEST_F(StandinUtils, FillWithoutColourOrRectangleClearsTheWholeWorld) {
  for (Depth d : kDepths) {
    SCOPED_TRACE(standin::depthName(d));
    World w(d, 7, 5, 8, standin::Init::Poison);
    EXPECT_EQ(utils().fill(ref(), nullptr, nullptr, &w.pf()), PF_Err_NONE);
    EXPECT_TRUE(standin::samePixels(w, World(d, 7, 5)));
    EXPECT_TRUE(w.checkGuards());
  }
}

TEST_F(StandinUtils, FillPaintsTheColourAtTheWorldsDepthInsideTheRectangleOnly) {
  const PF_Pixel8 colour{255, 128, 0, 51};
  const PF_Rect rect{1, 2, 4, 5};
  for (Depth d : kDepths) {
    SCOPED_TRACE(standin::depthName(d));
    World w(d, 6, 6);
    w.paint(pattern);
    World expected = w.clone();
    for (A_long y = rect.top; y < rect.bottom; ++y) {
      for (A_long x = rect.left; x < rect.right; ++x) {
        // The 8-bit colour as fractions of 255: 128 / 255 for red and 51 / 255 = 0.2 for blue. set
        // converts them to the world's depth.
        expected.set(x, y, PF_PixelFloat{1.0f, 128.0f / 255.0f, 0.0f, 0.2f});
      }
    }
    EXPECT_EQ(utils().fill(ref(), &colour, &rect, &w.pf()), PF_Err_NONE);
    EXPECT_TRUE(standin::samePixels(w, expected)) << standin::differences(w, expected);
  }
  // Read back as raw 16-bit values, alpha 255 becomes 32768, the full scale at this depth. The
  // last pixel shows that a null rectangle reaches the far corner.
  World w(Depth::U16, 6, 6);
  EXPECT_EQ(w.at<PF_Pixel16>(0, 0).alpha, 0);
  utils().fill(ref(), &colour, nullptr, &w.pf());
  EXPECT_EQ(w.at<PF_Pixel16>(5, 5).alpha, 32768);
}

TEST_F(StandinUtils, FillRefusesRectanglesOutsideTheWorld) {
  const PF_Rect outside[] = {{-1, 0, 2, 2}, {0, 0, 7, 2}, {0, 4, 2, 7}, {3, 0, 2, 2}};
  for (const PF_Rect& r : outside) {
    World w(Depth::F32, 6, 6, 0, standin::Init::Poison);
    const World before = w.clone();
    EXPECT_EQ(utils().fill(ref(), nullptr, &r, &w.pf()), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_TRUE(standin::samePixels(w, before));
    EXPECT_TRUE(w.checkGuards());
  }
  EXPECT_EQ(utils().fill(ref(), nullptr, nullptr, nullptr), PF_Err_BAD_CALLBACK_PARAM);
}

TEST_F(StandinUtils, SprintfFormatsAndIsLogged) {
  char buffer[64] = {};
  host.clearLog();
  EXPECT_EQ(utils().ansi.sprintf(buffer, "%s, v%d.%d  (%s)", "Name", 1, 10, "Win x64"), 22);
  EXPECT_STREQ(buffer, "Name, v1.10  (Win x64)");
  const auto calls = host.log(Op::Sprintf);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, "Name, v1.10  (Win x64)");
  EXPECT_EQ(calls[0].result, PF_Err_NONE);
}

TEST_F(StandinUtils, SprintfNeverWritesPastTheReturnMessage) {
  PF_OutData& out = cmd.out();
  // Filling the record with 0x11 leaves no zero byte in return_msg, so the string read below ends
  // where sprintf put its terminator: after 255 of the 400 characters asked for.
  std::memset(&out, 0x11, sizeof out);
  const std::string longText(400, 'x');
  utils().ansi.sprintf(out.return_msg, "%s", longText.c_str());
  EXPECT_EQ(std::string(out.return_msg), std::string(255, 'x'));
  EXPECT_EQ(out.start_sampL, 0x11111111);  // the field behind return_msg
  EXPECT_EQ(host.log(Op::Sprintf).back().result, PF_Err_BAD_CALLBACK_PARAM);
}

// Exact squares come back exact; what has no root is no number; every call
// is logged with its argument, and a faulted one yields no number.
TEST_F(StandinUtils, SqrtIsTheSquareRoot) {
  EXPECT_EQ(utils().ansi.sqrt(400.0), 20.0);
  EXPECT_EQ(utils().ansi.sqrt(2.25), 1.5);
  EXPECT_EQ(utils().ansi.sqrt(0.0), 0.0);
  EXPECT_TRUE(std::isnan(utils().ansi.sqrt(-1.0)));
  EXPECT_EQ(host.log(Op::Sqrt).back().number, -1.0);
  // The count starts when the fault is set: four calls came before, yet 1 hits the next one. The
  // call after that succeeds again, so the fault strikes once.
  host.failAt(Op::Sqrt, 1, 5);
  EXPECT_TRUE(std::isnan(utils().ansi.sqrt(4.0)));
  EXPECT_EQ(host.log(Op::Sqrt).back().result, 5);
  EXPECT_EQ(utils().ansi.sqrt(4.0), 2.0);
}

TEST_F(StandinUtils, OnlyTheCallbacksTheEffectUsesAreSet) {
  const PF_UtilCallbacks& u = utils();
  EXPECT_EQ(u.iterate, nullptr);
  EXPECT_EQ(u.subpixel_sample, nullptr);
  EXPECT_EQ(u.ansi.sin, nullptr);
  EXPECT_EQ(cmd.in().inter.progress, nullptr);
  EXPECT_NE(cmd.in().inter.add_param, nullptr);
}

}  // namespace

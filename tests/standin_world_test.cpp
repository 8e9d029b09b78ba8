// Worlds of the stand-in host: records, reuse, guards, comparison, conversion.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "standin/world.h"
#include "tests/test_support.h"

namespace {

using standin::Depth;
using standin::Init;
using standin::World;

using test_support::kDepths;

PF_PixelFloat gradient(A_long x, A_long y) {
  return PF_PixelFloat{1.0f, static_cast<float>(x) / 8.0f, static_cast<float>(y) / 8.0f, 0.5f};
}

TEST(StandinWorld, RecordDescribesPixelsAtEveryDepth) {
  struct Case {
    Depth depth;
    A_long bpp;
    PF_WorldFlags flags;
    PF_PixelFormat format;
  };
  // The flags are 0 at both 8-bit and float depth, so depthOf cannot tell these two apart by flags
  // alone. Rows hold five pixels plus 12 bytes of padding: 32, 52 and 92 bytes.
  const Case cases[] = {
      {Depth::U8, 4, 0, PF_PixelFormat_ARGB32},
      {Depth::U16, 8, PF_WorldFlag_DEEP, PF_PixelFormat_ARGB64},
      {Depth::F32, 16, 0, PF_PixelFormat_ARGB128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(standin::depthName(c.depth));
    World w(c.depth, 5, 3, 12);
    const PF_EffectWorld& r = w.pf();
    EXPECT_EQ(r.width, 5);
    EXPECT_EQ(r.height, 3);
    EXPECT_EQ(r.rowbytes, 5 * c.bpp + 12);
    EXPECT_EQ(r.world_flags, c.flags);
    EXPECT_EQ(r.extent_hint.right, 5);
    EXPECT_EQ(r.extent_hint.bottom, 3);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(r.data) % 16, 0u);
    EXPECT_EQ(standin::pixelFormat(c.depth), c.format);
    EXPECT_EQ(standin::depthOfFormat(c.format), c.depth);
    // The host recognises the depth through a copy of the record, as effects pass them.
    const PF_EffectWorld copy = r;
    EXPECT_EQ(standin::depthOf(copy), c.depth);
    EXPECT_TRUE(standin::accessible(&copy, c.depth));
    for (Depth other : kDepths) {
      if (other != c.depth) {
        EXPECT_FALSE(standin::accessible(&copy, other));
      }
    }
  }
}

TEST(StandinWorld, EmptyWorldsAreValid) {
  for (Depth d : kDepths) {
    World w(d, 0, 4);
    EXPECT_TRUE(standin::accessible(&w.pf(), d));
    EXPECT_TRUE(w.checkGuards());
    w.reset(d, 7, 0);
    EXPECT_TRUE(standin::accessible(&w.pf(), d));
  }
}

TEST(StandinWorld, ResetReusesTheAllocationWhenItFits) {
  World w(Depth::F32, 64, 64);
  const void* data = w.data();
  const std::size_t capacity = w.capacity();
  // The first world's 64 x 64 float pixels take 65536 bytes. This one needs (100 * 4 + 8) * 30 =
  // 12240, so the block is kept although the rows have another shape; 65 x 64 float pixels need
  // 66560 and force a larger one.
  w.reset(Depth::U8, 100, 30, 8);
  EXPECT_EQ(w.data(), data);
  EXPECT_EQ(w.capacity(), capacity);
  EXPECT_EQ(w.pf().origin_x, 0);
  EXPECT_TRUE(w.checkGuards());

  w.reset(Depth::F32, 65, 64);
  EXPECT_GT(w.capacity(), capacity);
  EXPECT_TRUE(w.checkGuards());
}

// The order of the steps carries the proof: Keep must preserve the value written just before,
// Poison must replace it, and Zero then has that poison to clear.
TEST(StandinWorld, ResetInitialisesPixels) {
  World w(Depth::U16, 4, 4);
  w.at<PF_Pixel16>(1, 2) = PF_Pixel16{1, 2, 3, 4};
  w.reset(Depth::U16, 4, 4, 0, Init::Keep);
  EXPECT_EQ(w.at<PF_Pixel16>(1, 2).blue, 4);
  w.reset(Depth::U16, 4, 4, 0, Init::Poison);
  EXPECT_EQ(w.at<PF_Pixel16>(1, 2).alpha, 0xCDCD);
  w.reset(Depth::U16, 4, 4, 0, Init::Zero);
  EXPECT_EQ(w.at<PF_Pixel16>(1, 2).alpha, 0);
}

TEST(StandinWorld, GuardsCatchWritesOutsideThePixels) {
  struct Case {
    const char* where;
    std::ptrdiff_t offset;  // from data; rows are 3 * 16 + 16 = 64 bytes
  };
  // Rows hold 48 bytes of pixels and 16 of padding, so 48 is the first padding byte of row 0, 2 *
  // 64 + 63 = 191 the last one of row 2, and 192 the first byte past the rows.
  const Case cases[] = {
      {"byte before the first row", -1},   {"far before", -64},
      {"row padding of row 0", 48},        {"row padding of the last row", 2 * 64 + 63},
      {"byte after the last row", 3 * 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    World w(Depth::F32, 3, 3, 16);
    ASSERT_TRUE(w.checkGuards());
    static_cast<std::byte*>(w.pf().data)[c.offset] = std::byte{0};
    EXPECT_FALSE(w.checkGuards());
    w.reset(Depth::F32, 3, 3, 16);
    EXPECT_TRUE(w.checkGuards());
  }
  World w(Depth::F32, 3, 3, 16);
  // Writing the last and the first pixel must not trip the guards: (2, 2) ends at byte 176, right
  // where the padding starts.
  w.at<PF_PixelFloat>(2, 2) = PF_PixelFloat{9, 9, 9, 9};
  w.at<PF_PixelFloat>(0, 0) = PF_PixelFloat{9, 9, 9, 9};
  EXPECT_TRUE(w.checkGuards());
}

TEST(StandinWorld, TypedAccessRefusesWrongTypeAndPosition) {
  World w(Depth::U8, 2, 2);
  EXPECT_THROW(w.at<PF_Pixel16>(0, 0), std::logic_error);
  EXPECT_THROW(w.at<PF_Pixel8>(2, 0), std::out_of_range);
  EXPECT_THROW(w.at<PF_Pixel8>(0, -1), std::out_of_range);
  EXPECT_THROW(World(Depth::U8, 2, 2, 3), std::invalid_argument);
}

TEST(StandinWorld, ComparisonIgnoresPaddingOriginAndExtent) {
  for (Depth d : kDepths) {
    SCOPED_TRACE(standin::depthName(d));
    World a(d, 6, 5);
    World b(d, 6, 5, 20);
    a.paint(gradient);
    b.paint(gradient);
    b.setOrigin(-3, 7);
    b.setExtent(PF_Rect{1, 1, 2, 2});
    EXPECT_TRUE(standin::samePixels(a, b)) << standin::differences(a, b);

    // One changed pixel must be found and named by its position. (4, 3) held 0.5 in red and 0.375
    // in green, so zero differs at all three depths.
    b.set(4, 3, PF_PixelFloat{0, 0, 0, 0});
    EXPECT_FALSE(standin::samePixels(a, b));
    EXPECT_NE(standin::differences(a, b).find("(4, 3)"), std::string::npos)
        << standin::differences(a, b);
    EXPECT_FALSE(standin::samePixels(a, World(d, 6, 4)));
  }
  EXPECT_FALSE(standin::samePixels(World(Depth::U8, 2, 2), World(Depth::U16, 2, 2)));
}

TEST(StandinWorld, ConversionIsExactForValuesOnEachDepthsGrid) {
  // One column per 8-bit value, so the trip out and back is checked for all 256. Through 16 bits,
  // 128 becomes 16448 and returns as 16448 * 255 / 32768 = 127.998, rounded to 128.
  World w8(Depth::U8, 256, 1);
  for (A_long v = 0; v < 256; ++v) {
    const auto c = static_cast<A_u_char>(v);
    w8.at<PF_Pixel8>(v, 0) = PF_Pixel8{c, c, static_cast<A_u_char>(255 - v), c};
  }
  EXPECT_TRUE(
      standin::samePixels(standin::converted(standin::converted(w8, Depth::F32), Depth::U8), w8));
  EXPECT_TRUE(
      standin::samePixels(standin::converted(standin::converted(w8, Depth::U16), Depth::U8), w8));

  // The 16-bit scale runs from 0 to 32768 inclusive, hence 32769 columns and the <= below.
  // Dividing by 32768 is exact in float because it is a power of two.
  World w16(Depth::U16, 32769, 1);
  for (A_long v = 0; v <= 32768; ++v) {
    const auto c = static_cast<A_u_short>(v);
    w16.at<PF_Pixel16>(v, 0) = PF_Pixel16{c, c, c, static_cast<A_u_short>(32768 - v)};
  }
  EXPECT_TRUE(standin::samePixels(
      standin::converted(standin::converted(w16, Depth::F32), Depth::U16), w16));
}

TEST(StandinWorld, ConversionScalesRangesAndClampsIntoIntegers) {
  // In the order alpha, red, green, blue: full, half, below the range and above it. A half is
  // 127.5 at 8 bits and rounds up to 128; the two outliers clamp to 0 and 255.
  const PF_PixelFloat f{1.0f, 0.5f, -0.25f, 2.0f};
  const PF_Pixel8 p8 = standin::fromFloat<PF_Pixel8>(f);
  EXPECT_EQ(p8.alpha, 255);
  EXPECT_EQ(p8.red, 128);
  EXPECT_EQ(p8.green, 0);
  EXPECT_EQ(p8.blue, 255);
  const PF_Pixel16 p16 = standin::fromFloat<PF_Pixel16>(f);
  EXPECT_EQ(p16.alpha, 32768);
  EXPECT_EQ(p16.red, 16384);
  EXPECT_EQ(p16.green, 0);
  EXPECT_EQ(p16.blue, 32768);
  // Going from 8 to 16 bits rescales by 32768 / 255 and rounds: 128 gives 16448.25, stored as
  // 16448, and 1 gives 128.502, stored as 129.
  const PF_Pixel16 from8 = standin::convertPixel<PF_Pixel16>(PF_Pixel8{255, 0, 128, 1});
  EXPECT_EQ(from8.alpha, 32768);
  EXPECT_EQ(from8.green, 16448);
  EXPECT_EQ(from8.blue, 129);
  const PF_PixelFloat unclamped = standin::convertPixel<PF_PixelFloat>(f);
  EXPECT_EQ(unclamped.blue, 2.0f);
}

TEST(StandinWorld, AccessibleRejectsRecordsThatReachOutsideTheirPixels) {
  World w(Depth::U8, 4, 4);
  struct Case {
    const char* what;
    void (*spoil)(PF_EffectWorld&);
  };
  // The world has no padding, so its block is 4 rows of 16 bytes, 64 in all. Five rows would need
  // 80, and moving data by a single pixel puts one end outside.
  const Case cases[] = {
      {"rowbytes narrower than a row", [](PF_EffectWorld& r) { r.rowbytes = 12; }},
      {"taller than the block", [](PF_EffectWorld& r) { r.height = 5; }},
      {"data moved past the block",
       [](PF_EffectWorld& r) { r.data = static_cast<std::byte*>(r.data) + 4; }},
      {"data before the block",
       [](PF_EffectWorld& r) { r.data = static_cast<std::byte*>(r.data) - 4; }},
      {"negative width", [](PF_EffectWorld& r) { r.width = -1; }},
      {"no pixels", [](PF_EffectWorld& r) { r.data = nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PF_EffectWorld r = w.pf();
    c.spoil(r);
    EXPECT_FALSE(standin::accessible(&r, Depth::U8));
  }
  PF_EffectWorld inner = w.pf();  // a view of the lower right 2x2 stays inside
  // The offset is 2 * 16 + 2 * 4 = 40. The view's last row starts at 56 and ends at 64, exactly
  // the end of the block. A full stride from 56 would pass that end, so the check has to count the
  // width, not the stride, in the last row.
  inner.data = static_cast<std::byte*>(inner.data) + 2 * inner.rowbytes + 2 * 4;
  inner.width = 2;
  inner.height = 2;
  EXPECT_TRUE(standin::accessible(&inner, Depth::U8));
  EXPECT_FALSE(standin::accessible(nullptr, Depth::U8));
}

// A smart render's output, placed by its origin, copied into a larger world
// by its own origin: only the pixels both cover, at every depth.
TEST(StandinWorld, CopyPlacedCopiesWhereTheWorldsOverlap) {
  struct Case {
    const char* name;
    A_long fromX, fromY, fromW, fromH;  // origin and size of the part
    A_long toX, toY;                    // origin of the 10 x 6 whole
  };
  // Subtracting the whole's origin places the part: "both moved" lands at (2, 2) because 12 - 10
  // and 7 - 5 are both 2. "beside it" starts at column 10, one past the last.
  const Case cases[] = {
      {"inside", 3, 2, 4, 3, 0, 0},
      {"over the top left", -2, -1, 5, 4, 0, 0},
      {"over the bottom right", 8, 4, 6, 5, 0, 0},
      {"both moved", 12, 7, 3, 2, 10, 5},
      {"beside it", 10, 0, 4, 4, 0, 0},
      {"far off", -2147483647, 0, 4, 4, 0, 0},
  };
  for (Depth d : kDepths) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + standin::depthName(d));
      World part(d, c.fromW, c.fromH, 8);
      part.setOrigin(c.fromX, c.fromY);
      part.paint([](A_long x, A_long y) {
        return PF_PixelFloat{1.0f, 1.0f, 0.0f, float(x + y) / 16};
      });
      World whole(d, 10, 6, 4);
      whole.setOrigin(c.toX, c.toY);
      whole.paint(gradient);
      World before = whole.clone();
      standin::copyPlaced(part, whole);
      for (A_long y = 0; y < 6; ++y) {
        for (A_long x = 0; x < 10; ++x) {
          // The far-off case needs 64-bit arithmetic: column 9 gives 9 + 2147483647, which a
          // 32-bit integer cannot hold.
          const std::int64_t px = std::int64_t{x} + c.toX - c.fromX;
          const std::int64_t py = std::int64_t{y} + c.toY - c.fromY;
          const bool covered = px >= 0 && py >= 0 && px < c.fromW && py < c.fromH;
          const PF_PixelFloat want = covered ? part.get(A_long(px), A_long(py)) : before.get(x, y);
          const PF_PixelFloat got = whole.get(x, y);
          EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << x << "," << y;
        }
      }
      EXPECT_TRUE(whole.checkGuards());
    }
  }
  // Equal sizes and origins leave the depth as the reason for the exception.
  World deep(Depth::U16, 2, 2);
  EXPECT_THROW(standin::copyPlaced(World(Depth::U8, 2, 2), deep), std::logic_error);
}

}  // namespace

// Regression cases from fuzzing MainEntry with hostile host values (fuzz/):
// each of these once ran the effect into undefined behaviour, which the
// sanitizer builds report, or made it read past a host field. Where no
// result is defined for such values the case asks only for a clean run:
// the code, every suite released, every layer checked in, the output's
// guards intact.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "entry/main_entry.h"
#include "params/param_ids.h"
#include "standin/host.h"
#include "tests/render_support.h"

namespace {

using standin::Depth;
using standin::FrameOptions;
using standin::Op;
using standin::World;

constexpr A_long kW = 24;
constexpr A_long kH = 16;
constexpr PF_Err kHostFault = 77;

// Channels all over their type's range, 16-bit ones far above 32768 too, as a
// host may hand them; every neighbour differs, so a displaced pixel shows.
World hostileLayer(Depth depth) {
  World w(depth, kW, kH);
  std::uint32_t state = 0x9E3779B9u;
  for (A_long y = 0; y < kH; ++y) {
    auto* row =
        static_cast<std::uint8_t*>(w.pf().data) + static_cast<std::ptrdiff_t>(y) * w.rowbytes();
    for (A_long i = 0; i < kW * standin::bytesPerPixel(depth); ++i) {
      state = state * 1664525u + 1013904223u;
      row[i] = static_cast<std::uint8_t>(state >> 24);
    }
  }
  if (depth == Depth::F32)
    w.paint([](A_long x, A_long y) { return render_test::texture(x * 7, y * 5); });
  return w;
}

// Every byte set left of column `edge`, none from there on.
World halves(Depth depth, A_long edge) {
  World w(depth, kW, kH);
  const A_long bpp = standin::bytesPerPixel(depth);
  for (A_long y = 0; y < kH; ++y) {
    auto* row =
        static_cast<std::uint8_t*>(w.pf().data) + static_cast<std::ptrdiff_t>(y) * w.rowbytes();
    std::memset(row, 0xFF, static_cast<std::size_t>(edge * bpp));
  }
  return w;
}

constexpr RemovalStyle kStyles[] = {RemovalStyle::Fade, RemovalStyle::FrameOffset,
                                    RemovalStyle::Displace, RemovalStyle::DisplaceHorizontal};

enum class Expect : std::uint8_t {
  PlainCopy,  // code 0, the output the plain copy of the input
  CleanRun,   // code 0; no result is defined for these values
};

struct HostileCase {
  const char* what;
  void (*hostile)(standin::Host& host, FrameOptions& options);
  Expect expect;
};

class HostileValues : public ::testing::Test {
 protected:
  void use(Depth depth, RemovalStyle style) {
    host.setLayer(hostileLayer(depth));
    ASSERT_EQ(host.applyEffect(), PF_Err_NONE);
    host.setPopup(idValue(ParamId::RemovalStyle), idValue(style));
    host.setPoint(idValue(ParamId::PointA), 4, 12);
    host.setPoint(idValue(ParamId::PointB), 20, 3);
    host.setFixed(idValue(ParamId::Thickness), 3.0);
    host.setSlider(idValue(ParamId::FrameOffset), 1);
  }

  // The frame with Thickness 0: the plain copy under these options.
  World plainCopy(const FrameOptions& o) {
    const PF_ParamDef thickness = host.param(idValue(ParamId::Thickness));
    host.setFixed(idValue(ParamId::Thickness), 0.0);
    World out;
    EXPECT_EQ(host.renderFrame(o, out).error, PF_Err_NONE);
    host.setParam(idValue(ParamId::Thickness), thickness);
    return out;
  }

  standin::Host host{&MainEntry, standin::HostOptions{2}};
};

TEST_F(HostileValues, RendersCleanlyWhateverTheHostHandsOver) {
  const HostileCase cases[] = {
      // Zero numerators make a working-unit scale infinite: the points became
      // NaN, the segment passed the minimum-length test and NaN weights were
      // converted to integers.
      {"zero downsample numerators",
       [](standin::Host&, FrameOptions& o) {
         o.adjustInData = [](PF_InData& in) { in.downsample_x = in.downsample_y = {0, 1}; };
       },
       Expect::PlainCopy},
      {"pixel aspect ratio 0/0",
       [](standin::Host&, FrameOptions& o) {
         o.adjustInData = [](PF_InData& in) { in.pixel_aspect_ratio = {0, 0}; };
       },
       Expect::PlainCopy},
      {"sqrt that yields no number",
       [](standin::Host& h, FrameOptions&) { h.failAlways(Op::Sqrt, kHostFault); },
       Expect::PlainCopy},
      // Negative factors turn the end-taper weights far outside 0..1: the
      // 16-bit mix and the faded alpha overflowed int32.
      {"negative downsampling and pixel aspect",
       [](standin::Host& h, FrameOptions& o) {
         h.setPoint(idValue(ParamId::PointA), 20996.0, 12.0);
         h.setFixed(idValue(ParamId::Thickness), 207.0);
         h.setFixed(idValue(ParamId::MirrorBlend), 1024.0);
         o.adjustInData = [](PF_InData& in) {
           in.downsample_x = in.downsample_y = in.pixel_aspect_ratio = {-1970632054, 2324335242u};
         };
       },
       Expect::CleanRun},
      // Full channels on the sample's side, none on the mirrored one: with the
      // weight at -32768 the 16-bit mix overflowed int32.
      {"mirror blend at the fixed-point minimum",
       [](standin::Host& h, FrameOptions& o) {
         h.setLayer(halves(o.depth, 10));
         PF_ParamDef d = h.param(idValue(ParamId::MirrorBlend));
         d.u.fd.value = INT32_MIN;
         h.setParam(idValue(ParamId::MirrorBlend), d);
         h.setFixed(idValue(ParamId::Slope), 1.0);      // samples on whole pixels, 3 to each side
         h.setPoint(idValue(ParamId::PointA), 10, 14);  // vertical, through pixel centres
         h.setPoint(idValue(ParamId::PointB), 10, 1);
       },
       Expect::CleanRun},
      {"controls outside their ranges",
       [](standin::Host& h, FrameOptions& o) {
         h.setFixed(idValue(ParamId::Thickness), -3.0);
         h.setFixed(idValue(ParamId::Slope), -30000.0);
         h.setSlider(idValue(ParamId::FrameOffset), -1000);
         h.setPoint(idValue(ParamId::PointB), 30000.0, -30000.0);
         o.localTimeStep = INT32_MAX;
         o.time = INT32_MIN + 5;
       },
       Expect::CleanRun},
  };
  for (const HostileCase& c : cases) {
    for (Depth depth : render_test::kDepths) {
      for (RemovalStyle style : kStyles) {
        for (bool smart : {true, false}) {
          SCOPED_TRACE(std::string(c.what) + ", " + standin::depthName(depth) + ", style " +
                       std::to_string(idValue(style)) + (smart ? ", smart" : ", legacy"));
          use(depth, style);
          host.clearFaults();
          FrameOptions o;
          o.depth = depth;
          o.smart = smart;
          o.rowPadding = 8;
          c.hostile(host, o);
          World out;
          host.resetBalance();
          const PF_Err err = host.renderFrame(o, out).error;
          EXPECT_EQ(err, PF_Err_NONE);
          EXPECT_TRUE(host.balanced()) << host.imbalance();
          EXPECT_TRUE(out.checkGuards());
          host.clearFaults();
          if (c.expect == Expect::PlainCopy) {
            const World copy = plainCopy(o);
            EXPECT_TRUE(standin::samePixels(out, copy)) << standin::differences(out, copy);
          }
        }
      }
    }
  }
}

// The host's return_msg filled to its last byte: the old text was handed to
// sprintf as it stood and read past the field. Only its 255 characters count.
TEST_F(HostileValues, AboutReadsTheOldMessageOnlyWithinItsField) {
  const std::string head =
      "Marrowline 1.9.1\rFerrowisp, v1.10  (Win x64)\r"
      "Copyright 2026 Ferrowisp developers.\r\rSimple point to point line remover.";
  standin::Command command(host);
  char* msg = command.out().return_msg;
  std::memset(msg, 'x', sizeof command.out().return_msg);
  command.out().start_sampL = 0x79797979;  // "yyyy": what a read past the field would pick up
  ASSERT_EQ(command.run(PF_Cmd_ABOUT), PF_Err_NONE);
  ASSERT_NE(std::memchr(msg, '\0', sizeof command.out().return_msg), nullptr);
  EXPECT_EQ(std::string(msg), (head + std::string(255, 'x')).substr(0, 255));
  for (const standin::Call& c : host.log(Op::Sprintf)) {
    EXPECT_EQ(c.result, PF_Err_NONE) << "the host refused: " << describe(c);
  }
}

// What the stand-in does with a hostile record decides whether a fault in
// the effect shows: it must refuse every record that claims pixels its world
// does not have, rather than read or write there.
TEST(HostileRecords, TheHostRefusesRecordsClaimingMoreThanTheirWorld) {
  World w(Depth::U16, 6, 4, 8);  // rows of 48 pixel bytes and 8 of padding
  struct Case {
    const char* what;
    void (*spoil)(PF_EffectWorld&);
    bool accessible;
  };
  const Case cases[] = {
      {"as made", [](PF_EffectWorld&) {}, true},
      {"a view of the lower right pixels",
       [](PF_EffectWorld& r) {
         r.data = static_cast<std::byte*>(r.data) + r.rowbytes + 3 * 8;
         r.width = 3;
         r.height = 3;
       },
       true},
      {"a stride that is not the world's", [](PF_EffectWorld& r) { r.rowbytes += 8; }, false},
      {"a view running into the row padding",
       [](PF_EffectWorld& r) { r.data = static_cast<std::byte*>(r.data) + 8; }, false},
      {"a view starting in the row padding",
       [](PF_EffectWorld& r) {
         r.data = static_cast<std::byte*>(r.data) + 48;
         r.width = 1;
       },
       false},
      {"one row more than the view has left",
       [](PF_EffectWorld& r) { r.data = static_cast<std::byte*>(r.data) + r.rowbytes; }, false},
  };
  for (const Case& c : cases) {
    PF_EffectWorld r = w.pf();
    c.spoil(r);
    EXPECT_EQ(standin::accessible(&r, Depth::U16), c.accessible) << c.what;
  }
}

TEST(HostileRecords, TheHostsSprintfRefusesToReadPastReturnMsg) {
  standin::Host host{nullptr, standin::HostOptions{1}};
  standin::Command command(host);
  const auto scope = command.enter();
  char* msg = command.out().return_msg;
  std::memset(msg, 'x', sizeof command.out().return_msg);
  char buffer[512] = "untouched";
  EXPECT_LT(command.in().utils->ansi.sprintf(buffer, "%d %s", 7, msg), 0);
  EXPECT_STREQ(buffer, "untouched");
  EXPECT_EQ(host.log(Op::Sprintf).back().result, PF_Err_BAD_CALLBACK_PARAM);
  msg[200] = '\0';  // terminated inside the field: read as usual
  EXPECT_EQ(command.in().utils->ansi.sprintf(buffer, "%d %s", 7, msg), 202);
  EXPECT_EQ(host.log(Op::Sprintf).back().result, PF_Err_NONE);
}

}  // namespace

// 10-bit DPX plates read whole: the samples the library's reader loses at
// the end of a row are read back from the file (cli/io/dpx_repair.h), for
// exactly the files it loses them in; every other file is read as the
// library reads it, and a hit file cut short is an input error.
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "cli/io/dpx_repair.h"
#include "cli/io/image_io.h"
#include "cli/sequence/settings.h"
#include "cli/shared/errors.h"
#include "tests/cli/cli_support.h"

namespace {

using namespace cli_test;

constexpr std::uint32_t kData = 8192;  // where the pixels start, as the library writes them

// A nonzero 10-bit value for sample `i` of the image: a lost sample reads 0 or stale memory.
std::uint16_t tenBit(std::size_t i) { return std::uint16_t((i * 37 + 11) % 1021 + 1); }
// As the reader widens 10 bits to 16.
std::uint16_t sixteen(std::uint16_t v) { return std::uint16_t((v << 6) | (v >> 4)); }

void put32(std::string& b, std::size_t at, std::uint32_t v, bool big) {
  for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = char(v >> (8 * (big ? 3 - i : i)));
}
void put16(std::string& b, std::size_t at, std::uint16_t v, bool big) {
  for (int i = 0; i < 2; ++i) b[at + std::size_t(i)] = char(v >> (8 * (big ? 1 - i : i)));
}

// A DPX file of one 10-bit element, made byte by byte for what the library
// cannot write (one component filled, ABGR, padded rows). Samples go three
// to a word as the reader reads whole words: the first in the high bits,
// for one component in the low bits.
struct HandMade {
  std::uint32_t width = 1, height = 1;
  unsigned descriptor = 51;
  int components = 4;
  int packing = 1;  // 1 method A, 2 method B
  bool big = true;
  std::uint32_t rowPadding = 0;
  unsigned bits = 10;

  std::string bytes() const {
    std::string b(kData, '\0');
    b.replace(0, 4, big ? "SDPX" : "XPDS");
    put32(b, 4, kData, big);
    b.replace(8, 4, "V2.0");
    put32(b, 24, 1664, big);
    put32(b, 28, 384, big);
    put32(b, 660, 0xFFFFFFFFu, big);
    put16(b, 770, 1, big);
    put32(b, 772, width, big);
    put32(b, 776, height, big);
    constexpr std::size_t e = 780;
    put32(b, e + 12, 1023, big);
    b[e + 20] = char(descriptor);
    b[e + 21] = 2;  // linear
    b[e + 22] = 2;
    b[e + 23] = char(bits);
    put16(b, e + 24, std::uint16_t(packing), big);
    put32(b, e + 28, kData, big);
    put32(b, e + 32, rowPadding, big);
    const std::size_t n = std::size_t(width) * std::size_t(components);
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::size_t k = 0; k < (n + 2) / 3; ++k) {
        std::uint32_t word = 0;
        for (std::size_t i = 0; i < 3 && k * 3 + i < n; ++i) {
          const std::size_t place = components == 1 ? i : 2 - i;
          word |= std::uint32_t(tenBit(y * n + k * 3 + i)) << (place * 10 + (packing == 1 ? 2 : 0));
        }
        std::string w(4, '\0');
        put32(w, 0, word, big);
        b += w;
      }
      b += std::string(rowPadding, '\0');
    }
    put32(b, 16, std::uint32_t(b.size()), big);
    return b;
  }
};

// Every sample of `pixels` (16-bit, file order except ABGR, handed over
// reversed) against what was written; the first few that differ.
std::string wrongSamples(const std::vector<unsigned char>& pixels, std::uint32_t width,
                         std::uint32_t height, int components, bool reversed) {
  std::string wrong;
  int count = 0;
  const std::size_t n = std::size_t(width) * std::size_t(components);
  if (pixels.size() != n * height * 2) return "the plate holds " + std::to_string(pixels.size());
  for (std::size_t i = 0; i < n * height; ++i) {
    const std::size_t c = i % std::size_t(components);
    const std::size_t at = reversed ? i - c + std::size_t(components) - 1 - c : i;
    std::uint16_t got = 0;
    std::memcpy(&got, pixels.data() + at * 2, 2);
    if (got != sixteen(tenBit(i)) && ++count <= 3) {
      wrong += " sample " + std::to_string(i % n) + " of row " + std::to_string(i / n) + ": " +
               std::to_string(got) + " for " + std::to_string(sixteen(tenBit(i)));
    }
  }
  return wrong;
}

class Dpx : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("ferrowisp_dpx_test_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string at(const std::string& name) const { return (dir / name).string(); }
  fs::path dir;
};

std::string head(const std::string& file) { return file.substr(0, 2048); }

// Written by the library at `bits`, `packing` ("Filled, method A" ...) and
// `endian`; samples tenBit(i) scaled to `bits`.
void writeWithLibrary(const std::string& path, int width, int height, int channels, int bits,
                      const char* packing, const char* endian) {
  OIIO::ImageSpec s(width, height, channels, bits == 8 ? OIIO::TypeUInt8 : OIIO::TypeUInt16);
  if (bits == 10 || bits == 12) s.attribute("oiio:BitsPerSample", bits);
  s.attribute("dpx:Packing", packing);
  s.attribute("oiio:Endian", endian);
  std::vector<float> px(std::size_t(width) * std::size_t(height) * std::size_t(channels));
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = float(tenBit(i)) / 1023.0f;
  auto out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out && out->open(path, s)) << OIIO::geterror();
  ASSERT_TRUE(out->write_image(OIIO::TypeFloat, px.data())) << out->geterror();
  ASSERT_TRUE(out->close());
}

// ---- Which files are hit, from the header alone ------------------------------
TEST(DpxRepairPlan, NamesExactlyTheRowEndsTheReaderLoses) {
  struct Case {
    const char* name;
    HandMade file;
    bool hit;
    std::uint32_t first;  // the last word's first sample
    int samples;
  };
  const auto make = [](std::uint32_t w, unsigned desc, int comps) {
    HandMade f;
    f.width = w;
    f.height = 2;
    f.descriptor = desc;
    f.components = comps;
    return f;
  };
  HandMade littleB = make(601, 51, 4);
  littleB.big = false;
  littleB.packing = 2;
  HandMade packed = make(601, 51, 4);
  packed.packing = 0;
  HandMade twelve = make(601, 51, 4);
  twelve.bits = 12;
  HandMade luma8 = make(601, 6, 1);
  luma8.bits = 8;
  const Case cases[] = {
      {"RGBA 1 wide", make(1, 51, 4), true, 3, 1},
      {"RGBA 601 wide", make(601, 51, 4), true, 2403, 1},
      {"RGBA 4096 wide", make(4096, 51, 4), true, 16383, 1},
      {"RGBA 602 wide: two over, read right", make(602, 51, 4), false, 0, 0},
      {"RGBA 603 wide", make(603, 51, 4), false, 0, 0},
      {"ABGR 601 wide", make(601, 52, 4), true, 2403, 1},
      {"RGBA little endian, method B", littleB, true, 2403, 1},
      {"RGBA packed", packed, false, 0, 0},
      {"RGBA 12 bits", twelve, false, 0, 0},
      {"RGB 601 wide: never part-filled", make(601, 50, 3), false, 0, 0},
      {"luma 601 wide", make(601, 6, 1), true, 600, 1},
      {"luma 602 wide", make(602, 6, 1), true, 600, 2},
      {"luma 603 wide", make(603, 6, 1), false, 0, 0},
      {"alpha 5 wide", make(5, 4, 1), true, 3, 2},
      {"red 4 wide", make(4, 1, 1), true, 3, 1},
      {"luma 8 bits", luma8, false, 0, 0},
      {"two components, unread by the library", make(601, 150, 2), false, 0, 0},
      {"CbYCrA, converted by the library", make(601, 103, 4), false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = c.file.bytes();
    const cli::DpxPlan plan = cli::dpxRepairPlan(head(file), file.size());
    EXPECT_EQ(plan.fault, "");
    ASSERT_EQ(plan.repair.has_value(), c.hit);
    if (!c.hit) continue;
    EXPECT_EQ(plan.repair->first, c.first);
    EXPECT_EQ(plan.repair->samples, c.samples);
    EXPECT_EQ(plan.repair->rows, 2u);
  }
  EXPECT_FALSE(cli::dpxRepairPlan("not a DPX file", 14).repair);
}

TEST(DpxRepairPlan, FindsEveryRowsLastWordAndDecodesIt) {
  for (const bool big : {true, false}) {
    for (const int packing : {1, 2}) {
      for (const std::uint32_t pad : {0u, 8u}) {
        for (const int comps : {1, 4}) {
          HandMade f;
          f.width = comps == 4 ? 7 : 5;
          f.height = 3;
          f.descriptor = comps == 4 ? 51 : 6;
          f.components = comps;
          f.packing = packing;
          f.big = big;
          f.rowPadding = pad;
          SCOPED_TRACE(std::to_string(comps) + " components, big " + std::to_string(big) +
                       ", packing " + std::to_string(packing) + ", padding " + std::to_string(pad));
          const std::string file = f.bytes();
          const cli::DpxPlan plan = cli::dpxRepairPlan(head(file), file.size());
          ASSERT_TRUE(plan.repair);
          const cli::DpxRepair& r = *plan.repair;
          const std::size_t n = std::size_t(f.width) * std::size_t(comps);
          const std::size_t words = (n + 2) / 3;
          EXPECT_EQ(r.start, kData + (words - 1) * 4);
          EXPECT_EQ(r.stride, words * 4 + pad);
          for (std::uint32_t row = 0; row < f.height; ++row) {
            unsigned char word[4];
            std::memcpy(word, file.data() + r.start + row * r.stride, 4);
            const std::array<std::uint16_t, 2> v = cli::dpxLastSamples(r, word);
            for (int i = 0; i < r.samples; ++i)
              EXPECT_EQ(v[std::size_t(i)], tenBit(row * n + r.first + std::size_t(i))) << row;
          }
        }
      }
    }
  }
}

TEST(DpxRepairPlan, AHitFileWithoutItsLastWordsIsAFault) {
  HandMade f;
  f.width = 601;
  f.height = 4;
  const std::string file = f.bytes();
  for (const std::size_t cut : {std::size_t(1), std::size_t(4), file.size() - kData}) {
    SCOPED_TRACE(cut);
    const cli::DpxPlan plan = cli::dpxRepairPlan(head(file), file.size() - cut);
    EXPECT_FALSE(plan.repair);
    EXPECT_NE(plan.fault.find("truncated"), std::string::npos) << plan.fault;
  }
  // Fields near 2^32 whose products pass 64 bits, in a small file: a row
  // end past it, and rows spaced past it.
  for (const std::uint32_t width : {0xFFFFFFFDu, 1u}) {
    SCOPED_TRACE(width);
    std::string hostile = file;
    put32(hostile, 772, width, true);
    put32(hostile, 776, 0xFFFFFFFEu, true);
    put32(hostile, 812, 0xFFFFFFF0u, true);
    const cli::DpxPlan plan = cli::dpxRepairPlan(head(hostile), hostile.size());
    EXPECT_FALSE(plan.repair);
    EXPECT_NE(plan.fault.find("truncated"), std::string::npos) << plan.fault;
  }
}

// ---- Plates read whole ----------------------------------------------------------
// RGBA as the library writes it: the last sample of each row is right in the
// file (the writer is not hit) and in the plate.
TEST_F(Dpx, LibraryWrittenRgbaReadsWhole) {
  for (const int width : {1, 4, 601, 640, 1024, 4096}) {
    for (const char* endian : {"big", "little"}) {
      for (const char* packing : {"Filled, method A", "Filled, method B"}) {
        SCOPED_TRACE(std::to_string(width) + " wide, " + endian + " endian, " + packing);
        const std::string path = at("rgba.dpx");
        writeWithLibrary(path, width, 3, 4, 10, packing, endian);
        const std::string file = slurp(path);
        const cli::DpxPlan plan = cli::dpxRepairPlan(head(file), file.size());
        ASSERT_TRUE(plan.repair);
        const cli::DpxRepair& r = *plan.repair;
        for (std::uint32_t row = 0; row < 3; ++row) {
          unsigned char word[4];
          std::memcpy(word, file.data() + r.start + row * r.stride, 4);
          EXPECT_EQ(cli::dpxLastSamples(r, word)[0], tenBit((row + 1) * std::size_t(width) * 4 - 1))
              << "the writer, row " << row;
        }
        const cli::Plate plate = cli::readPlate(path);
        EXPECT_EQ(wrongSamples(plate.pixels, std::uint32_t(width), 3, 4, false), "");
      }
    }
  }
}

// What the library cannot write: one component filled (it writes those
// packed), ABGR, rows padded at their ends.
TEST_F(Dpx, HandMadeHitFilesReadWhole) {
  struct Case {
    unsigned descriptor;
    int components;
    std::vector<std::uint32_t> widths;
  };
  const Case cases[] = {
      {6, 1, {1, 2, 4, 5, 7, 601, 602, 603}},
      {4, 1, {1, 2, 601, 602}},
      {1, 1, {4, 5}},
      {51, 4, {1, 4, 601, 602}},
      {52, 4, {1, 601, 602, 603}},
  };
  for (const Case& c : cases) {
    for (const std::uint32_t width : c.widths) {
      for (const bool big : {true, false}) {
        for (const std::uint32_t pad : {0u, 4u}) {
          HandMade f;
          f.width = width;
          f.height = 3;
          f.descriptor = c.descriptor;
          f.components = c.components;
          f.big = big;
          f.packing = pad == 0 ? 1 : 2;
          f.rowPadding = pad;
          SCOPED_TRACE("descriptor " + std::to_string(c.descriptor) + ", " + std::to_string(width) +
                       " wide, big " + std::to_string(big) + ", padding " + std::to_string(pad));
          const std::string path = at("hand.dpx");
          {
            std::ofstream out(path, std::ios::binary);
            out << f.bytes();
          }
          const cli::Plate plate = cli::readPlate(path);
          ASSERT_EQ(plate.info.spec.nchannels, c.components);
          EXPECT_EQ(wrongSamples(plate.pixels, width, 3, c.components, c.descriptor == 52), "");
        }
      }
    }
  }
}

// Files the reader gets right are left as it reads them.
TEST_F(Dpx, FilesNotHitAreReadAsTheLibraryReadsThem) {
  struct Case {
    int width, channels, bits;
    const char* packing;
  };
  const Case cases[] = {
      {602, 4, 10, "Filled, method A"}, {603, 4, 10, "Filled, method B"},
      {601, 3, 10, "Filled, method A"}, {601, 4, 10, "Packed"},
      {601, 4, 12, "Filled, method A"}, {601, 4, 16, "Filled, method A"},
      {601, 1, 10, "Filled, method A"},  // written packed
      {601, 4, 8, "Filled, method A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " wide, " + std::to_string(c.channels) + " channels, " +
                 std::to_string(c.bits) + " bits, " + c.packing);
    const std::string path = at("plain.dpx");
    writeWithLibrary(path, c.width, 3, c.channels, c.bits, c.packing, "big");
    const std::string file = slurp(path);
    const cli::DpxPlan plan = cli::dpxRepairPlan(head(file), file.size());
    EXPECT_FALSE(plan.repair);
    EXPECT_EQ(plan.fault, "");
    auto in = OIIO::ImageInput::open(path);
    ASSERT_TRUE(in);
    std::vector<unsigned char> library(in->spec().image_bytes(true));
    ASSERT_TRUE(in->read_image(0, 0, 0, in->spec().nchannels, OIIO::TypeUnknown, library.data()));
    const cli::Plate plate = cli::readPlate(path);
    EXPECT_TRUE(plate.pixels == library);
    if (c.bits == 10) {
      EXPECT_EQ(wrongSamples(plate.pixels, std::uint32_t(c.width), 3, c.channels, false), "");
    }
  }
}

TEST_F(Dpx, AHitFileCutShortIsAnInputError) {
  writeWithLibrary(at("whole.dpx"), 601, 4, 4, 10, "Filled, method A", "big");
  const std::string whole = slurp(at("whole.dpx"));
  for (const std::size_t cut : {std::size_t(2), std::size_t(3300)}) {
    SCOPED_TRACE(cut);
    std::string file = whole.substr(0, whole.size() - cut);
    put32(file, 16, std::uint32_t(file.size()), true);  // past the stated size's own check
    {
      std::ofstream out(at("cut.dpx"), std::ios::binary);
      out << file;
    }
    try {
      (void)cli::readPlate(at("cut.dpx"));
      ADD_FAILURE() << "read a cut file";
    } catch (const cli::Failure& e) {
      EXPECT_EQ(e.exit(), cli::Exit::Input);
      EXPECT_NE(std::string(e.what()).find("cut.dpx"), std::string::npos) << e.what();
      // Cut into the last row's end: ours; deeper: the header's own check.
      if (cut == 2) {
        EXPECT_NE(std::string(e.what()).find("its rows run past"), std::string::npos) << e.what();
      }
    }
  }
}

// A hit file found at an output path, checked whole for --skip-existing: the
// library's read of it lands in slack, not past the buffer (where, as the
// library is not instrumented, only the heap's broken books show it).
TEST_F(Dpx, AnExistingHitFileIsCheckedInsideTheBuffer) {
  for (const std::uint32_t width : {1u, 2u, 601u}) {
    SCOPED_TRACE(width);
    HandMade f;
    f.width = width;
    f.height = 3;
    f.descriptor = 6;
    f.components = 1;
    f.big = true;
    f.packing = 1;
    f.rowPadding = 0;
    const std::string path = at("found.dpx");
    {
      std::ofstream out(path, std::ios::binary);
      out << f.bytes();
    }
    auto in = OIIO::ImageInput::open(path);
    ASSERT_TRUE(in) << OIIO::geterror();
    const OIIO::ImageSpec spec = in->spec();
    in.reset();
    EXPECT_TRUE(cli::outputIsWhole(path, spec, false));
  }
}

// A plate through a render and back: the column the wire does not reach
// keeps its alpha, in the file written and in the plate read from it; the
// header's file name is the output's, not the temporary file's it was
// written as.
TEST_F(Cli, DpxRenderKeepsTheLastColumnsAlpha) {
  const int w = 601, h = 48;
  {
    OIIO::ImageSpec s(w, h, 4, OIIO::TypeUInt16);
    s.attribute("oiio:BitsPerSample", 10);
    std::vector<float> px(std::size_t(w) * h * 4, 0.5f);
    for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 1.0f;
    auto out = OIIO::ImageOutput::create(at("in.dpx"));
    ASSERT_TRUE(out && out->open(at("in.dpx"), s));
    ASSERT_TRUE(out->write_image(OIIO::TypeFloat, px.data()));
    ASSERT_TRUE(out->close());
  }
  const Outcome run = ferrowisp(std::vector<std::string>{"render", at("in.dpx"), at("out.dpx")} +
                                Segment{100, 20, 200, 26}.args(3));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const cli::Plate plate = cli::readPlate(at("out.dpx"));
  ASSERT_EQ(plate.info.spec.nchannels, 4);
  ASSERT_EQ(plate.info.spec.format, OIIO::TypeUInt16);
  const std::string file = slurp(at("out.dpx"));
  const std::string named = file.substr(36, 100);  // the header's file name, NUL padded
  EXPECT_EQ(named.substr(0, named.find('\0')), at("out.dpx").substr(0, 99));
  const cli::DpxPlan plan = cli::dpxRepairPlan(head(file), file.size());
  ASSERT_TRUE(plan.repair);
  for (std::uint32_t y = 0; y < std::uint32_t(h); ++y) {
    unsigned char word[4];
    std::memcpy(word, file.data() + plan.repair->start + y * plan.repair->stride, 4);
    EXPECT_EQ(cli::dpxLastSamples(*plan.repair, word)[0], 1023) << "as written, row " << y;
    std::uint16_t alpha = 0;
    std::memcpy(&alpha, plate.pixels.data() + ((std::size_t(y) * w + w - 1) * 4 + 3) * 2, 2);
    EXPECT_EQ(alpha, 65535) << "as read, row " << y;
  }
}

}  // namespace

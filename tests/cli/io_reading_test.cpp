// One reader of plates: fit and track see a file's picture as render's
// layer holds it, whatever formats its channels have; the checks every
// header passes before a pixel is decoded; and temporary names that stay
// within the folder's limit whatever the output is called.
#include <unistd.h>

#include <climits>
#include <cstring>

#include "cli/io/header_checks.h"
#include "cli/io/plate.h"
#include "cli/shared/errors.h"
#include "cli/shared/temp_files.h"
#include "tests/cli/cli_support.h"

namespace {

using namespace cli_test;

// Half colour and float depth, the data window inside a larger display
// window: a mixed plate as compositing packages write them. Large enough
// that reading past its pixels leaves the allocation.
constexpr int kW = 1024, kH = 768, kX = 16, kY = 8;

float mixedValue(int c, int x, int y) {
  return c == 3 ? 10.0f + float(x) * 0.5f + float(y) : float(x ^ (y + c)) / 2048.0f;
}

float viaHalf(float v) {
  unsigned char h[2];
  OIIO::convert_pixel_values(OIIO::TypeFloat, &v, OIIO::TypeHalf, h, 1);
  OIIO::convert_pixel_values(OIIO::TypeHalf, h, OIIO::TypeFloat, &v, 1);
  return v;
}

void writeMixed(const fs::path& path) {
  OIIO::ImageSpec s(kW, kH, 4, OIIO::TypeHalf);
  s.x = kX;
  s.y = kY;
  s.full_width = kW + 2 * kX;
  s.full_height = kH + 2 * kY;
  s.channelnames = {"R", "G", "B", "Z"};
  s.channelformats = {OIIO::TypeHalf, OIIO::TypeHalf, OIIO::TypeHalf, OIIO::TypeFloat};
  s.z_channel = 3;
  std::vector<float> px(std::size_t(kW) * kH * 4);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 4; ++c)
        px[(std::size_t(y) * kW + std::size_t(x)) * 4 + std::size_t(c)] = mixedValue(c, x, y);
  auto out = OIIO::ImageOutput::create(path.string());
  ASSERT_TRUE(out && out->open(path.string(), s)) << OIIO::geterror();
  ASSERT_TRUE(out->write_image(OIIO::TypeFloat, px.data())) << out->geterror();
  ASSERT_TRUE(out->close());
}

class Reading : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("ferrowisp_io_test_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

// The display window's picture, float RGBA, as the plate path makes it:
// every colour value the half it is stored as, depth left out, transparent
// outside the data window.
TEST_F(Reading, MixedChannelFormatsReadAsTheLayerHoldsThem) {
  const fs::path mixed = dir / "mixed.exr";
  writeMixed(mixed);
  cli::ImageInfo info;
  const cli::Image image = cli::readImage(mixed.string(), &info);
  ASSERT_EQ(image.width, kW + 2 * kX);
  ASSERT_EQ(image.height, kH + 2 * kY);
  EXPECT_EQ(info.spec.channelformat(3), OIIO::TypeFloat);
  int wrong = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const float* p = image.at(x, y);
      const bool inside = x >= kX && x < kX + kW && y >= kY && y < kY + kH;
      for (int c = 0; c < 3; ++c) {
        const float want = inside ? viaHalf(mixedValue(c, x - kX, y - kY)) : 0.0f;
        wrong += p[c] != want;
      }
      wrong += p[3] != (inside ? 1.0f : 0.0f);
    }
  }
  EXPECT_EQ(wrong, 0);
}

class MixedPlate : public Cli {};

// The program: fit and track on such a plate, as render reads it.
TEST_F(MixedPlate, FitAndTrackReadIt) {
  writeMixed(at("mixed.exr"));
  const std::vector<Outcome> r = ferrowispAll({
      {"fit", at("mixed.exr"), "--point-a", "100,100", "--point-b", "800,600"},
      {"track", at("mixed.exr"), "--point-a", "100,100", "--point-b", "800,600", "--out",
       at("wire.csv")},
      {"render", at("mixed.exr"), at("out.exr"), "--fit", "--point-a", "100,100", "--point-b",
       "800,600"},
  });
  for (const Outcome& o : r) {
    EXPECT_EQ(o.signal, 0) << o.err;
    EXPECT_EQ(o.exitCode, 0) << o.err;
  }
  EXPECT_TRUE(fs::exists(at("wire.csv")));
}

// ---- Headers ---------------------------------------------------------------
constexpr std::uint64_t kGiB = std::uint64_t(1) << 30;

OIIO::ImageSpec plate(int w, int h, int channels, OIIO::TypeDesc t, const char* compression) {
  OIIO::ImageSpec s(w, h, channels, t);
  if (*compression != '\0') s.attribute("compression", compression);
  return s;
}

// Real files pass, above all flat colour, which compresses the most (the
// sizes OpenImageIO writes for a flat 8K RGBA half plate); claims no file
// of that size can hold and no run can hold are refused, by reason.
TEST(Headers, SizesAreCheckedAgainstTheFileAndTheMemory) {
  const OIIO::TypeDesc h = OIIO::TypeHalf;
  struct Case {
    const char* what;
    OIIO::ImageSpec spec;
    const char* format;
    std::uintmax_t fileBytes;
    std::uint64_t memory;
    const char* fault;  // a part of the reason; "" for none
  };
  OIIO::ImageSpec beyond = plate(64, 4, 3, h, "zip");
  beyond.x = INT_MAX - 10;
  OIIO::ImageSpec tallWindow = plate(64, 4, 3, h, "");
  tallWindow.full_width = 0x7ffffff0;
  OIIO::ImageSpec whiteIsZero = plate(40, 30, 4, OIIO::TypeUInt8, "");
  whiteIsZero.attribute("tiff:PhotometricInterpretation", 0);
  OIIO::ImageSpec greyWhiteIsZero = plate(40, 30, 1, OIIO::TypeUInt8, "");
  greyWhiteIsZero.attribute("tiff:PhotometricInterpretation", 0);
  OIIO::ImageSpec tenBits = plate(2048, 1556, 3, OIIO::TypeUInt16, "");
  tenBits.attribute("oiio:BitsPerSample", 10);
  const std::vector<Case> cases = {
      {"flat dwab", plate(8192, 4320, 4, h, "dwab"), "openexr", 16248, 64 * kGiB, ""},
      {"flat dwaa", plate(8192, 4320, 4, h, "dwaa"), "openexr", 41038, 64 * kGiB, ""},
      {"flat zip", plate(8192, 4320, 4, h, "zip"), "openexr", 286839, 64 * kGiB, ""},
      {"flat piz", plate(8192, 4320, 4, h, "piz"), "openexr", 968049, 64 * kGiB, ""},
      {"flat rle", plate(8192, 4320, 4, h, "rle"), "openexr", 4510449, 64 * kGiB, ""},
      {"flat b44a", plate(8192, 4320, 4, h, "b44a"), "openexr", 26544609, 64 * kGiB, ""},
      {"flat png", plate(8192, 4320, 1, OIIO::TypeUInt8, ""), "png", 44632, 64 * kGiB, ""},
      {"flat tiff lzw", plate(8192, 4320, 1, OIIO::TypeUInt8, "lzw"), "tiff", 128452, 64 * kGiB,
       ""},
      {"flat jpeg", plate(8192, 4320, 3, OIIO::TypeUInt8, ""), "jpeg", 553611, 64 * kGiB, ""},
      {"10-bit dpx", tenBits, "dpx", 2048 * 1556 * 4 + 8192, 64 * kGiB, ""},
      {"zip claiming a million columns", plate(1000000, 30, 3, h, "zip"), "openexr", 2048,
       64 * kGiB, "more than the file's 2048 bytes can hold as zip"},
      {"uncompressed claiming twice its size", plate(1000, 1000, 3, h, "none"), "openexr", 3000000,
       64 * kGiB, "can hold"},
      {"png claiming 30000x30000", plate(30000, 30000, 3, OIIO::TypeUInt8, ""), "png", 722,
       64 * kGiB, "can hold"},
      {"a file that holds it, a run that cannot", plate(100000, 100000, 4, h, "none"), "openexr",
       std::uintmax_t(100000) * 100000 * 8, 24 * kGiB, "more than half of this run's memory"},
      {"windows past the coordinates", beyond, "openexr", 4096, 64 * kGiB, "windows reach past"},
      {"a display window no run holds", tallWindow, "dpx", 9216, 24 * kGiB, "display window"},
      {"WhiteIsZero of RGBA", whiteIsZero, "tiff", 8000, 64 * kGiB, "WhiteIsZero"},
      {"WhiteIsZero of grey", greyWhiteIsZero, "tiff", 2000, 64 * kGiB, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string fault = cli::headerFault(c.spec, c.format, c.fileBytes, c.memory);
    if (*c.fault == '\0') {
      EXPECT_EQ(fault, "");
    } else {
      EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
    }
  }
  EXPECT_GT(cli::memoryLimit(), std::uint64_t(1) << 28);
}

// A DPX header as its fields say: little-endian, one RGB element of 10 bits.
std::string dpxHeader(std::uint32_t width, std::uint32_t height, std::uint32_t fileBytes) {
  std::string b(2048, '\0');
  const auto set32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = char((v >> (8 * i)) & 0xFF);
  };
  b.replace(0, 4, "XPDS");
  set32(4, 8192);
  set32(16, fileBytes);
  set32(24, 1664);
  set32(28, 384);
  b[770] = 1;  // one element
  set32(772, width);
  set32(776, height);
  b[780 + 20] = 50;  // RGB
  b[780 + 23] = 10;  // bits
  set32(780 + 28, 8192);
  return b;
}

TEST(Headers, DpxFieldsAreCheckedBeforeTheLibraryReadsThem) {
  const std::uint32_t whole = 8192 + 64 * 4 * 4;  // 10-bit RGB: 4 bytes a pixel
  struct Case {
    const char* what;
    std::size_t at;  // the field's offset; 0 for none
    std::uint32_t value;
    int bytes;  // of the field
    std::uintmax_t fileBytes;
    const char* fault;
  };
  const Case cases[] = {
      {"a whole file", 0, 0, 0, whole, ""},
      {"no user data stated", 32, 0xFFFFFFFFu, 4, whole, ""},
      {"user data within the file", 32, 4000, 4, whole, ""},
      {"user data of 2^31 - 1 bytes", 32, 0x7FFFFFFFu, 4, whole, "user data"},
      {"user data of 2^31 bytes", 32, 0x80000000u, 4, whole, "user data"},
      {"a width of 64 + 2^24", 772, 64 + (1u << 24), 4, whole, "more than the file's"},
      {"a height past the file", 776, 5, 4, whole, "more than the file's"},
      {"no elements", 770, 0, 1, whole, "image elements"},
      {"nine elements", 770, 9, 1, whole, "image elements"},
      {"7 bits a sample", 780 + 23, 7, 1, whole, "bits a sample"},
      {"pixels past the end", 4, whole + 1, 4, whole, "past the end"},
      {"shorter than it says", 0, 0, 0, whole - 100, "truncated"},
      {"shorter than its headers", 0, 0, 0, 1000, "shorter than a DPX header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string head = dpxHeader(64, 4, whole);
    for (int i = 0; i < c.bytes; ++i)
      head[c.at + std::size_t(i)] = char((c.value >> (8 * i)) & 0xFF);
    if (c.fileBytes < head.size()) head.resize(std::size_t(c.fileBytes));
    const std::string fault = cli::dpxHeaderFault(head, c.fileBytes);
    if (*c.fault == '\0') {
      EXPECT_EQ(fault, "");
    } else {
      EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
    }
  }
  EXPECT_EQ(cli::dpxHeaderFault("not a DPX file at all", 21), "");
}

TEST_F(Reading, PngChunksAreWalkedBeforeTheLibrarySeesThem) {
  const fs::path png = dir / "plate.png";
  save(png, texture(64, 48));
  const std::string bytes = slurp(png);
  const std::size_t idat = bytes.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  std::string garbled = bytes;
  garbled[idat + 20] = char(garbled[idat + 20] ^ 0x5A);
  struct Case {
    const char* what;
    std::string file;
    bool whole;
    const char* fault;
  };
  const Case cases[] = {
      {"whole", bytes, true, ""},
      {"cut in its pixels", bytes.substr(0, idat + 30), true, "ends inside its IDAT chunk"},
      {"cut in its pixels, only opened", bytes.substr(0, idat + 30), false, ""},
      {"cut before its end", bytes.substr(0, bytes.size() - 12), true, "before its IEND"},
      {"cut in its header", bytes.substr(0, 20), false, "ends inside its IHDR chunk"},
      {"garbled", garbled, true, "checksum"},
      {"not a PNG", "GIF89a", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::istringstream in(c.file);
    const std::string fault = cli::pngChunkFault(in, c.whole);
    if (*c.fault == '\0') {
      EXPECT_EQ(fault, "");
    } else {
      EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
    }
  }
}

// ---- Output policy ------------------------------------------------------------
// A view is headed by the plates' policy: the options, the colour tag and
// the frame's attributes as a plate of the run would have them, at the
// view's own size and channels.
TEST(OutputPolicy, ViewsAreHeadedAsThePlatesAre) {
  OIIO::ImageSpec in(40, 30, 4, OIIO::TypeHalf);
  in.channelnames = {"R", "G", "B", "Z"};
  in.channelformats = {OIIO::TypeHalf, OIIO::TypeHalf, OIIO::TypeHalf, OIIO::TypeFloat};
  in.x = 5;
  in.y = 6;
  in.full_width = 50;
  in.full_height = 40;
  in.attribute("compression", "zip");
  in.attribute("Copyright", "the show");
  cli::ImageInfo info;
  info.format = "openexr";
  info.spec = in;
  info.width = 40;
  info.height = 30;
  info.channels = 4;
  info.bits = 16;
  info.isFloat = true;
  const fs::path folder = fs::temp_directory_path();
  struct Case {
    const char* out;
    cli::OutputRequest request;
    const char* attribute;  // as plates and views state it
    const char* value;
    OIIO::TypeDesc format;
  };
  cli::OutputRequest piz, jpeg, png, srgb;
  piz.compression = "piz";
  piz.datatype = "float";
  jpeg.quality = "40";
  png.datatype = "uint16";
  srgb.outputSpace = "sRGB";
  const Case cases[] = {
      {"o.exr", piz, "compression", "piz", OIIO::TypeFloat},
      {"o.jpg", jpeg, "Compression", "jpeg:40", OIIO::TypeUInt8},
      {"o.png", png, "oiio:ColorSpace", "linear", OIIO::TypeUInt16},
      {"o.exr", srgb, "oiio:ColorSpace", "sRGB", OIIO::TypeHalf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    const cli::OutputLayout layout = cli::outputLayout(info, (folder / c.out).string(), c.request,
                                                       false, standin::Depth::F32, false, {1, 1});
    const OIIO::ImageSpec plate = cli::outputHeader(layout, in);
    const OIIO::ImageSpec view = cli::viewHeader(layout, in, 80, 30, true);
    EXPECT_EQ(plate.get_string_attribute(c.attribute), c.value);
    EXPECT_EQ(view.get_string_attribute(c.attribute), c.value);
    EXPECT_EQ(view.get_string_attribute("Copyright"), "the show");
    EXPECT_EQ(view.format, c.format);
    EXPECT_TRUE(view.channelformats.empty());
    EXPECT_EQ(view.x, 0);
    EXPECT_EQ(view.full_x, 0);
    EXPECT_EQ(view.width, 80);
    EXPECT_EQ(view.full_width, 80);
    EXPECT_EQ(view.nchannels, std::string(c.out) == "o.jpg" ? 3 : 4);
  }
}

// ---- Temporary names ---------------------------------------------------------
TEST(TempNames, StayWithinTheFoldersLimitAndKeepTheOutputsStart) {
  const std::string tail = ".ferrowisp.host.12345.XXXXXX";
  const std::string accented = "\xC3\xA9";  // two bytes of one character
  struct Case {
    std::string name;
    std::size_t limit;
  };
  const Case cases[] = {
      {"out.exr", 255},
      {std::string(200, 'a') + ".exr", 255},
      {std::string(229, 'b') + ".exr", 255},
      {std::string(251, 'c') + ".exr", 255},
      {std::string(100, 'd') + accented + accented + accented, 130},
      {std::string(101, 'd') + accented + accented + accented, 130},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.size());
    const std::string t = cli::tempFileName(c.name, tail, c.limit);
    EXPECT_LE(t.size(), c.limit);
    ASSERT_GE(t.size(), tail.size() + 1);
    EXPECT_EQ(t.substr(t.size() - tail.size()), tail);
    const std::string kept = t.substr(1, t.size() - tail.size() - 1);
    EXPECT_EQ(c.name.compare(0, kept.size(), kept), 0) << t;
    if (c.name.size() + tail.size() + 1 <= c.limit) {
      EXPECT_EQ(kept, c.name);
      continue;
    }
    EXPECT_GE(kept.size(), c.limit - tail.size() - 2);
    // Never half a character: what follows the kept part starts one.
    EXPECT_NE(static_cast<unsigned char>(c.name[kept.size()]) & 0xC0, 0x80) << t;
  }
}

class LongNames : public Cli {};

// Output names up to the file system's limit are written, and a dead run's
// leftover under a shortened name is still told from other files.
TEST_F(LongNames, OutputsUpToTheLimitAreWrittenAndTheirLeftoversFound) {
  save(at("in.png"), texture(40, 30));
  std::vector<std::vector<std::string>> runs;
  std::vector<std::string> outs;
  for (const std::size_t length : {228, 229, 240, 255}) {
    outs.push_back(at(std::string(length - 4, 'n') + ".png"));
    runs.push_back({"render", at("in.png"), outs.back()});
  }
  const std::vector<Outcome> r = ferrowispAll(runs);
  for (std::size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(r[i].exitCode, 0) << r[i].err;
    EXPECT_TRUE(fs::exists(outs[i]));
  }
  EXPECT_EQ(filesIn(dir).size(), outs.size() + 1) << "a temporary file was left";

  // A leftover of a process that no longer runs (ids past the kernel's largest).
  const std::string tail = ".ferrowisp." + cli::tempHostName() + ".999999999.AbCdEf";
  const std::string dead = cli::tempFileName(std::string(251, 'n') + ".png", tail, 255);
  std::string other(1, '.');  // piecewise: GCC 12 warns falsely on "." + string
  other += std::string(200, 'n');
  other += ".png.kept.999999999.AbCdEf";
  std::ofstream(dir / dead) << "x";
  std::ofstream(dir / other) << "x";
  EXPECT_EQ(cli::removeDeadLeftovers(dir.string()), 1);
  EXPECT_FALSE(fs::exists(dir / dead));
  EXPECT_TRUE(fs::exists(dir / other));
}

}  // namespace

// Files whose headers claim what they cannot be: refused as input errors
// (exit 3, the file and the reason named) before a pixel is decoded, never
// a crash, an abort or gigabytes taken. Each fixture is a small valid file
// written with OpenImageIO, then damaged where its header says it.
#include <cstdint>
#include <cstring>

#include "tests/cli/cli_support.h"

namespace {

using namespace cli_test;

void put(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void set32(std::string& b, std::size_t at, std::uint32_t v, bool big) {
  for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = char((v >> (8 * (big ? 3 - i : i))) & 0xFF);
}
std::uint32_t get32(const std::string& b, std::size_t at, bool big) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= std::uint32_t(static_cast<unsigned char>(b[at + std::size_t(i)]))
         << (8 * (big ? 3 - i : i));
  return v;
}
std::uint16_t get16(const std::string& b, std::size_t at, bool big) {
  const auto lo = static_cast<unsigned char>(b[at + (big ? 1 : 0)]);
  const auto hi = static_cast<unsigned char>(b[at + (big ? 0 : 1)]);
  return std::uint16_t(lo | (hi << 8));
}

std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// A DPX field patched: `at` is the byte offset in the file's header.
void patchDpx(const fs::path& path, std::size_t at, std::uint32_t value) {
  std::string b = slurp(path);
  const bool big = b.compare(0, 4, "SDPX") == 0;
  set32(b, at, value, big);
  put(path, b);
}

// A TIFF's first directory entry for `tag` given the SHORT value `value`.
void patchTiffTag(const fs::path& path, std::uint16_t tag, std::uint16_t value) {
  std::string b = slurp(path);
  const bool big = b[0] == 'M';
  const std::uint32_t ifd = get32(b, 4, big);
  const std::uint16_t count = get16(b, ifd, big);
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::size_t e = ifd + 2 + std::size_t(i) * 12;
    if (get16(b, e, big) != tag) continue;
    b[e + 8 + (big ? 0 : 1)] = char(value >> 8);
    b[e + 8 + (big ? 1 : 0)] = char(value & 0xFF);
  }
  put(path, b);
}

// An EXR's data window: the box after the attribute's name and type.
void patchExrDataWindow(const fs::path& path, int xmax, int ymax) {
  std::string b = slurp(path);
  const std::string key("dataWindow\0box2i\0", 17);
  const std::size_t at = b.find(key);
  ASSERT_NE(at, std::string::npos);
  const std::size_t box = at + key.size() + 4;  // past the attribute's size
  set32(b, box + 8, std::uint32_t(xmax), false);
  set32(b, box + 12, std::uint32_t(ymax), false);
  put(path, b);
}

// A PNG's width and height, its header's checksum made again.
void patchPngSize(const fs::path& path, std::uint32_t w, std::uint32_t h) {
  std::string b = slurp(path);
  const std::size_t ihdr = 12;  // the chunk's type, after the signature and its length
  ASSERT_EQ(b.compare(ihdr, 4, "IHDR"), 0);
  set32(b, ihdr + 4, w, true);
  set32(b, ihdr + 8, h, true);
  set32(b, ihdr + 17, crc32(b.substr(ihdr, 17)), true);
  put(path, b);
}

void saveExr(const fs::path& path, int w, int h, const std::string& compression, int tile = 0) {
  OIIO::ImageSpec s(w, h, 3, OIIO::TypeHalf);
  s.attribute("compression", compression);
  if (tile != 0) s.tile_width = s.tile_height = tile;
  const Picture p = texture(w, h);
  auto out = OIIO::ImageOutput::create(path.string());
  ASSERT_TRUE(out && out->open(path.string(), s));
  ASSERT_TRUE(out->write_image(OIIO::TypeFloat, p.px.data(), 4 * sizeof(float)));
  ASSERT_TRUE(out->close());
}

TEST_F(Cli, HeadersThatCannotBeAreInputErrorsBeforeAnyPixel) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* reason;  // a word of the message's reason
  };
  const auto dpx = [](const fs::path& p) {
    save(p, texture(64, 4), OIIO::TypeDesc::UINT16, 3, 10);
  };
  const std::vector<Case> cases = {
      {"wide.dpx",
       [&](const fs::path& p) {
         dpx(p);
         patchDpx(p, 772, 64 + (1u << 24));
       },
       "hold"},
      {"user-data-7fffffff.dpx",
       [&](const fs::path& p) {
         dpx(p);
         patchDpx(p, 32, 0x7fffffffu);
       },
       "user data"},
      {"user-data-80000000.dpx",
       [&](const fs::path& p) {
         dpx(p);
         patchDpx(p, 32, 0x80000000u);
       },
       "user data"},
      {"original-size.dpx",
       [&](const fs::path& p) {
         dpx(p);
         patchDpx(p, 1424, 0x7ffffff0u);
       },
       "display window"},
      {"white-is-zero.tif",
       [](const fs::path& p) {
         save(p, texture(40, 30), OIIO::TypeDesc::UINT8, 4);
         patchTiffTag(p, 262, 0);
       },
       "WhiteIsZero"},
      {"million-columns.exr",
       [](const fs::path& p) {
         saveExr(p, 40, 30, "zip");
         patchExrDataWindow(p, 999999, 29);
       },
       "hold"},
      {"tiled-30000.exr",
       [](const fs::path& p) {
         saveExr(p, 256, 256, "zip", 1024);
         patchExrDataWindow(p, 29999, 29999);
       },
       "hold"},
      {"30000.png",
       [](const fs::path& p) {
         save(p, texture(40, 30), OIIO::TypeDesc::UINT8, 3);
         patchPngSize(p, 30000, 30000);
       },
       "hold"},
      {"100000.png",
       [](const fs::path& p) {
         save(p, texture(40, 30), OIIO::TypeDesc::UINT16, 4);
         patchPngSize(p, 100000, 100000);
       },
       "hold"},
  };
  std::vector<std::vector<std::string>> runs;
  for (const Case& c : cases) {
    c.make(at(c.name));
    runs.push_back({"render", at(c.name), at(std::string("out-") + c.name + ".exr")});
    runs.push_back({"fit", at(c.name), "--point-a", "10,10", "--point-b", "30,3"});
  }
  const std::vector<Outcome> outcomes = ferrowispAll(runs);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Case& c = cases[i / 2];
    SCOPED_TRACE(commandLine(runs[i]));
    const Outcome& r = outcomes[i];
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_EQ(r.err.rfind("ferrowisp: error: cannot read input '" + at(c.name) + "': ", 0), 0u)
        << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_EQ(filesIn(dir).size(), cases.size()) << "an output or a temporary file was left";
}

}  // namespace

// A PNG whose chunks are whole (every checksum right) but whose compressed
// pixels are not: the image library prints its own line on standard error
// before it reports the error, and a JSON log must stay JSON around it, the
// error still its last line.
TEST_F(Cli, ALibrarysOwnLinesStayInsideAJsonLog) {
  const fs::path png = at("inflate.png");
  save(png, texture(64, 48), OIIO::TypeDesc::UINT8, 3);
  std::string b = slurp(png);
  const std::size_t idat = b.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  const std::uint32_t length = get32(b, idat - 4, true);
  ASSERT_GT(length, 16u);
  for (std::size_t i = 2; i < 12; ++i) b[idat + 4 + i] = char(b[idat + 4 + i] ^ 0x5A);
  set32(b, idat + 4 + length, crc32(b.substr(idat, 4 + length)), true);
  put(png, b);

  for (const char* format : {"json", "text"}) {
    SCOPED_TRACE(format);
    const Outcome r = ferrowisp({"render", png.string(), at("inflate.exr"), "--point-a", "2,2",
                                 "--point-b", "30,20", "--log-format", format});
    EXPECT_EQ(r.exitCode, 3) << r.err;
    std::istringstream lines(r.err);
    std::string last;
    for (std::string line; std::getline(lines, line); last = line) {
      if (std::string(format) == "json") {
        EXPECT_TRUE(!line.empty() && line.front() == '{' && line.back() == '}') << r.err;
      }
    }
    const std::string error =
        std::string(format) == "json"
            ? "{\"event\":\"error\",\"exit\":3,\"message\":\"cannot read input '"
            : "ferrowisp: error: cannot read input '";
    EXPECT_EQ(last.rfind(error + png.string() + "'", 0), 0u) << r.err;
    EXPECT_FALSE(fs::exists(at("inflate.exr")));
  }
}

// What `ferrowisp render` keeps of the file around the pixels: damaged
// input refused, windows, channels, metadata and colour carried through.
// Fixtures are written here with OpenImageIO; assertions are on what the
// output file holds.
#include "tests/cli/cli_support.h"
#include "tests/fit/draw_wire.h"

namespace {

using namespace cli_test;

constexpr int kW = 40, kH = 30;

// Keeps the first `keep` of every `of` bytes of a file.
void truncate(const fs::path& path, int keep, int of) {
  const std::string bytes = slurp(path);
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      << bytes.substr(0, bytes.size() * keep / of);
}

// Overwrites a run of bytes three quarters into a file, with
// markers out of place (0xFF 0xD3: a JPEG restart marker where none belongs).
void corrupt(const fs::path& path) {
  std::string bytes = slurp(path);
  const std::size_t from = bytes.size() * 3 / 4;  // in the pixels, past every header
  for (std::size_t i = from; i < from + 24 && i + 2 < bytes.size(); ++i)
    bytes[i] = char(i % 2 == 0 ? 0xFF : 0xD3);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A reader that stops early must not pass for a whole picture, in any
// format: some decoders fill in the rest and only report it afterwards.
TEST_F(Cli, DamagedInputIsRefusedInEveryFormat) {
  enum Damage { Cut, Text, Garbled };
  struct Case {
    const char* name;
    OIIO::TypeDesc type;
    Damage damage;
    int bits = 0;
  };
  const Case cases[] = {
      {"cut.jpg", OIIO::TypeDesc::UINT8, Cut},
      {"cut.png", OIIO::TypeDesc::UINT8, Cut},
      {"cut.exr", OIIO::TypeDesc::HALF, Cut},
      {"cut.tif", OIIO::TypeDesc::UINT16, Cut},
      {"cut.dpx", OIIO::TypeDesc::UINT16, Cut},
      {"cut10.dpx", OIIO::TypeDesc::UINT16, Cut, 10},
      {"text.exr", OIIO::TypeDesc::HALF, Text},
      {"text.jpg", OIIO::TypeDesc::UINT8, Text},
      {"garbled.jpg", OIIO::TypeDesc::UINT8, Garbled},
      {"garbled.png", OIIO::TypeDesc::UINT8, Garbled},
      {"garbled.exr", OIIO::TypeDesc::HALF, Garbled},
  };
  std::vector<std::vector<std::string>> runs;
  for (const Case& c : cases) {
    if (c.damage == Text) {
      std::ofstream(at(c.name)) << "frame list\n1001\n1002\n";
    } else {
      save(at(c.name), texture(kW, kH), c.type, 3, c.bits);
      if (c.damage == Cut) truncate(at(c.name), 3, 5);
      if (c.damage == Garbled) corrupt(at(c.name));
    }
    runs.push_back({"render", at(c.name), at(std::string("out-") + c.name + ".exr")});
  }
  // The log stays JSON: no decoder's library prints on its own.
  runs.push_back({"render", at("cut.png"), at("json.exr"), "--log-format", "json"});
  const std::vector<Outcome> outcomes = ferrowispAll(runs);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Outcome& r = outcomes[i];
    EXPECT_EQ(r.exitCode, 3) << r.err;
    // Every line is ours, the last the error.
    std::istringstream lines(r.err);
    std::string last;
    for (std::string line; std::getline(lines, line); last = line)
      EXPECT_EQ(line.rfind("ferrowisp: ", 0), 0u) << r.err;
    EXPECT_EQ(last.rfind("ferrowisp: error: cannot read input '" + at(cases[i].name) + "'", 0), 0u)
        << r.err;
    EXPECT_FALSE(fs::exists(at(std::string("out-") + cases[i].name + ".exr")));
  }
  const Outcome& json = outcomes.back();
  EXPECT_EQ(json.exitCode, 3);
  std::istringstream lines(json.err);
  for (std::string line; std::getline(lines, line);)
    EXPECT_TRUE(line.front() == '{' && line.back() == '}') << json.err;
  EXPECT_NE(json.err.find("{\"event\":\"error\",\"exit\":3,\"message\":\"cannot read input '" +
                          at("cut.png") + "': the file is truncated"),
            std::string::npos)
      << json.err;
  EXPECT_EQ(filesIn(dir).size(), std::size(cases)) << "a temporary file was left";
}

// A disk that fills while a file is written: every writer's failure, those
// its library lets pass (PNG's, TIFF's directory at close) or ends the
// process on (JPEG's) included, is an output error naming the file, and
// the file the output path held before is left as it was. The program runs
// under a file size limit (a full disk, as far as a writer sees) with
// SIGXFSZ ignored, so a write past it fails: early in the pixels, and at
// the file's last byte.
TEST_F(Cli, AWriteCutShortIsAnOutputErrorInEveryFormat) {
  Picture noise(128, 96);
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < noise.px.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    if (i % 4 != 3) noise.px[i] = float(seed >> 8) / float(1u << 24);
  }
  save(at("in.tif"), noise, OIIO::TypeDesc::UINT16);
  const char* outputs[] = {"out.exr", "out.png", "out.tif", "out.dpx", "out.jpg"};
  std::vector<std::vector<std::string>> runs, launchers;
  std::vector<fs::path> folders;
  for (const char* name : outputs) {
    const std::string whole = at(std::string("whole-") + name);
    ASSERT_EQ(ferrowisp({"render", at("in.tif"), whole, "-q"}).exitCode, 0);
    for (const std::uintmax_t limit : {std::uintmax_t(8192), fs::file_size(whole) - 1}) {
      folders.push_back(dir / (std::to_string(limit) + "-" + name));
      fs::create_directories(folders.back());
      std::ofstream(folders.back() / name) << "the frame before";
      runs.push_back({"render", at("in.tif"), (folders.back() / name).string(), "-q"});
      launchers.push_back(
          {"/bin/sh", "-c",
           "trap '' XFSZ; exec prlimit --fsize=" + std::to_string(limit) + " \"$0\" \"$@\""});
    }
  }
  const std::vector<Outcome> outcomes = ferrowispAll(runs, launchers);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const std::string out = runs[i][2], name = fs::path(out).filename().string();
    SCOPED_TRACE(folders[i].filename().string());
    EXPECT_EQ(outcomes[i].exitCode, 4) << outcomes[i].err;
    EXPECT_EQ(outcomes[i].err.rfind("ferrowisp: error: cannot write '" + out + "': ", 0), 0u)
        << outcomes[i].err;
    EXPECT_EQ(std::count(outcomes[i].err.begin(), outcomes[i].err.end(), '\n'), 1)
        << outcomes[i].err;
    EXPECT_EQ(slurp(out), "the frame before");
    EXPECT_EQ(filesIn(folders[i]), std::set<std::string>{name}) << "a temporary file was left";
  }
}

// ---- Plates that go out as they came in -----------------------------------------
// A fixture plate: channels of their own formats, windows, tiles and
// attributes, each channel a smooth ramp of its own on the 8-bit grid (so
// every format holds it exactly), alpha opaque unless asked.
struct PlateSpec {
  int x = 0, y = 0, width = kW, height = kH;  // data window
  int fullX = 0, fullY = 0, fullWidth = kW, fullHeight = kH;
  std::vector<std::pair<std::string, OIIO::TypeDesc>> channels;
  int tile = 0;
  bool softAlpha = false;
  std::vector<std::pair<std::string, std::string>> strings;  // attribute, value
  float pixelAspect = 0.0f;                                  // 0: none stated
  std::string compression;
  bool rich = false;   // time code, chromaticities, frame rate, screen window
  float flat = -1.0f;  // every colour channel this value instead of a ramp
  bool icc = false;    // an ICC profile, which the reader reads into attributes of its own
  int bits = 0;        // stated bits per sample (DPX's 10 and 12)
};

float channelValue(int c, int x, int y) {
  const double v = 0.5 + 0.4 * std::sin(x * 0.29 + c * 1.3) * std::cos(y * 0.21 - c * 0.7);
  return float(std::round(v * 255.0) / 255.0);
}

void writeFixture(const fs::path& path, const PlateSpec& p) {
  const int n = int(p.channels.size());
  OIIO::ImageSpec s(p.width, p.height, n, p.channels[0].second);
  s.x = p.x;
  s.y = p.y;
  s.full_x = p.fullX;
  s.full_y = p.fullY;
  s.full_width = p.fullWidth;
  s.full_height = p.fullHeight;
  s.channelnames.clear();
  bool mixed = false;
  for (const auto& [name, type] : p.channels) {
    s.channelnames.push_back(name);
    s.channelformats.push_back(type);
    mixed = mixed || type != p.channels[0].second;
  }
  if (!mixed) s.channelformats.clear();
  s.alpha_channel = -1;
  for (int c = 0; c < n; ++c)
    if (p.channels[std::size_t(c)].first == "A") s.alpha_channel = c;
  if (p.tile != 0) s.tile_width = s.tile_height = p.tile;
  for (const auto& [name, value] : p.strings) s.attribute(name, value);
  if (p.pixelAspect != 0.0f) s.attribute("PixelAspectRatio", p.pixelAspect);
  if (!p.compression.empty()) s.attribute("compression", p.compression);
  if (p.rich) {
    const unsigned tc[2] = {0x01020304u, 0u};
    s.attribute("smpte:TimeCode", OIIO::TypeTimeCode, tc);
    const float chroma[8] = {0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f, 0.3127f, 0.329f};
    s.attribute("chromaticities", OIIO::TypeDesc(OIIO::TypeDesc::FLOAT, 8), chroma);
    const int fps[2] = {24000, 1001};
    s.attribute("FramesPerSecond", OIIO::TypeRational, fps);
    s.attribute("screenWindowWidth", 1.15f);
  }
  if (p.softAlpha) s.attribute("oiio:UnassociatedAlpha", 1);
  if (p.bits != 0) s.attribute("oiio:BitsPerSample", p.bits);
  if (p.icc) {
    // A header and no tags: version 2, a display's, RGB to XYZ.
    std::vector<unsigned char> profile(132, 0);
    profile[3] = 132;  // its length, big-endian
    profile[8] = 2;
    const auto put = [&](std::size_t at, const char* four) {
      std::copy(four, four + 4, profile.begin() + std::ptrdiff_t(at));
    };
    put(12, "mntr");
    put(16, "RGB ");
    put(20, "XYZ ");
    put(36, "acsp");
    s.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, int(profile.size())),
                profile.data());
  }
  std::vector<float> px(std::size_t(p.width) * std::size_t(p.height) * std::size_t(n));
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      for (int c = 0; c < n; ++c) {
        float v = p.flat >= 0.0f ? p.flat : channelValue(c, x + p.x, y + p.y);
        if (c == s.alpha_channel)
          v = p.softAlpha ? float(std::round((0.3 + 0.7 * v) * 255.0) / 255.0) : 1.0f;
        px[(std::size_t(y) * std::size_t(p.width) + std::size_t(x)) * std::size_t(n) +
           std::size_t(c)] = v;
      }
    }
  }
  auto out = OIIO::ImageOutput::create(path.string());
  ASSERT_TRUE(out) << OIIO::geterror();
  ASSERT_TRUE(out->open(path.string(), s)) << out->geterror();
  ASSERT_TRUE(out->write_image(OIIO::TypeFloat, px.data())) << out->geterror();
  ASSERT_TRUE(out->close()) << out->geterror();
}

// A file's header and pixels as stored, alpha as stored.
struct Native {
  OIIO::ImageSpec spec;
  std::string format;
  std::vector<unsigned char> pixels;
  bool ok = false;
  std::size_t offset(int c) const {
    std::size_t o = 0;
    for (int i = 0; i < c; ++i) o += spec.channelformat(i).size();
    return o;
  }
  int channel(const std::string& name) const {
    for (int c = 0; c < spec.nchannels; ++c)
      if (spec.channel_name(c) == name) return c;
    return -1;
  }
  // The channel at data-window pixel (i, j), converted to `type`.
  std::vector<unsigned char> value(int c, int i, int j, OIIO::TypeDesc type) const {
    std::vector<unsigned char> v(type.size());
    const unsigned char* p =
        pixels.data() +
        (std::size_t(j) * std::size_t(spec.width) + std::size_t(i)) * spec.pixel_bytes(true) +
        offset(c);
    OIIO::convert_pixel_values(spec.channelformat(c), p, type, v.data(), 1);
    return v;
  }
};

Native readNative(const fs::path& path) {
  Native n;
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = OIIO::ImageInput::open(path.string(), &config);
  if (!in) return n;
  n.spec = in->spec();
  n.format = in->format_name();
  n.pixels.resize(n.spec.image_bytes(true));
  n.ok = in->read_image(0, 0, 0, n.spec.nchannels, OIIO::TypeUnknown, n.pixels.data());
  return n;
}

std::string channelList(const OIIO::ImageSpec& s) {
  std::string list;
  for (int c = 0; c < s.nchannels; ++c) {
    if (c != 0) list += ",";
    list += s.channel_name(c);
    list += ":";
    list += s.channelformat(c).c_str();
  }
  return list;
}

// Every file type in and out, as far as each holds a plate: the windows,
// channels and their formats, tiles and attributes of what comes out, and
// every pixel outside the band, in every channel, the input's own value
// (at the output's format, which for the same format is bit for bit).
TEST_F(Cli, PlatesGoOutAsTheyCameIn) {
  const OIIO::TypeDesc h = OIIO::TypeHalf, f = OIIO::TypeFloat, u8 = OIIO::TypeUInt8,
                       u16 = OIIO::TypeUInt16;
  // A wire across the middle of the display window, in its pixels.
  const Segment wire{14, 18, 26, 12};
  constexpr double kThin = 1.5;
  constexpr int kJpegLevels = 12;  // of 255: a JPEG saved again at quality 95, 4:4:4
  struct Case {
    std::string input;
    PlateSpec plate;
    std::string output;
    std::vector<std::string> extra;       // options
    std::string channels;                 // what comes out, name:format
    int x, y, fullWidth;                  // the output's data window origin, display width
    std::vector<std::string> attributes;  // that must come out as they went in
    std::string note;                     // in the one note of what was not carried ("" none)
    std::string compression = "";         // what the output states, when asked for
    bool lossy = false;                   // compressed with loss: pixels not compared
  };
  PlateSpec overscan;
  overscan.x = -6;
  overscan.y = -4;
  overscan.width = kW + 12;
  overscan.height = kH + 8;
  overscan.channels = {{"R", h}, {"G", h}, {"B", h}, {"A", h}, {"Z", f}, {"diffuse.R", h}};
  overscan.tile = 16;
  overscan.compression = "piz";
  overscan.rich = true;
  overscan.pixelAspect = 1.0f;
  overscan.strings = {
      {"Copyright", "plates dept"}, {"studio:shot", "sh010"}, {"ImageDescription", "clean"}};
  PlateSpec inset;
  inset.x = 6;
  inset.y = 4;
  inset.width = kW - 10;
  inset.height = kH - 8;
  inset.channels = {{"R", h}, {"G", h}, {"B", h}};
  // The display window's corner off the origin, the data window inside it.
  PlateSpec shifted = inset;
  shifted.x = shifted.y = 0;
  shifted.fullX = -6;
  shifted.fullY = -4;
  PlateSpec dwa = inset;
  dwa.compression = "dwab:80";
  PlateSpec layers;
  layers.channels = {
      {"beauty.R", h}, {"beauty.G", h}, {"beauty.B", h}, {"beauty.A", h}, {"depth.Z", f}};
  PlateSpec grey;
  grey.channels = {{"Y", h}};
  PlateSpec greyAlpha;
  greyAlpha.channels = {{"Y", u16}, {"A", u16}};
  greyAlpha.softAlpha = true;
  PlateSpec redGreen;
  redGreen.channels = {{"R", h}, {"G", h}};
  PlateSpec redGreen16;
  redGreen16.channels = {{"R", u16}, {"G", u16}};
  PlateSpec one8;
  one8.channels = {{"Y", u8}};
  PlateSpec rgbz16;
  rgbz16.channels = {{"R", u16}, {"G", u16}, {"B", u16}, {"Z", u16}};
  rgbz16.tile = 16;
  rgbz16.strings = {{"Artist", "plates"}, {"ImageDescription", "sh010 bg"}};
  PlateSpec rgb8;
  rgb8.channels = {{"R", u8}, {"G", u8}, {"B", u8}};
  rgb8.strings = {{"jpeg:subsampling", "4:4:4"}, {"Artist", "plates"}};
  rgb8.icc = true;
  PlateSpec rgba8;
  rgba8.channels = {{"R", u8}, {"G", u8}, {"B", u8}, {"A", u8}};
  rgba8.softAlpha = true;
  PlateSpec dpx10;
  dpx10.channels = {{"R", u16}, {"G", u16}, {"B", u16}};
  dpx10.bits = 10;

  const Case cases[] = {
      {"overscan.exr",
       overscan,
       "overscan.exr",
       {},
       "R:half,G:half,B:half,A:half,Z:float,diffuse.R:half",
       -6,
       -4,
       kW,
       {"smpte:TimeCode", "chromaticities", "FramesPerSecond", "screenWindowWidth", "studio:shot",
        "ImageDescription", "Copyright", "compression", "PixelAspectRatio"},
       ""},
      {"overscan.exr",
       overscan,
       "overscan-png.png",
       {},
       "R:uint16,G:uint16,B:uint16,A:uint16",
       -6,
       -4,
       kW + 12,
       {"studio:shot"},
       "channels Z, diffuse.R"},
      {"overscan.exr",
       overscan,
       "overscan-tif.tif",
       {"--datatype", "float"},
       "R:float,G:float,B:float,A:float,channel4:float,channel5:float",
       0,
       0,
       kW + 12,
       {},
       "the names of channels Z, diffuse.R; the data window's place in the display window"},
      {"inset.exr",
       inset,
       "inset.exr",
       {"--compression", "piz"},
       "R:half,G:half,B:half",
       6,
       4,
       kW,
       {},
       "",
       "piz"},
      {"dwa.exr",
       dwa,
       "dwa.exr",
       {},
       "R:half,G:half,B:half",
       6,
       4,
       kW,
       {"openexr:dwaCompressionLevel", "compression"},
       "",
       "",
       true},
      {"inset.exr", inset, "inset-tif.tif", {}, "R:float,G:float,B:float", 6, 4, kW, {}, ""},
      {"shifted.exr", shifted, "shifted.exr", {}, "R:half,G:half,B:half", 0, 0, kW, {}, ""},
      {"shifted.exr", shifted, "shifted-tif.tif", {}, "R:float,G:float,B:float", 6, 4, kW, {}, ""},
      {"shifted.exr",
       shifted,
       "shifted-png.png",
       {},
       "R:uint16,G:uint16,B:uint16",
       6,
       4,
       kW - 10,
       {},
       "the display window"},
      {"layers.exr",
       layers,
       "layers.exr",
       {},
       "beauty.R:half,beauty.G:half,beauty.B:half,beauty.A:half,depth.Z:float",
       0,
       0,
       kW,
       {},
       ""},
      {"grey.exr", grey, "grey.exr", {}, "Y:half", 0, 0, kW, {}, ""},
      {"rg.tif", redGreen16, "rg.tif", {}, "R:uint16,G:uint16", 0, 0, kW, {}, ""},
      {"rg.exr", redGreen, "rg.exr", {}, "R:half,G:half", 0, 0, kW, {}, ""},
      {"ya.png", greyAlpha, "ya.png", {}, "Y:uint16,A:uint16", 0, 0, kW, {}, ""},
      // DPX holds no luminance with alpha.
      {"ya.png", greyAlpha, "ya-dpx.dpx", {}, "Y:uint16", 0, 0, kW, {}, "channels A"},
      {"one.tif", one8, "one.tif", {}, "Y:uint8", 0, 0, kW, {}, ""},
      {"one.tif", one8, "one-jpg.jpg", {}, "Y:uint8", 0, 0, kW, {}, ""},
      {"rgbz.tif",
       rgbz16,
       "rgbz.tif",
       {},
       "R:uint16,G:uint16,B:uint16,channel3:uint16",
       0,
       0,
       kW,
       {"Artist", "ImageDescription"},
       ""},
      {"rgbz.tif",
       rgbz16,
       "rgbz-dpx.dpx",
       {},
       "R:uint16,G:uint16,B:uint16",
       0,
       0,
       kW,
       {},
       "channels channel3"},
      {"rgb.jpg",
       rgb8,
       "rgb.jpg",
       {},
       "R:uint8,G:uint8,B:uint8",
       0,
       0,
       kW,
       {"jpeg:subsampling", "Artist"},
       ""},
      {"rgba.png", rgba8, "rgba.png", {}, "R:uint8,G:uint8,B:uint8,A:uint8", 0, 0, kW, {}, ""},
      {"rgba.png",
       rgba8,
       "rgba-exr.exr",
       {"--datatype", "float"},
       "R:float,G:float,B:float,A:float",
       0,
       0,
       kW,
       {},
       ""},
      {"dpx10.dpx",
       dpx10,
       "dpx10.dpx",
       {},
       "R:uint16,G:uint16,B:uint16",
       0,
       0,
       kW,
       {"oiio:BitsPerSample"},
       ""},
  };
  std::vector<std::vector<std::string>> runs;
  for (const Case& c : cases) {
    if (!fs::exists(at(c.input))) writeFixture(at(c.input), c.plate);
    runs.push_back(std::vector<std::string>{"render", at(c.input), at("out-" + c.output)} +
                   wire.args(kThin) + c.extra);
  }
  const std::vector<Outcome> outcomes = ferrowispAll(runs);
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.input + " -> " + c.output);
    EXPECT_EQ(outcomes[k].exitCode, 0) << outcomes[k].err;
    const Native in = readNative(at(c.input));
    const Native out = readNative(at("out-" + c.output));
    if (!in.ok || !out.ok) {
      ADD_FAILURE() << "unreadable";
      continue;
    }
    EXPECT_EQ(channelList(out.spec), c.channels);
    EXPECT_EQ(out.spec.x, c.x);
    EXPECT_EQ(out.spec.y, c.y);
    EXPECT_EQ(out.spec.width, in.spec.width);
    EXPECT_EQ(out.spec.height, in.spec.height);
    EXPECT_EQ(out.spec.full_width, c.fullWidth);
    if (!c.compression.empty()) {
      EXPECT_EQ(out.spec.get_string_attribute("compression"), c.compression);
    }
    if (out.format == in.format) {
      EXPECT_EQ(out.spec.tile_width, in.spec.tile_width);
    }
    for (const std::string& name : c.attributes) {
      const OIIO::ParamValue* a = in.spec.find_attribute(name);
      const OIIO::ParamValue* b = out.spec.find_attribute(name);
      if (a == nullptr || b == nullptr) {
        ADD_FAILURE() << name << (a == nullptr ? " is not in the fixture" : " was not carried");
        continue;
      }
      EXPECT_EQ(in.spec.metadata_val(*a), out.spec.metadata_val(*b)) << name;
    }
    const std::string& err = outcomes[k].err;
    if (c.note.empty()) {
      EXPECT_EQ(err.find("cannot hold"), std::string::npos) << err;
    } else {
      EXPECT_NE(err.find("cannot hold"), std::string::npos) << err;
      EXPECT_NE(err.find(c.note), std::string::npos) << err;
      // Said before the frame's line: a farm log reads it before the output.
      EXPECT_LT(err.find("cannot hold"), err.find("ferrowisp: image ")) << err;
    }
    // No fixture here states a history: none is named as not carried.
    EXPECT_EQ(err.find("Exif:ImageHistory"), std::string::npos) << err;

    // The wire's band went through the module: its colour changed.
    int rebuilt = 0;
    for (int j = 0; j < out.spec.height; ++j) {
      for (int i = 0; i < out.spec.width; ++i) {
        const double dx = in.spec.x - in.spec.full_x + i, dy = in.spec.y - in.spec.full_y + j;
        const OIIO::TypeDesc t = out.spec.channelformat(0);
        const int ic = in.channel(out.spec.channel_name(0));
        if (wire.distance(dx, dy) < kThin - 0.5 && ic >= 0)
          rebuilt += in.value(ic, i, j, t) != out.value(0, i, j, t);
      }
    }
    EXPECT_GT(rebuilt, 0) << out.spec.channel_name(0) << " is untouched inside the band";
    if (c.lossy) continue;
    // Outside the band every channel is the input's own value.
    int checked = 0;
    for (int oc = 0; oc < out.spec.nchannels; ++oc) {
      int ic = in.channel(out.spec.channel_name(oc));
      // TIFF keeps a channel's place but not its name.
      if (ic < 0 && out.format == "tiff" && oc < in.spec.nchannels) ic = oc;
      if (ic < 0) {
        ADD_FAILURE() << out.spec.channel_name(oc) << " is not the input's";
        continue;
      }
      const bool lossy = out.format == "jpeg";
      // An EXR holds alpha associated: a PNG's colour comes out multiplied by it.
      const bool premultiplied = in.spec.get_int_attribute("oiio:UnassociatedAlpha") != 0 &&
                                 out.spec.get_int_attribute("oiio:UnassociatedAlpha") == 0;
      for (int j = 0; j < out.spec.height; ++j) {
        for (int i = 0; i < out.spec.width; ++i) {
          const double dx = in.spec.x - in.spec.full_x + i, dy = in.spec.y - in.spec.full_y + j;
          if (wire.distance(dx, dy) <= kThin + 1.5) continue;
          const OIIO::TypeDesc t = out.spec.channelformat(oc);
          const std::vector<unsigned char> want = in.value(ic, i, j, t);
          const std::vector<unsigned char> got = out.value(oc, i, j, t);
          if (premultiplied && oc != out.spec.alpha_channel) {
            float a = 0, v = 0, o = 0;
            OIIO::convert_pixel_values(t, in.value(in.spec.alpha_channel, i, j, t).data(),
                                       OIIO::TypeFloat, &a, 1);
            OIIO::convert_pixel_values(t, want.data(), OIIO::TypeFloat, &v, 1);
            OIIO::convert_pixel_values(t, got.data(), OIIO::TypeFloat, &o, 1);
            if (t.is_floating_point()) {
              EXPECT_FLOAT_EQ(o, v * a) << out.spec.channel_name(oc) << " " << i << "," << j;
            } else {  // to the nearest level of the integer type
              EXPECT_NEAR(o, v * a, 0.5 / (std::exp2(8.0 * double(t.size())) - 1))
                  << out.spec.channel_name(oc) << " " << i << "," << j;
            }
          } else if (lossy) {
            EXPECT_NEAR(int(got[0]), int(want[0]), kJpegLevels)
                << out.spec.channel_name(oc) << " " << i << "," << j;
          } else if (got != want) {
            ADD_FAILURE() << out.spec.channel_name(oc) << " at " << i << "," << j
                          << " outside the band was changed";
            i = out.spec.width;
            j = out.spec.height;
          }
          ++checked;
        }
      }
    }
    EXPECT_GT(checked, 0);
  }
}

// A fixture of one kind, written once per test folder.
PlateSpec plateOf(std::vector<std::pair<std::string, OIIO::TypeDesc>> channels, float flat = -1) {
  PlateSpec p;
  p.channels = std::move(channels);
  p.flat = flat;
  return p;
}

float channelAt(const Native& n, const std::string& channel, int i, int j) {
  float v = 0;
  const int c = n.channel(channel);
  if (c < 0) return -1;
  const std::vector<unsigned char> raw = n.value(c, i, j, n.spec.channelformat(c));
  OIIO::convert_pixel_values(n.spec.channelformat(c), raw.data(), OIIO::TypeFloat, &v, 1);
  return v;
}

double srgbToLinear(double v) {
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
double linearToSrgb(double v) {
  return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

// No value changes colour space unless asked, and what the file says of its
// colour space is what its values are. Points are display-window pixels,
// far from the corner that is looked at.
TEST_F(Cli, ColourIsConvertedOnRequestAndTaggedTruthfully) {
  // The built-in spaces, whatever configuration this machine points at.
  ::unsetenv("OCIO");
  const OIIO::TypeDesc u8 = OIIO::TypeUInt8, f = OIIO::TypeFloat;
  const float grey = 128.0f / 255.0f;
  const float light = 0.25f;
  writeFixture(at("srgb.png"), plateOf({{"R", u8}, {"G", u8}, {"B", u8}}, grey));
  writeFixture(at("linear.exr"), plateOf({{"R", f}, {"G", f}, {"B", f}}, light));
  std::ofstream(at("gamma.ocio")) << R"(ocio_profile_version: 1
roles:
  default: lin
  scene_linear: lin
displays:
  d:
    - !<View> {name: v, colorspace: lin}
colorspaces:
  - !<ColorSpace>
    name: lin
    bitdepth: 32f
    isdata: false
  - !<ColorSpace>
    name: g22
    bitdepth: 32f
    isdata: false
    to_reference: !<ExponentTransform> {value: [2.2, 2.2, 2.2, 1]}
)";
  struct Case {
    const char* input;
    const char* output;
    std::vector<std::string> options;
    const char* tag;  // as the output's reader states it
    double value;     // of every channel in the corner
    double tolerance;
    const char* note;  // "" for none about colour
  };
  const Case cases[] = {
      {"srgb.png",
       "to-linear.exr",
       {"--tocolorspace", "linear"},
       "Linear",
       srgbToLinear(grey),
       1e-3,
       ""},
      {"srgb.png", "kept.exr", {}, "Linear", grey, 1e-3, "an EXR cannot say so"},
      {"srgb.png", "said-linear.png", {"--iscolorspace", "linear"}, "Linear", grey, 0, ""},
      {"linear.exr",
       "unconverted.png",
       {},
       "Linear",
       light,
       1.0 / 65535,
       "linear float values go into uint16"},
      {"linear.exr",
       "to-srgb.png",
       {"--tocolorspace", "sRGB"},
       "sRGB",
       linearToSrgb(light),
       1.0 / 65535,
       ""},
      {"linear.exr",
       "to-rec709.exr",
       {"--tocolorspace", "Rec709"},
       "Linear",
       1.099 * std::pow(light, 0.45) - 0.099,
       1e-3,
       "--tocolorspace Rec709 values go into"},
      {"srgb.png",
       "config.exr",
       {"--colorconfig", at("gamma.ocio"), "--iscolorspace", "g22", "--tocolorspace", "lin"},
       "Linear",
       std::pow(grey, 2.2),
       1e-3,
       ""},
  };
  std::vector<std::vector<std::string>> runs;
  for (const Case& c : cases) {
    runs.push_back(std::vector<std::string>{"render", at(c.input), at(c.output), "--point-a",
                                            "20,25", "--point-b", "35,15"} +
                   c.options);
  }
  const std::vector<Outcome> outcomes = ferrowispAll(runs);
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
    EXPECT_EQ(outcomes[k].exitCode, 0) << outcomes[k].err;
    const Native out = readNative(at(c.output));
    if (!out.ok) {
      ADD_FAILURE() << "unreadable";
      continue;
    }
    EXPECT_TRUE(OIIO::Strutil::iequals(out.spec.get_string_attribute("oiio:ColorSpace"), c.tag))
        << out.spec.get_string_attribute("oiio:ColorSpace");
    for (const char* ch : {"R", "G", "B"})
      EXPECT_NEAR(channelAt(out, ch, 1, 1), c.value, c.tolerance) << ch;
    const std::string& err = outcomes[k].err;
    if (*c.note == '\0') {
      EXPECT_EQ(err.find("unconverted"), std::string::npos) << err;
    } else {
      EXPECT_NE(err.find(c.note), std::string::npos) << err;
    }
  }
}

// One sequence, one layout: an RGB sequence under Frame Offset comes out
// RGBA in every frame when some offset frame lies past its end, RGB in
// every frame when none does.
TEST_F(Cli, EveryFrameOfASequenceHasOneLayout) {
  for (int f = 1; f <= 4; ++f) {
    save(at("p." + std::to_string(f) + ".png"), texture(kW, kH, f));
  }
  struct Case {
    const char* frames;
    const char* offset;
    int first, last;
    int channels;
  };
  const Case cases[] = {{"1-4", "2", 1, 4, 4}, {"2-4", "-1", 2, 4, 3}, {"1-3", "1", 1, 3, 3}};
  std::vector<std::vector<std::string>> runs;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    runs.push_back({"render", at("p.%d.png"), at("o" + std::to_string(i) + ".%d.png"), "--frames",
                    cases[i].frames, "--style", "frame-offset", "--frame-offset", cases[i].offset,
                    "--point-a", "8,20", "--point-b", "30,8"});
  }
  const std::vector<Outcome> outcomes = ferrowispAll(runs);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(std::string("--frames ") + cases[i].frames + " --frame-offset " + cases[i].offset);
    ASSERT_EQ(outcomes[i].exitCode, 0) << outcomes[i].err;
    for (int f = cases[i].first; f <= cases[i].last; ++f) {
      std::string name = "o";  // piecewise: GCC 12 warns falsely on "o" + string
      name += std::to_string(i);
      name += ".";
      name += std::to_string(f);
      name += ".png";
      const Native out = readNative(at(name));
      ASSERT_TRUE(out.ok) << "frame " << f;
      EXPECT_EQ(out.spec.nchannels, cases[i].channels) << "frame " << f;
    }
  }
}

// An opaque plate gains alpha only where the controls can clear it, decided
// before the first frame; JPEG never holds it. A displacing band clears it
// only where its samples reach past the edge: a band two Thickness from
// the edge leaves every alpha of an opaque plate at 1, so adds none.
TEST_F(Cli, AlphaIsAddedOnlyWhereTheControlsCanClearIt) {
  save(at("rgb.png"), texture(kW, kH));
  save(at("rgba.png"), texture(kW, kH), OIIO::TypeDesc::UINT8, 4);  // opaque
  struct Case {
    std::vector<std::string> args;
    const char* output;
    int channels;
    bool alphaFalls = false;  // some alpha of the output below 1
    const char* input = "rgb.png";
  };
  const std::vector<std::string> inside{"--point-a", "12,21", "--point-b", "29,10"};
  const std::vector<std::string> toTheEdge{"--point-a", "0,25", "--point-b", "39,5"};
  // Thickness 3, six pixels below the top edge: within three Thickness of it.
  const std::vector<std::string> nearTheEdge{"--point-a", "8,6",         "--point-b",
                                             "32,7",      "--thickness", "3"};
  const std::vector<std::string> horizontal{"--style", "displace-horizontal"};
  const Case cases[] = {
      {inside, "displace.png", 3},
      {toTheEdge, "displace-edge.png", 4, true},
      {inside + std::vector<std::string>{"--style", "fade"}, "fade.png", 4, true},
      {inside + std::vector<std::string>{"--style", "frame-offset"}, "offset-still.png", 3},
      {toTheEdge, "edge.jpg", 3},
      {nearTheEdge, "near.png", 3},
      {nearTheEdge + horizontal, "near-horizontal.png", 3},
      {nearTheEdge, "near-rgba.png", 4, false, "rgba.png"},
      {nearTheEdge + horizontal, "near-horizontal-rgba.png", 4, false, "rgba.png"},
      // Wires of their own points stand for Point A and Point B, each of them.
      {{"--wire", "12,21,29,10"}, "wire-inside.png", 3},
      {{"--wire", "12,21,29,10", "--wire", "0,25,39,5"}, "wires-to-the-edge.png", 4, true},
      {{"--wire", "12,21,20,15,39,5"}, "bent-to-the-edge.png", 4, true},
  };
  std::vector<std::vector<std::string>> runs;
  for (const Case& c : cases) {
    runs.push_back(std::vector<std::string>{"render", at(c.input), at(c.output)} + c.args);
  }
  const std::vector<Outcome> outcomes = ferrowispAll(runs);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].output);
    ASSERT_EQ(outcomes[i].exitCode, 0) << outcomes[i].err;
    const Native out = readNative(at(cases[i].output));
    EXPECT_EQ(out.spec.nchannels, cases[i].channels);
    if (out.spec.nchannels < 4) continue;
    float lowest = 1;
    for (int j = 0; j < out.spec.height; ++j)
      for (int k = 0; k < out.spec.width; ++k) lowest = std::min(lowest, channelAt(out, "A", k, j));
    EXPECT_EQ(lowest < 1, cases[i].alphaFalls) << lowest;
  }
}

// Only a channel named A (or alpha, or the one the file declares) is alpha:
// Fade lowers it and leaves the colour, so of a red and green plate both
// come out as they went in, and of a luminance and alpha plate the alpha
// falls in the band. Red and green alone go into types that take two
// channels as luminance and alpha with a blue of zero.
// `fit` reads the channels the module renders: of a red and green plate,
// green is colour, so a wire drawn only in green is found.
TEST_F(Cli, FitSeesTheChannelsTheModuleRenders) {
  fit_test::Rgb rgb = fit_test::texture(120, 90);
  fit_test::Rgb wired = rgb;
  fit_test::draw(wired, {{15.2, 70.3}, {104.7, 20.6}, 3, 0.05f});
  OIIO::ImageSpec spec(120, 90, 2, OIIO::TypeUInt8);
  spec.channelnames = {"R", "G"};
  std::vector<float> px;
  for (int y = 0; y < 90; ++y) {
    for (int x = 0; x < 120; ++x) {
      px.push_back(rgb.at(x, y)[0]);
      px.push_back(wired.at(x, y)[1]);
    }
  }
  auto out = OIIO::ImageOutput::create("tif");
  ASSERT_TRUE(out && out->open(at("green-wire.tif"), spec) &&
              out->write_image(OIIO::TypeFloat, px.data()) && out->close());
  const Outcome o =
      ferrowisp({"fit", at("green-wire.tif"), "--point-a", "25,66", "--point-b", "95,27"});
  ASSERT_EQ(o.exitCode, 0) << o.err;
  EXPECT_NE(o.out.find("wire: dark, 3"), std::string::npos) << o.out;
}

TEST_F(Cli, TwoChannelsAreAlphaOnlyByName) {
  const OIIO::TypeDesc h = OIIO::TypeHalf, u16 = OIIO::TypeUInt16;
  writeFixture(at("rg.exr"), plateOf({{"R", h}, {"G", h}}));
  writeFixture(at("ya.exr"), plateOf({{"Y", h}, {"A", h}}));
  writeFixture(at("rg.tif"), plateOf({{"R", u16}, {"G", u16}}));
  const std::vector<std::string> fade{"--point-a",   "12,21", "--point-b", "29,10",
                                      "--thickness", "4",     "--style",   "fade"};
  struct Case {
    const char* input;
    const char* output;
    std::vector<std::string> args;
    std::string channels;
    std::vector<std::string> kept;  // channels of the input's own value at every pixel
    bool alphaFalls;                // some alpha below 1
  };
  const Case cases[] = {
      {"rg.exr", "rg-fade.exr", fade, "R:half,G:half,A:half", {"R", "G"}, true},
      {"ya.exr", "ya-fade.exr", fade, "Y:half,A:half", {"Y"}, true},
      {"rg.tif", "rg.png", {"--thickness", "0"}, "R:uint16,G:uint16,B:uint16", {"R", "G"}, false},
      {"rg.tif", "rg.dpx", {"--thickness", "0"}, "R:uint16,G:uint16,B:uint16", {"R", "G"}, false},
  };
  std::vector<std::vector<std::string>> runs;
  for (const Case& c : cases)
    runs.push_back(std::vector<std::string>{"render", at(c.input), at(c.output)} + c.args);
  const std::vector<Outcome> outcomes = ferrowispAll(runs);
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
    ASSERT_EQ(outcomes[k].exitCode, 0) << outcomes[k].err;
    const Native in = readNative(at(c.input));
    const Native out = readNative(at(c.output));
    ASSERT_TRUE(in.ok && out.ok);
    EXPECT_EQ(channelList(out.spec), c.channels);
    float lowest = 1;
    int differ = 0;
    for (int j = 0; j < out.spec.height; ++j) {
      for (int i = 0; i < out.spec.width; ++i) {
        for (const std::string& name : c.kept)
          differ += std::abs(channelAt(out, name, i, j) - channelAt(in, name, i, j)) > 1e-6f;
        if (out.channel("A") >= 0) lowest = std::min(lowest, channelAt(out, "A", i, j));
        if (out.channel("B") >= 0) {
          EXPECT_EQ(channelAt(out, "B", i, j), 0.0f);
        }
      }
    }
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(lowest < 1, c.alphaFalls);
  }
}

// Each frame of a sequence keeps its own attributes (a time code, a note
// per frame), not the first frame's.
TEST_F(Cli, EveryFrameKeepsItsOwnAttributes) {
  const OIIO::TypeDesc h = OIIO::TypeHalf;
  for (int f = 1; f <= 3; ++f) {
    PlateSpec p = plateOf({{"R", h}, {"G", h}, {"B", h}});
    p.strings = {{"studio:take", "take of frame " + std::to_string(f)}};
    writeFixture(at("t." + std::to_string(f) + ".exr"), p);
  }
  const Outcome r = ferrowisp({"render", at("t.%d.exr"), at("o.%d.exr"), "--frames", "1-3",
                               "--point-a", "12,21", "--point-b", "29,10"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (int f = 1; f <= 3; ++f) {
    const Native out = readNative(at("o." + std::to_string(f) + ".exr"));
    ASSERT_TRUE(out.ok) << f;
    EXPECT_EQ(out.spec.get_string_attribute("studio:take"), "take of frame " + std::to_string(f));
  }
}

// A texture's smaller MIP levels are pictures of the frame before the fix:
// none is written, and the note says so, rather than the levels' place in
// the file kept and left black (the writer makes levels wherever the header
// says the file is a texture).
TEST_F(Cli, AMipMappedPlateIsWrittenAtItsFullResolutionOnly) {
  {
    auto out = OIIO::ImageOutput::create(at("tex.exr"));
    ASSERT_TRUE(out && out->supports("mipmap"));
    OIIO::ImageSpec level(32, 16, 3, OIIO::TypeHalf);
    level.tile_width = level.tile_height = 16;
    level.attribute("textureformat", "Plain Texture");
    ASSERT_TRUE(out->open(at("tex.exr"), level));
    for (int l = 0; level.width > 1; ++l) {
      if (l > 0) {
        level.width = level.full_width = level.width / 2;
        level.height = level.full_height = std::max(1, level.height / 2);
        ASSERT_TRUE(out->open(at("tex.exr"), level, OIIO::ImageOutput::AppendMIPLevel));
      }
      const Picture p = texture(level.width, level.height);
      ASSERT_TRUE(out->write_image(OIIO::TypeFloat, p.px.data(), 4 * sizeof(float)));
    }
    ASSERT_TRUE(out->close());
  }
  const Outcome r =
      ferrowisp({"render", at("tex.exr"), at("out.exr"), "--point-a", "2,8", "--point-b", "30,8"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("MIP levels 2 to 6 (only the full resolution is rendered and written)"),
            std::string::npos)
      << r.err;
  auto in = OIIO::ImageInput::open(at("out.exr"));
  ASSERT_TRUE(in);
  EXPECT_EQ(in->spec().width, 32);
  EXPECT_FALSE(in->seek_subimage(0, 1)) << "a MIP level was written";
}

// A profile EXR cannot hold is named once in the note; the image library's
// debug lines about it are not this program's to print, frame after frame.
TEST_F(Cli, WhatTheOutputCannotHoldIsOneNoteAndNoLibraryChatter) {
  for (int f = 1; f <= 3; ++f) {
    PlateSpec p = plateOf({{"R", OIIO::TypeUInt8}, {"G", OIIO::TypeUInt8}, {"B", OIIO::TypeUInt8}});
    p.icc = true;
    writeFixture(at("t." + std::to_string(f) + ".tif"), p);
  }
  const std::vector<std::string> render{"render",   at("t.%d.tif"), at("o.%d.exr"),
                                        "--frames", "1-3",          "--point-a",
                                        "12,21",    "--point-b",    "29,10"};
  const std::vector<Outcome> r = ferrowispAll({render + std::vector<std::string>{"-q"}, render});
  ASSERT_EQ(r[0].exitCode, 0) << r[0].err;
  EXPECT_EQ(r[0].err, "");
  ASSERT_EQ(r[1].exitCode, 0) << r[1].err;
  int naming = 0;
  std::istringstream lines(r[1].err);
  for (std::string l; std::getline(lines, l);) naming += l.find("ICCProfile") != std::string::npos;
  EXPECT_EQ(naming, 1) << r[1].err;
  // The reader's reading of the profile is not more attributes lost.
  EXPECT_EQ(r[1].err.find("ICCProfile:"), std::string::npos) << r[1].err;
  EXPECT_NE(r[1].err.find("cannot hold what '" + at("t.1.tif") + "' has: attributes ICCProfile"),
            std::string::npos)
      << r[1].err;
}

// The same picture with and without overscan, or with its pixel aspect
// stated in the file or on the command line, renders the same frame.
TEST_F(Cli, PointsAndPixelAspectMeanTheSameOnEveryPlate) {
  const OIIO::TypeDesc h = OIIO::TypeHalf;
  PlateSpec plain = plateOf({{"R", h}, {"G", h}, {"B", h}});
  PlateSpec wide = plain;
  wide.x = -8;
  wide.y = -5;
  wide.width = kW + 16;
  wide.height = kH + 10;
  PlateSpec anamorphic = plain;
  anamorphic.pixelAspect = 2.0f;
  writeFixture(at("plain.exr"), plain);
  writeFixture(at("wide.exr"), wide);
  writeFixture(at("anamorphic.exr"), anamorphic);
  const std::vector<std::string> wire{"--point-a", "12,21",       "--point-b",
                                      "29,10",     "--thickness", "3"};
  struct Run {
    const char* input;
    const char* output;
    std::vector<std::string> options;
  };
  const Run runs[] = {
      {"plain.exr", "plain.exr", wire},
      {"wide.exr", "wide.exr", wire},
      {"plain.exr", "plain-default.exr", {"--style", "displace"}},
      {"wide.exr", "wide-default.exr", {"--style", "displace"}},
      {"anamorphic.exr", "from-file.exr", wire},
      {"plain.exr", "stated.exr", wire + std::vector<std::string>{"--pixel-aspect", "2/1"}},
      {"plain.exr", "square.exr", wire + std::vector<std::string>{"--pixel-aspect", "1"}},
      {"plain.exr", "decimal.exr", wire + std::vector<std::string>{"--pixel-aspect", "1.5"}},
      {"plain.exr", "ratio.exr", wire + std::vector<std::string>{"--pixel-aspect", "3/2"}},
      {"wide.exr", "dry.exr", wire + std::vector<std::string>{"--dry-run"}},
      {"wide.exr",
       "dry-wires.exr",
       {"--wire", "12,21,20.5,14,29,10", "--wire", "3,4,30,5", "--dry-run"}},
  };
  std::vector<std::vector<std::string>> args;
  for (const Run& r : runs) {
    args.push_back(
        std::vector<std::string>{"render", at(r.input), at(std::string("out-") + r.output)} +
        r.options);
  }
  const std::vector<Outcome> outcomes = ferrowispAll(args);
  for (std::size_t i = 0; i < std::size(runs); ++i)
    ASSERT_EQ(outcomes[i].exitCode, 0) << outcomes[i].err;
  const Outcome& dry = outcomes[std::size(runs) - 2];
  EXPECT_NE(dry.out.find("Point A 12,21, Point B 29,10,"), std::string::npos)
      << "--dry-run shows the points as given: " << dry.out;
  EXPECT_EQ(dry.out.rfind("image: read ", 0), 0u) << "a still is not given a frame number";
  EXPECT_NE(outcomes.back().out.find(
                "; Wire 1 12,21,20.5,14,29,10, Wire 2 3,4,30,5, Removal Style displace,"),
            std::string::npos)
      << "--dry-run shows each wire's points as given: " << outcomes.back().out;
  // The display window's pixels of two outputs, compared bit for bit.
  const auto same = [&](const char* a, const char* b) {
    const Native x = readNative(at(std::string("out-") + a));
    const Native y = readNative(at(std::string("out-") + b));
    EXPECT_TRUE(x.ok && y.ok);
    int differ = 0;
    for (int j = 0; j < kH; ++j) {
      for (int i = 0; i < kW; ++i) {
        for (const char* ch : {"R", "G", "B"}) {
          differ += x.value(x.channel(ch), i - x.spec.x, j - x.spec.y, OIIO::TypeHalf) !=
                    y.value(y.channel(ch), i - y.spec.x, j - y.spec.y, OIIO::TypeHalf);
        }
      }
    }
    return differ;
  };
  EXPECT_EQ(same("plain.exr", "wide.exr"), 0) << "points moved with the data window";
  EXPECT_EQ(same("plain-default.exr", "wide-default.exr"), 0) << "default points moved";
  EXPECT_EQ(same("from-file.exr", "stated.exr"), 0) << "the file's pixel aspect was not used";
  EXPECT_GT(same("from-file.exr", "square.exr"), 0) << "pixel aspect changes nothing here";
  EXPECT_EQ(same("decimal.exr", "ratio.exr"), 0);
  EXPECT_GT(same("decimal.exr", "square.exr"), 0);
}

// A float plate at an 8-bit working depth is what the host makes of it
// there, said once; at its own depth values above 1 go through untouched.
TEST_F(Cli, WorkingDepthBelowThePlatesPrecisionIsSaid) {
  const OIIO::TypeDesc f = OIIO::TypeFloat;
  writeFixture(at("hot.exr"), plateOf({{"R", f}, {"G", f}, {"B", f}}, 1.75f));
  const std::vector<std::string> wire{"--point-a", "12,21", "--point-b", "29,10"};
  const std::vector<Outcome> r = ferrowispAll(
      {std::vector<std::string>{"render", at("hot.exr"), at("eight.exr"), "--depth", "8"} + wire,
       std::vector<std::string>{"render", at("hot.exr"), at("own.exr")} + wire});
  ASSERT_EQ(r[0].exitCode, 0) << r[0].err;
  ASSERT_EQ(r[1].exitCode, 0) << r[1].err;
  EXPECT_NE(r[0].err.find("values outside 0..1 are clipped and the frame is quantised"),
            std::string::npos)
      << r[0].err;
  EXPECT_EQ(r[1].err.find("clipped"), std::string::npos) << r[1].err;
  EXPECT_EQ(channelAt(readNative(at("eight.exr")), "R", 1, 1), 1.0f);
  EXPECT_EQ(channelAt(readNative(at("own.exr")), "R", 1, 1), 1.75f);
}

// What the output options do, and what they refuse.
TEST_F(Cli, OutputOptionsShapeTheFileAndRefuseWhatItCannotHold) {
  save(at("in.png"), texture(kW, kH));
  save(at("in.jpg"), texture(kW, kH));
  std::ofstream(at("not.ocio")) << "colour spaces: none\n";
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string message;  // on standard error
    std::string ext = ".png";
  };
  const Case cases[] = {
      {{"--datatype", "int8"}, 2, "--datatype 'int8': use half, float, uint8 or uint16"},
      {{"--datatype", "half"}, 2, "cannot hold it"},
      {{"--compression", "zip"}, 2, "only EXR and TIFF outputs take it"},
      {{"--quality", "90"}, 2, "only JPEG outputs take it"},
      {{"--tocolorspace", "nonsense"}, 2, "--tocolorspace 'nonsense': no such colour space"},
      {{"--iscolorspace", "nonsense"}, 2, "--iscolorspace 'nonsense': no such colour space"},
      {{"--colorconfig", "/nonexistent.ocio", "--tocolorspace", "linear"},
       2,
       "--colorconfig '/nonexistent.ocio': no such file"},
      // Refused whether or not a conversion is asked for.
      {{"--colorconfig", "/nonexistent.ocio"},
       2,
       "--colorconfig '/nonexistent.ocio': no such file"},
      {{"--colorconfig", at("not.ocio")}, 2, "not an OpenColorIO configuration"},
      {{"--colorconfig", dir.string()}, 2, "not a file"},
      {{"--pixel-aspect", "1.5.3"}, 2, "--pixel-aspect '1.5.3'"},
      {{"--pixel-aspect", "0.0"}, 2, "--pixel-aspect '0.0'"},
      {{"--datatype", "uint16"}, 0, ""},
      {{"--compression", "dwa"}, 2, "takes none, rle, zip, zips, piz", ".exr"},
      {{"--compression", "zip:high"}, 2, "--compression zip level 'high'", ".exr"},
      {{"--compression", "piz:3"}, 2, "piz takes no level", ".exr"},
      {{"--compression", "piz"}, 2, "takes none, lzw, zip, packbits, jpeg", ".tif"},
      {{"--compression", "DWAB:60"}, 0, "", ".exr"},
      {{"--datatype", "uint16", "--compression", "jpeg:80"}, 2, "JPEG only 8 bits", ".tif"},
  };
  const auto outName = [&](std::size_t i) {
    std::string name = "o";  // piecewise: GCC 12 warns falsely on "o" + string
    name += std::to_string(i);
    name += cases[i].ext;
    return at(name);
  };
  std::vector<std::vector<std::string>> runs;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    runs.push_back(std::vector<std::string>{"render", at("in.png"), outName(i)} + cases[i].args);
  runs.push_back({"render", at("in.jpg"), at("q40.jpg"), "--quality", "40"});
  runs.push_back({"render", at("in.jpg"), at("q95.jpg")});
  const std::vector<Outcome> outcomes = ferrowispAll(runs);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].args[0] + " " + cases[i].args[1]);
    EXPECT_EQ(outcomes[i].exitCode, cases[i].exit) << outcomes[i].err;
    EXPECT_NE(outcomes[i].err.find(cases[i].message), std::string::npos) << outcomes[i].err;
    EXPECT_EQ(fs::exists(outName(i)), cases[i].exit == 0);
  }
  const OIIO::ImageSpec dwab = readNative(at("o17.exr")).spec;
  EXPECT_EQ(dwab.get_string_attribute("compression"), "dwab");
  EXPECT_EQ(dwab.get_float_attribute("openexr:dwaCompressionLevel"), 60.0f);
  EXPECT_EQ(readNative(at("o12.png")).spec.format, OIIO::TypeUInt16);
  ASSERT_EQ(outcomes[std::size(cases)].exitCode, 0) << outcomes[std::size(cases)].err;
  ASSERT_EQ(outcomes[std::size(cases) + 1].exitCode, 0);
  EXPECT_LT(fs::file_size(at("q40.jpg")), fs::file_size(at("q95.jpg")));
}

// A view of the result is written by the same output policy as the plates:
// every output option shapes it too, and what cannot apply is refused alike.
TEST_F(Cli, ViewsTakeEveryOutputOption) {
  ::unsetenv("OCIO");
  const OIIO::TypeDesc h = OIIO::TypeHalf;
  const float light = 0.25f;
  writeFixture(at("in.exr"), plateOf({{"R", h}, {"G", h}, {"B", h}}, light));
  writeFixture(at("tex.png"),
               plateOf({{"R", OIIO::TypeUInt8}, {"G", OIIO::TypeUInt8}, {"B", OIIO::TypeUInt8}}));
  const Segment wire{14, 18, 26, 12};
  const std::vector<std::string> side = {"--view", "side-by-side"};
  const std::vector<std::string> difference = {"--view", "difference"};
  const auto render = [&](const char* in, const char* out, const std::vector<std::string>& more) {
    return std::vector<std::string>{"render", at(in), at(out)} + wire.args(1.5) + more;
  };
  const std::vector<std::vector<std::string>> runs = {
      render("in.exr", "piz.exr", difference + std::vector<std::string>{"--compression", "piz"}),
      render("in.exr", "float.exr", side + std::vector<std::string>{"--datatype", "float"}),
      render("in.exr", "srgb.exr", side + std::vector<std::string>{"--tocolorspace", "sRGB"}),
      render("tex.png", "q20.jpg", side + std::vector<std::string>{"--quality", "20"}),
      render("tex.png", "q95.jpg", side),
      render("tex.png", "sixteen.png", side + std::vector<std::string>{"--datatype", "uint16"}),
      render("tex.png", "refused.png",
             difference + std::vector<std::string>{"--compression", "zip"}),
      render("tex.png", "refused.jpg", difference + std::vector<std::string>{"--datatype", "half"}),
  };
  const std::vector<Outcome> r = ferrowispAll(runs);
  for (std::size_t i = 0; i < 6; ++i)
    ASSERT_EQ(r[i].exitCode, 0) << commandLine(runs[i]) << r[i].err;

  const Native piz = readNative(at("piz.exr"));
  EXPECT_EQ(piz.spec.get_string_attribute("compression"), "piz");
  EXPECT_EQ(piz.spec.width, kW);
  const Native wide = readNative(at("float.exr"));
  EXPECT_EQ(wide.spec.format, OIIO::TypeFloat);
  EXPECT_EQ(wide.spec.width, 2 * kW);
  // Converted as a plate's values are, and tagged as such; the corner is
  // far from the wire, on the input's side and the result's.
  const Native srgb = readNative(at("srgb.exr"));
  EXPECT_NEAR(channelAt(srgb, "R", 0, 0), linearToSrgb(light), 2e-3);
  EXPECT_NEAR(channelAt(srgb, "G", kW + 1, 1), linearToSrgb(light), 2e-3);
  EXPECT_LT(fs::file_size(at("q20.jpg")), fs::file_size(at("q95.jpg")));
  EXPECT_EQ(readNative(at("sixteen.png")).spec.format, OIIO::TypeUInt16);
  EXPECT_EQ(r[6].exitCode, 2);
  EXPECT_NE(r[6].err.find("only EXR and TIFF outputs take it"), std::string::npos) << r[6].err;
  EXPECT_EQ(r[7].exitCode, 2);
  EXPECT_NE(r[7].err.find("cannot hold it"), std::string::npos) << r[7].err;
  EXPECT_FALSE(fs::exists(at("refused.png")));
  EXPECT_FALSE(fs::exists(at("refused.jpg")));
}

}  // namespace

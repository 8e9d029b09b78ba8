// A queued write holds its file's pixels made right after the render: the
// files must not depend on how many writes wait or on how many threads
// made them.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/cli/cli_support.h"

namespace {

using namespace cli_test;

// Frames of a textured plate with named channels in their own formats;
// channel "id" holds values past a float's 24 bits.
void saveChannels(const fs::path& path, int frame,
                  const std::vector<std::pair<std::string, OIIO::TypeDesc>>& channels) {
  const int w = 96, h = 64;
  const Picture p = texture(w, h, frame);
  OIIO::ImageSpec s(w, h, int(channels.size()), channels.front().second);
  s.channelnames.clear();
  for (const auto& [name, type] : channels) {
    s.channelnames.push_back(name);
    s.channelformats.push_back(type);
  }
  s.alpha_channel = -1;
  for (std::size_t c = 0; c < channels.size(); ++c)
    if (channels[c].first == "A") s.alpha_channel = int(c);
  std::vector<unsigned char> bytes(s.image_bytes(true));
  std::size_t at = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (std::size_t c = 0; c < channels.size(); ++c) {
        const OIIO::TypeDesc t = channels[c].second;
        if (channels[c].first == "id") {
          const std::uint32_t id =
              0x01000001u + std::uint32_t(y * w + x) * 7u + std::uint32_t(frame);
          std::memcpy(&bytes[at], &id, 4);
        } else {
          const float v = c < 3 ? p.at(x, y)[c] : 0.25f + 0.5f * float(x) / float(w);
          OIIO::convert_pixel_values(OIIO::TypeFloat, &v, t, &bytes[at], 1);
        }
        at += t.size();
      }
    }
  }
  auto out = OIIO::ImageOutput::create(path.string());
  ASSERT_TRUE(out) << OIIO::geterror();
  ASSERT_TRUE(out->open(path.string(), s)) << out->geterror();
  ASSERT_TRUE(out->write_image(OIIO::TypeUnknown, bytes.data())) << out->geterror();
  ASSERT_TRUE(out->close()) << out->geterror();
}

// Every layout path: the input's bytes patched, channels converted (file
// type, colour space, downsampling), 32-bit integer channels copied in their
// own format, and the views. Each renders once with one write in flight on
// one thread and once with many on several; the files match byte for byte,
// and the render did change them.
TEST_F(Cli, FilesAreTheSameWhateverTheWritesInFlight) {
  const OIIO::TypeDesc half = OIIO::TypeHalf, u32 = OIIO::TypeUInt32;
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, OIIO::TypeDesc>> channels;
    const char* output;
    std::vector<std::string> args;
  } cases[] = {
      {"same", {{"R", half}, {"G", half}, {"B", half}, {"A", half}}, "exr", {}},
      {"depth8", {{"R", half}, {"G", half}, {"B", half}}, "exr", {"--depth", "8"}},
      {"png", {{"R", half}, {"G", half}, {"B", half}, {"Z", half}}, "png", {}},
      {"colour", {{"R", half}, {"G", half}, {"B", half}}, "tif", {"--tocolorspace", "sRGB"}},
      {"ids", {{"R", half}, {"G", half}, {"B", half}, {"id", u32}}, "exr", {"--downsample", "2"}},
      {"difference", {{"R", half}, {"G", half}, {"B", half}}, "exr", {"--view", "difference"}},
      {"side-by-side",
       {{"R", half}, {"G", half}, {"B", half}, {"A", half}},
       "png",
       {"--view", "side-by-side"}},
  };
  std::vector<std::vector<std::string>> runs;
  for (const Case& c : cases) {
    fs::create_directories(dir / c.name);
    for (int f = 1; f <= 6; ++f) {
      char name[32];
      std::snprintf(name, sizeof name, "in.%04d.exr", f);
      saveChannels(dir / c.name / name, f, c.channels);
    }
    for (const char* way : {"one", "many"}) {
      std::vector<std::string> args{
          "render",
          (dir / c.name / "in.%04d.exr").string(),
          (dir / c.name / (std::string(way) + ".%04d." + c.output)).string(),
          "--frames",
          "1-6",
          "--point-a",
          "4,20",
          "--point-b",
          "92,40",
          "--thickness",
          "5",
          "--quiet"};
      const std::vector<std::string> budget =
          std::string(way) == "one" ? std::vector<std::string>{"--threads", "1", "--memory", "1"}
                                    : std::vector<std::string>{"--threads", "6", "--memory", "64G"};
      runs.push_back(args + budget + c.args);
    }
  }
  const std::vector<Outcome> outcomes = ferrowispAll(runs);
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.name);
    ASSERT_EQ(outcomes[2 * k].exitCode, 0) << outcomes[2 * k].err;
    ASSERT_EQ(outcomes[2 * k + 1].exitCode, 0) << outcomes[2 * k + 1].err;
    for (int f = 1; f <= 6; ++f) {
      char suffix[32];
      std::snprintf(suffix, sizeof suffix, ".%04d.", f);
      const fs::path one = dir / c.name / (std::string("one") + suffix + c.output);
      const fs::path many = dir / c.name / (std::string("many") + suffix + c.output);
      const std::string bytes = slurp(one);
      ASSERT_FALSE(bytes.empty()) << one;
      EXPECT_TRUE(bytes == slurp(many)) << one << " and " << many << " differ";
    }
    // The wire was taken out: the result is not the plate.
    char in[32];
    std::snprintf(in, sizeof in, "in.%04d.exr", 3);
    const Loaded plate = load(dir / c.name / in);
    const Loaded out = load(dir / c.name / (std::string("one.0003.") + c.output));
    ASSERT_TRUE(plate.ok && out.ok);
    if (out.header.width == plate.header.width && out.header.height == plate.header.height) {
      bool changed = false;
      for (std::size_t i = 0; i < plate.picture.px.size() && !changed; i += 4)
        changed = !samePixel(&plate.picture.px[i], &out.picture.px[i]);
      EXPECT_TRUE(changed);
    }
  }
  // Ids go out as the file holds them, every one at the downsampled places.
  auto in = OIIO::ImageInput::open(at("ids/in.0004.exr"));
  auto out = OIIO::ImageInput::open(at("ids/one.0004.exr"));
  ASSERT_TRUE(in && out);
  const int w = in->spec().width, h = in->spec().height;
  const int id = out->spec().channelindex("id");
  ASSERT_GE(id, 0);
  EXPECT_EQ(out->spec().channelformat(id), u32);
  std::vector<std::uint32_t> ids(std::size_t(w * h)), kept(std::size_t(w * h / 4));
  ASSERT_TRUE(in->read_image(0, 0, 3, 4, u32, ids.data()));
  ASSERT_TRUE(out->read_image(0, 0, id, id + 1, u32, kept.data()));
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x)
      ASSERT_EQ(kept[std::size_t(y * w / 2 + x)], ids[std::size_t(2 * y * w + 2 * x)])
          << x << "," << y;
}

}  // namespace

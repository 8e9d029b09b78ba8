// Writes a numbered plate sequence for the renderer's benchmark: a moving
// texture with a dark wire across it, every frame different.
//   ferrowisp_make_sequence PATTERN FIRST LAST WIDTH HEIGHT
// PATTERN holds one %0Nd, such as /tmp/plate.%04d.exr.
#include <OpenImageIO/imageio.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s PATTERN FIRST LAST WIDTH HEIGHT\n", argv[0]);
    return 2;
  }
  const std::string pattern = argv[1];
  const long first = std::atol(argv[2]), last = std::atol(argv[3]);
  const int w = std::atoi(argv[4]), h = std::atoi(argv[5]);
  if (w <= 0 || h <= 0 || last < first || pattern.find('%') == std::string::npos) {
    std::fprintf(stderr, "%s: bad arguments\n", argv[0]);
    return 2;
  }
  std::vector<float> px(std::size_t(w) * std::size_t(h) * 3);
  for (long f = first; f <= last; ++f) {
    const float t = float(f - first);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        float* p = &px[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 3];
        const float fx = float(x) + 3.0f * t, fy = float(y);
        p[0] = 0.45f + 0.3f * std::sin(fx * 0.013f) * std::cos(fy * 0.021f);
        p[1] = 0.40f + 0.25f * std::sin((fx + fy) * 0.008f);
        p[2] = 0.35f + 0.2f * std::cos(fx * 0.005f - fy * 0.017f);
        // The wire: from 5 % to 95 % of the width, a little above the middle.
        const double d = std::abs((double(y) - 0.45 * h) - 0.1 * (double(x) - 0.05 * w));
        if (x > 0.05 * w && x < 0.95 * w && d < 1.5) p[0] = p[1] = p[2] = 0.05f;
      }
    }
    char name[4096];
    std::snprintf(name, sizeof name, pattern.c_str(), f);
    auto out = OIIO::ImageOutput::create(name);
    OIIO::ImageSpec header(w, h, 3, OIIO::TypeDesc::HALF);
    if (!out || !out->open(name, header) || !out->write_image(OIIO::TypeDesc::FLOAT, px.data()) ||
        !out->close()) {
      std::fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], name, OIIO::geterror().c_str());
      return 1;
    }
  }
  return 0;
}

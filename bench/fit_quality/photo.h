// A photograph read for the fit's benchmarks: RGB floats at its own size,
// a grey one in all three channels. Exits with a message when unreadable.
#pragma once

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/fit/draw_wire.h"

namespace fit_bench {

inline fit_test::Rgb readPhoto(const std::string& path) {
  auto in = OIIO::ImageInput::open(path);
  if (!in) {
    std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), OIIO::geterror().c_str());
    std::exit(1);
  }
  const OIIO::ImageSpec& spec = in->spec();
  const int n = spec.nchannels;
  std::vector<float> raw(std::size_t(spec.width) * std::size_t(spec.height) * std::size_t(n));
  in->read_image(0, 0, 0, n, OIIO::TypeDesc::FLOAT, raw.data());
  fit_test::Rgb p(spec.width, spec.height);
  for (std::size_t i = 0; i < std::size_t(spec.width) * std::size_t(spec.height); ++i) {
    for (int c = 0; c < 3; ++c)
      p.px[i * 3 + std::size_t(c)] = raw[i * std::size_t(n) + std::size_t(std::min(c, n - 1))];
  }
  return p;
}

}  // namespace fit_bench

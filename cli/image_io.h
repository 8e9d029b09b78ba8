// Reading and writing image files with OpenImageIO. Pixels travel as float
// RGBA with associated alpha, the way the host's layers hold them; every
// file is written under a temporary name and renamed into place, so no run
// ever leaves a damaged file at an output path.
#pragma once

#include <string>
#include <vector>

namespace cli {

// Interleaved float RGBA, alpha associated.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<float> pixels;  // 4 per pixel

  Image() = default;
  Image(int w, int h) : width(w), height(h), pixels(std::size_t(w) * std::size_t(h) * 4, 0.0f) {}
  float* at(int x, int y) {
    return pixels.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
  }
  const float* at(int x, int y) const {
    return pixels.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
  }
};

// What an input file holds, so a result keeps its precision where the
// output's file type allows.
struct ImageInfo {
  std::string format;  // OpenImageIO's name of the file type
  int width = 0;       // the display window
  int height = 0;
  int channels = 0;
  bool hasAlpha = false;
  int bits = 8;  // per channel
  bool isFloat = false;
  std::string compression;  // as the file states it
};

// The file's size and kind; throws an input Failure for a missing,
// unreadable or unknown file.
ImageInfo probeImage(const std::string& path);
// The display window; channels beyond the file's are filled in (grey to
// RGB, opaque alpha). Throws an input Failure.
Image readImage(const std::string& path, ImageInfo* info = nullptr);

// Throws a usage Failure unless the path's extension names a file type the
// renderer writes: .exr, .png, .tif/.tiff, .dpx, .jpg/.jpeg.
void checkOutputType(const std::string& path);

// Writes `image` at `path` in the file type its extension names, at the
// bit depth that type takes for `source`; alpha is written when the source
// had it or the image is not opaque, and the type can carry it. Throws an
// output Failure and leaves nothing behind when the file cannot be written.
void writeImage(const std::string& path, const Image& image, const ImageInfo& source);

}  // namespace cli

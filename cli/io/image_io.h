// Reading and writing image files with OpenImageIO: plates as the file
// stores them (every channel in its own format, the data window), and
// pictures as float RGBA of the display window with associated alpha, the
// way the host's layers hold them. Every file is written under a temporary
// name and renamed into place, so no run ever leaves a damaged file at an
// output path.
#pragma once

#include <OpenImageIO/imageio.h>

#include <functional>
#include <optional>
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
  int width = 0;       // the data window: every pixel the file holds
  int height = 0;
  int channels = 0;
  bool hasAlpha = false;
  int bits = 8;  // per channel, of the colour channels
  bool isFloat = false;
  std::string compression;  // as the file states it
  int levels = 1;           // MIP levels, the full resolution's counted (by probeImage)
  OIIO::ImageSpec spec;     // the header: windows, channels and their formats, attributes
};

// OpenImageIO's debug lines (a writer's word on each attribute it drops,
// every frame) are for its own developers: off, unless OPENIMAGEIO_DEBUG
// asks for them.
void quietLibraryDebugging();

// The file's header; throws an input Failure for a missing, unreadable or
// unknown file.
ImageInfo probeImage(const std::string& path);
// A file's picture as it is stored: the data window, every channel in its
// own format, interleaved as OpenImageIO hands native pixels over (alpha
// as the file holds it: see the header attribute "oiio:UnassociatedAlpha").
struct Plate {
  ImageInfo info;
  std::vector<unsigned char> pixels;
};
// Reads every pixel; throws an input Failure naming the file when the
// reader stops early or reports damage.
Plate readPlate(const std::string& path);
// The same into `plate`, whose buffer is reused when it is large enough.
void readPlate(const std::string& path, Plate& plate);

// "" when two frames of a sequence can share one layer and one output
// layout, else what differs, for a message.
std::string layoutDifference(const ImageInfo& a, const ImageInfo& b);
// Throws an input Failure naming both files unless the frame `seen`, read
// from `path`, can share a layer with the sequence's first, from `firstPath`.
void requireOneLayout(const ImageInfo& first, const std::string& firstPath, const ImageInfo& seen,
                      const std::string& path);

// Throws a usage Failure unless the path's extension names a file type the
// renderer writes: .exr, .png, .tif/.tiff, .dpx, .jpg/.jpeg.
void checkOutputType(const std::string& path);

// The pixel format `fileType` (OpenImageIO's name) stores a channel read as
// `in` in: the input's precision where the type can hold it. EXR half
// (float for 32-bit float, uint for ids), PNG 8 or 16 bits, TIFF 8, 16 bits
// or float, DPX 8 or 16 bits (*dpxBits: 10, 12 or 16 stated), JPEG 8 bits.
OIIO::TypeDesc storedFormat(const std::string& fileType, OIIO::TypeDesc in, int bits, int* dpxBits);
// OpenImageIO's name of the file type the output's extension names; throws
// a usage Failure for one the renderer does not write.
std::string fileTypeOf(const std::string& path);
// Quick PNG encoding settings, for every PNG written.
void setFastPng(OIIO::ImageSpec& header);

// Writes native pixels laid out as `header` states (per-channel formats
// included) under a temporary name and renames it into place. Throws an
// output Failure and leaves nothing behind.
void writeNative(const std::string& path, const OIIO::ImageSpec& header, const void* pixels);
// A file's header and its pixels in the header's native layout: all an
// output needs once rendered, held while it waits to be encoded.
struct OutputFrame {
  OIIO::ImageSpec header;
  std::vector<unsigned char> pixels;  // header.image_bytes(true)
};
// Writes `frame` as writeNative does.
void writeOutput(const std::string& path, const OutputFrame& frame);
// The header a file written at `path` with `header` reads back with, from
// a one-pixel file of that header written beside it under a temporary name
// and removed; none when the writer refuses it. What a writer keeps of the
// attributes is known only from what it wrote.
std::optional<OIIO::ImageSpec> headerAsWritten(const std::string& path,
                                               const OIIO::ImageSpec& header);

}  // namespace cli

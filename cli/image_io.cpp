/*
 * Moves images between files and float RGBA buffers through OpenImageIO. Reading checks the path,
 * opens the file, fills an ImageInfo from its header and places the stored pixels in the display
 * window. Writing takes such an ImageInfo to choose a sample format and compression close to the
 * source's, and goes to a temporary file that is committed only after a successful close.
 */
#include "cli/image_io.h"

#include <OpenImageIO/imageio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <memory>

#include "cli/errors.h"
#include "cli/temp_files.h"

namespace cli {
namespace fs = std::filesystem;
namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// When `own` is empty the message comes from OpenImageIO's global error, the place for failures
// that left no reader or writer to ask.
std::string oiioError(const std::string& own) {
  std::string e = own.empty() ? OIIO::geterror() : own;
  while (!e.empty() && (e.back() == '\n' || e.back() == ' ')) e.pop_back();
  std::replace(e.begin(), e.end(), '\n', ' ');
  return e.empty() ? "unknown error" : e;
}

void checkReadable(const std::string& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) fail(Exit::Input, "input '" + path + "' does not exist");
  if (fs::is_directory(st)) fail(Exit::Input, "input '" + path + "' is a directory, not an image");
  if (::access(path.c_str(), R_OK) != 0)
    fail(Exit::Input, "cannot read input '" + path + "': permission denied");
}

std::unique_ptr<OIIO::ImageInput> openInput(const std::string& path, ImageInfo& info) {
  checkReadable(path);
  auto in = OIIO::ImageInput::open(path);
  if (!in) fail(Exit::Input, "cannot read input '" + path + "': " + oiioError(""));
  const OIIO::ImageSpec& s = in->spec();
  if (s.depth > 1 || s.deep)
    fail(Exit::Input, "cannot read input '" + path + "': volume and deep images are not layers");
  if (s.full_width <= 0 || s.full_height <= 0 || s.nchannels <= 0) {
    fail(Exit::Input, "cannot read input '" + path + "': the image is empty");
  }
  info.format = in->format_name();
  // The display window, not the stored data window, sets the layer's size.
  info.width = s.full_width;
  info.height = s.full_height;
  info.channels = s.nchannels;
  info.hasAlpha = s.alpha_channel >= 0 || s.nchannels == 2 || s.nchannels >= 4;
  info.compression = s.get_string_attribute("compression");
  switch (s.format.basetype) {
    case OIIO::TypeDesc::UINT8:
    case OIIO::TypeDesc::INT8:
      info.bits = 8;
      break;
    case OIIO::TypeDesc::HALF:
      info.bits = 16;
      info.isFloat = true;
      break;
    case OIIO::TypeDesc::FLOAT:
    case OIIO::TypeDesc::DOUBLE:
      info.bits = 32;
      info.isFloat = true;
      break;
    default:
      // Other integer types can state their real depth in this attribute: 10-bit samples held in
      // 16 bits give 10. Without it the depth counts as 16, which is also the ceiling.
      info.bits = std::clamp(s.get_int_attribute("oiio:BitsPerSample", 16), 1, 16);
      break;
  }
  return in;
}

// The alpha channel of a file's channels, or -1.
int alphaChannel(const OIIO::ImageSpec& s) {
  if (s.alpha_channel >= 0 && s.alpha_channel < s.nchannels) return s.alpha_channel;
  // With no channel marked as alpha, the second of two or the fourth of four or more is taken for
  // it; one or three channels mean an opaque image.
  if (s.nchannels == 2) return 1;
  if (s.nchannels >= 4) return 3;
  return -1;
}

}  // namespace

ImageInfo probeImage(const std::string& path) {
  ImageInfo info;
  openInput(path, info)->close();
  return info;
}

Image readImage(const std::string& path, ImageInfo* infoOut) {
  ImageInfo info;
  auto in = openInput(path, info);
  const OIIO::ImageSpec s = in->spec();
  const int n = s.nchannels;
  std::vector<float> data(std::size_t(s.width) * std::size_t(s.height) * std::size_t(n));
  // Some readers (JPEG) decode a truncated file to the end, filling in the
  // rest, and only leave an error behind: what they report counts, not what
  // they return.
  const bool read = in->read_image(0, 0, 0, n, OIIO::TypeDesc::FLOAT, data.data());
  std::string why = in->geterror();
  if (!read || !why.empty()) {
    if (why.empty()) why = "the file is truncated or damaged";
    fail(Exit::Input, "cannot read input '" + path + "': " + oiioError(why));
  }
  in->close();

  const int alpha = alphaChannel(s);
  const bool grey = n < 3;
  // Starts as transparent black, which is what remains where the file's data window does not cover
  // the display window.
  Image img(s.full_width, s.full_height);
  for (int y = 0; y < s.height; ++y) {
    // From data window to display window: with s.y at -10 and full_y at 0, row 10 lands on 0 and
    // the ten rows above it are dropped.
    const int ly = s.y + y - s.full_y;
    if (ly < 0 || ly >= img.height) continue;
    for (int x = 0; x < s.width; ++x) {
      const int lx = s.x + x - s.full_x;
      if (lx < 0 || lx >= img.width) continue;
      const float* src =
          data.data() + (std::size_t(y) * std::size_t(s.width) + std::size_t(x)) * std::size_t(n);
      float* dst = img.at(lx, ly);
      if (grey) {
        dst[0] = dst[1] = dst[2] = src[0];
      } else {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
      }
      dst[3] = alpha >= 0 ? src[alpha] : 1.0f;
    }
  }
  if (infoOut != nullptr) *infoOut = info;
  return img;
}

void checkOutputType(const std::string& path) {
  static const std::array<const char*, 7> kKnown{".exr", ".png", ".tif", ".tiff",
                                                 ".dpx", ".jpg", ".jpeg"};
  // Lower case first, so 'PLATE.EXR' passes.
  const std::string ext = lower(fs::path(path).extension().string());
  if (std::find(kKnown.begin(), kKnown.end(), ext) == kKnown.end()) {
    fail(Exit::Usage, "unknown output format " +
                          (ext.empty() ? std::string("(no extension)") : "'" + ext + "'") +
                          " in '" + path + "': use .exr, .png, .tif, .dpx or .jpg");
  }
}

void writeImage(const std::string& path, const Image& image, const ImageInfo& source) {
  checkOutputType(path);
  const auto failure = [&](const std::string& why) {
    fail(Exit::Output, "cannot write '" + path + "': " + why);
  };

  auto out = OIIO::ImageOutput::create(path);
  if (!out) failure(oiioError(""));
  const std::string type = out->format_name();

  // Eight bits is the starting value, and what a JPEG keeps, since no branch below names it.
  OIIO::TypeDesc format = OIIO::TypeDesc::UINT8;
  int bits = 0;  // for DPX's 10 and 12 bits
  const int srcBits = source.bits;
  if (type == "openexr") {
    // Only a 32-bit float source stays full float; integer and half sources become half.
    format = source.isFloat && srcBits == 32 ? OIIO::TypeDesc::FLOAT : OIIO::TypeDesc::HALF;
  } else if (type == "png") {
    format = srcBits <= 8 && !source.isFloat ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::UINT16;
  } else if (type == "tiff") {
    format = source.isFloat ? OIIO::TypeDesc::FLOAT
             : srcBits <= 8 ? OIIO::TypeDesc::UINT8
                            : OIIO::TypeDesc::UINT16;
  } else if (type == "dpx") {
    if (!source.isFloat && srcBits <= 8) {
      format = OIIO::TypeDesc::UINT8;
    } else {
      format = OIIO::TypeDesc::UINT16;
      // A 10- or 12-bit integer source keeps its depth inside 16-bit samples; the other sources in
      // this branch are written at 16.
      bits = !source.isFloat && (srcBits == 10 || srcBits == 12) ? srcBits : 16;
    }
  }

  // Alpha can come from the source or appear in the image: the scan stops at the first pixel that
  // is not fully opaque.
  bool alpha = source.hasAlpha;
  for (std::size_t i = 3; i < image.pixels.size() && !alpha; i += 4)
    alpha = image.pixels[i] != 1.0f;
  if (type == "jpeg") alpha = false;
  const int channels = alpha ? 4 : 3;

  OIIO::ImageSpec header(image.width, image.height, channels, format);
  if (bits != 0) header.attribute("oiio:BitsPerSample", bits);
  header.attribute("Software", "ferrowisp");
  if (type == "jpeg") header.attribute("Compression", "jpeg:95");
  if (type == "png") {
    // libpng's defaults try every row filter at level 6: three times slower
    // than one filter at level 3, for files a tenth smaller.
    header.attribute("png:compressionLevel", 3);
    header.attribute("png:filter", 16);  // PNG_FILTER_SUB
  }
  // A plate's compression is the pipeline's choice: keep it.
  if ((type == "openexr" || type == "tiff") && type == source.format &&
      !source.compression.empty()) {
    // Kept only within one file type, as a compression name from one may mean nothing to another.
    header.attribute("compression", source.compression);
  }

  const fs::path target(path);
  // A bare file name has no parent path, so the current folder is checked.
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) failure("the folder '" + dir.string() + "' does not exist");
  if (fs::is_directory(target, ec)) failure("it is a directory");

  TempFile tmp(path);
  // The buffer has four floats per pixel even when three channels are written, so the 16-byte
  // stride steps over the unused alpha.
  const int stride = 4 * int(sizeof(float));
  if (!out->open(tmp.path(), header)) failure(oiioError(out->geterror()));
  if (!out->write_image(OIIO::TypeDesc::FLOAT, image.pixels.data(), stride)) {
    // Read before close, which could put another error in its place.
    const std::string why = oiioError(out->geterror());
    out->close();
    failure(why);
  }
  // Data may still be flushed here, so the rename into place waits until close has succeeded.
  if (!out->close()) failure(oiioError(out->geterror()));
  tmp.commit();
}

}  // namespace cli

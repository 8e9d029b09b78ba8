#include "cli/io/plate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <set>
#include <thread>

#include "cli/io/colour.h"
#include "cli/io/compression.h"
#include "cli/io/pixels.h"
#include "cli/shared/errors.h"
#include "cli/shared/numbers.h"
#include "cli/shared/text.h"
#include "params/removal_styles.h"
#include "standin/frame_source.h"

namespace cli {
namespace {

// Byte offset of each channel within a native pixel.
std::vector<std::size_t> channelOffsets(const OIIO::ImageSpec& s) {
  std::vector<std::size_t> o(std::size_t(s.nchannels), 0);
  for (int c = 1; c < s.nchannels; ++c)
    o[std::size_t(c)] = o[std::size_t(c) - 1] + s.channelformat(c - 1).size();
  return o;
}

long floorDiv(long a, long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// One channel of the native pixels, point sampled at the downsample
// factor from the layer's row `y0` on, converted to `to` at `dst` with the
// given strides.
void convertChannel(const Plate& plate, int channel, A_u_long den, int y0, int width, int height,
                    OIIO::TypeDesc to, void* dst, OIIO::stride_t xstride, OIIO::stride_t ystride) {
  const OIIO::ImageSpec& s = plate.info.spec;
  const OIIO::stride_t pixel = OIIO::stride_t(s.pixel_bytes(true));
  const OIIO::stride_t row = pixel * s.width * OIIO::stride_t(den);
  const std::size_t offset = channelOffsets(s)[std::size_t(channel)] + std::size_t(row * y0);
  OIIO::convert_image(1, width, height, 1, plate.pixels.data() + offset, s.channelformat(channel),
                      pixel * OIIO::stride_t(den), row, OIIO::AutoStride, dst, to, xstride, ystride,
                      OIIO::AutoStride);
}

// Every channel of the native pixels as float, point sampled at the
// downsample factor, from the layer's row `y0` on: `width * height *
// nchannels` values at `dst`.
void nativeFloats(const Plate& plate, A_u_long den, int y0, int width, int height, float* dst) {
  const OIIO::ImageSpec& s = plate.info.spec;
  const int n = s.nchannels;
  if (den == 1 && s.channelformats.empty()) {
    // One run over contiguous pixels: the converter's fast path.
    const unsigned char* from = plate.pixels.data() + std::size_t(y0) * s.scanline_bytes(true);
    const std::size_t values = std::size_t(width) * std::size_t(height) * std::size_t(n);
    if (s.format == OIIO::TypeHalf) {
      floatsOfHalves(from, dst, values);
    } else {
      OIIO::convert_pixel_values(s.format, from, OIIO::TypeFloat, dst, int(values));
    }
    return;
  }
  const OIIO::stride_t px = n * OIIO::stride_t(sizeof(float));
  for (int c = 0; c < n; ++c) {
    convertChannel(plate, c, den, y0, width, height, OIIO::TypeFloat, dst + c, px, px * width);
  }
}

// Float RGBA of the layer's channels of pixel `p` (every channel as
// float), alpha as the file stores it, opaque without alpha.
void layerChannels(const float* p, const ChannelMap& map, float* rgba) {
  rgba[0] = p[map.red];
  rgba[1] = p[map.green];
  rgba[2] = map.blue >= 0 ? p[map.blue] : 0.0f;
  rgba[3] = map.alpha >= 0 ? p[map.alpha] : 1.0f;
}

// Channel formats a float cannot carry every value of.
bool wideInteger(OIIO::TypeDesc t) { return !t.is_floating_point() && t.size() >= 4; }

void premultiply(float* p) {
  for (int c = 0; c < 3; ++c) p[c] *= p[3];
}
void unpremultiply(float* p) {
  if (p[3] == 0.0f) return;
  for (int c = 0; c < 3; ++c) p[c] /= p[3];
}

std::optional<OIIO::TypeDesc> parseDatatype(const std::string& t) {
  if (t == "half") return OIIO::TypeHalf;
  if (t == "float") return OIIO::TypeFloat;
  if (t == "uint8") return OIIO::TypeUInt8;
  if (t == "uint16") return OIIO::TypeUInt16;
  return std::nullopt;
}

bool holdsDatatype(const std::string& type, OIIO::TypeDesc t) {
  if (type == "openexr") return t.is_floating_point();
  if (type == "tiff") return t != OIIO::TypeHalf;  // its writer makes half float
  if (type == "png" || type == "dpx") return !t.is_floating_point();
  return t == OIIO::TypeUInt8;
}

std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) {
    if (!s.empty()) s += ", ";
    s += x;
  }
  return s;
}

// Attributes a reader makes up or a writer states for itself.
bool ownAttribute(const std::string& name) {
  const std::string n = upperCase(name);
  // "ICCProfile:..." are the reader's reading of the profile, which is kept.
  return n.rfind("OIIO:", 0) == 0 || n == "SOFTWARE" || n == "DATETIME" || n == "COMPRESSION" ||
         n.rfind("THUMBNAIL_", 0) == 0 || n.rfind("ICCPROFILE:", 0) == 0;
}

// Attributes that belong to one file type, by their prefix; "" for others.
std::string typeOfAttribute(const std::string& name) {
  static const std::pair<const char*, const char*> kPrefixes[] = {
      {"openexr:", "openexr"}, {"tiff:", "tiff"}, {"jpeg:", "jpeg"},
      {"png:", "png"},         {"dpx:", "dpx"},   {"planarconfig", "tiff"}};
  for (const auto& [prefix, type] : kPrefixes) {
    if (name.rfind(prefix, 0) == 0) return type;
  }
  return "";
}

}  // namespace

Offset layerOrigin(const OIIO::ImageSpec& s) { return {s.x - s.full_x, s.y - s.full_y}; }

void layerWorld(const Plate& plate, const ChannelMap& map, standin::Depth depth,
                PF_RationalScale ds, standin::World& world) {
  const A_long w = standin::downsampledLength(plate.info.width, ds);
  const A_long h = standin::downsampledLength(plate.info.height, ds);
  const int n = plate.info.spec.nchannels;
  // A row at a time: the floats stay in cache, and no frame of them is made.
  std::vector<float> all(std::size_t(w) * std::size_t(n));
  const bool unassociated =
      map.alpha >= 0 && plate.info.spec.get_int_attribute("oiio:UnassociatedAlpha") != 0;
  world.reset(depth, w, h, 0, standin::Init::Keep);  // every pixel is written below
  standin::withPixelType(depth, [&](auto zero) {
    using P = decltype(zero);
    float s[4];
    for (A_long y = 0; y < h; ++y) {
      P* row = world.row<P>(y);
      nativeFloats(plate, ds.den, int(y), int(w), 1, all.data());
      for (A_long x = 0; x < w; ++x) {
        layerChannels(all.data() + std::size_t(x) * std::size_t(n), map, s);
        if (unassociated) premultiply(s);
        const PF_PixelFloat f{s[3], s[0], s[1], s[2]};
        if constexpr (std::is_same_v<P, PF_PixelFloat>) {
          row[x] = f;  // float passes through unchanged
        } else {
          row[x] = standin::fromFloat<P>(f);
        }
      }
    }
  });
}

Image readImage(const std::string& path, ImageInfo* info) {
  const Plate plate = readPlate(path);
  const OIIO::ImageSpec& s = plate.info.spec;
  standin::World layer;
  layerWorld(plate, channelMap(s), standin::Depth::F32, {1, 1}, layer);
  Image img(s.full_width, s.full_height);
  const Offset o = layerOrigin(s);
  for (A_long y = 0; y < layer.height(); ++y) {
    const long ly = long(o.y) + y;
    if (ly < 0 || ly >= img.height) continue;
    const PF_PixelFloat* row = layer.row<PF_PixelFloat>(y);
    for (A_long x = 0; x < layer.width(); ++x) {
      const long lx = long(o.x) + x;
      if (lx < 0 || lx >= img.width) continue;
      float* d = img.at(int(lx), int(ly));
      d[0] = row[x].red;
      d[1] = row[x].green;
      d[2] = row[x].blue;
      d[3] = row[x].alpha;
    }
  }
  if (info != nullptr) *info = plate.info;
  return img;
}

PF_RationalScale pixelAspectOf(const OIIO::ImageSpec& s) {
  const float a = s.get_float_attribute("PixelAspectRatio", 1.0f);
  if (!(a > 0.0f) || !std::isfinite(a) || a > 1000.0f || a < 0.001f) return {1, 1};
  // The nearest ratio with a denominator up to 10000: 1.0925 is 437/400, not
  // the float's 1.09249997...
  long bestNum = std::lround(a), bestDen = 1;
  double bestErr = std::abs(double(a) - double(bestNum));
  for (long den = 2; den <= 10000 && bestErr > 1e-7 * a; ++den) {
    const long num = std::lround(double(a) * double(den));
    const double err = std::abs(double(a) - double(num) / double(den));
    if (num > 0 && err < bestErr - 1e-12) {
      bestNum = num;
      bestDen = den;
      bestErr = err;
    }
  }
  const long g = std::gcd(bestNum, bestDen);
  return {A_long(bestNum / g), A_u_long(bestDen / g)};
}

OutputLayout outputLayout(const ImageInfo& first, const std::string& outPath,
                          const OutputRequest& rq, bool alphaNeeded, standin::Depth depth,
                          bool depthGiven, PF_RationalScale ds) {
  OutputLayout l;
  const OIIO::ImageSpec& s = first.spec;
  l.fileType = fileTypeOf(outPath);
  l.inputType = first.format;
  const std::string& type = l.fileType;
  l.ds = ds;
  const ChannelMap map = channelMap(s);

  if (rq.colorConfig) checkColourConfig(*rq.colorConfig);
  std::optional<OIIO::TypeDesc> datatype;
  if (rq.datatype) {
    datatype = parseDatatype(*rq.datatype);
    if (!datatype)
      fail(Exit::Usage, "--datatype '" + *rq.datatype + "': use half, float, uint8 or uint16");
    if (!holdsDatatype(type, *datatype)) {
      fail(Exit::Usage, "--datatype " + *rq.datatype + ": '" + outPath + "' cannot hold it");
    }
  }
  if (rq.compression) {
    if (type != "openexr" && type != "tiff") {
      fail(Exit::Usage, "--compression: only EXR and TIFF outputs take it, not '" + outPath + "'");
    }
    l.compression = parseCompression(type, outPath, *rq.compression);
  }
  if (rq.quality) {
    if (type != "jpeg") fail(Exit::Usage, "--quality: only JPEG outputs take it");
    l.quality = parseCount("--quality", *rq.quality, 1, 100);
  }

  // Channels: the layer's in their places, every other one carried where
  // the type holds it.
  const bool extrasHeld = type == "openexr" || type == "tiff";
  const bool mixedHeld = type == "openexr";
  const bool alphaHeld = type != "jpeg" && !(type == "dpx" && map.grey());  // no DPX YA
  std::vector<std::string> dropped;
  std::set<OIIO::TypeDesc::BASETYPE> formats;
  int bits = 0;
  const OIIO::TypeDesc colourFormat = s.channelformat(map.red);
  const OIIO::TypeDesc single =
      datatype ? *datatype : storedFormat(type, colourFormat, first.bits, &bits);
  l.dpxBits = datatype ? 0 : bits;
  for (int c = 0; c < s.nchannels; ++c) {
    formats.insert(OIIO::TypeDesc::BASETYPE(s.channelformat(c).basetype));
    OutputChannel oc;
    oc.name = s.channel_name(c);
    oc.source = c;
    if (c == map.red) {
      oc.layer = 0;
    } else if (!map.grey() && c == map.green) {
      oc.layer = 1;
    } else if (!map.grey() && c == map.blue) {
      oc.layer = 2;
    } else if (c == map.alpha) {
      if (!alphaHeld) {
        dropped.push_back(oc.name);
        continue;
      }
      oc.layer = 3;
    } else if (!extrasHeld) {
      dropped.push_back(oc.name);
      continue;
    }
    oc.format = datatype    ? *datatype
                : mixedHeld ? storedFormat(type, s.channelformat(c), first.bits, nullptr)
                            : single;
    if (oc.layer == 3) l.alpha = int(l.channels.size());
    l.channels.push_back(oc);
  }
  const bool alphaAdded = map.alpha < 0 && alphaNeeded && alphaHeld;
  if (map.blue < 0 && type != "openexr" && (type != "tiff" || l.alpha >= 0 || alphaAdded)) {
    // Red and green alone: only an EXR names them, and a TIFF without
    // alpha; elsewhere two channels are luminance and alpha. Blue comes out
    // as the layer has it, zero.
    OutputChannel oc;
    oc.name = "B";
    oc.format = l.channels.front().format;
    oc.layer = 2;
    l.channels.push_back(oc);
  }
  if (alphaAdded) {
    OutputChannel oc;
    oc.name = "A";
    oc.format = l.channels.front().format;
    oc.layer = 3;
    l.alpha = int(l.channels.size());
    l.channels.push_back(oc);
  }
  if (!dropped.empty()) l.lost.push_back("channels " + join(dropped));
  if (type == "tiff" && l.compression && l.compression->rfind("jpeg", 0) == 0 &&
      l.channels.front().format != OIIO::TypeUInt8) {
    // The writer would fall back to another compression without a word.
    fail(Exit::Usage, "--compression jpeg: '" + outPath + "' would hold " +
                          l.channels.front().format.c_str() +
                          ", and JPEG only 8 bits; add --datatype uint8");
  }
  if (type == "tiff" && first.format != "tiff") {
    std::vector<std::string> renamed;
    for (const OutputChannel& c : l.channels)
      if (c.layer < 0) renamed.push_back(c.name);
    if (!renamed.empty()) l.lost.push_back("the names of channels " + join(renamed));
  }
  if (formats.size() > 1 && !mixedHeld && !datatype) l.lost.push_back("per-channel formats");

  l.inUnassociated = map.alpha >= 0 && s.get_int_attribute("oiio:UnassociatedAlpha") != 0;
  l.outUnassociated =
      l.alpha >= 0 && (type == "png" || (type == "tiff" && (l.inUnassociated || map.alpha < 0)));

  // Windows and tiles.
  const bool inset =
      s.x != s.full_x || s.y != s.full_y || s.width != s.full_width || s.height != s.full_height;
  // TIFF states the data window's offset in resolution units, which
  // OpenImageIO misreads for pixels that are not square. A TIFF's display
  // window, and the frame a PNG's offset is from, start at 0,0
  // (outputHeader moves the windows there).
  l.windows = type == "openexr" || (type == "tiff" && s.x >= s.full_x && s.y >= s.full_y &&
                                    s.get_float_attribute("PixelAspectRatio", 1.0f) == 1.0f);
  l.origin = !l.windows && type == "png";
  if (inset && !l.windows) {
    l.lost.push_back(l.origin ? "the display window"
                              : "the data window's place in the display window");
  }
  const int subimages = s.get_int_attribute("oiio:subimages", 1);
  if (subimages > 1) {
    l.lost.push_back("subimages 2 to " + std::to_string(subimages) +
                     " (only the first is rendered and written)");
  }
  if (first.levels > 1) {
    l.lost.push_back("MIP levels 2 to " + std::to_string(first.levels) +
                     " (only the full resolution is rendered and written)");
  }
  l.tiles = s.tile_width > 0 && (type == "openexr" || type == "tiff");
  if (s.tile_width > 0 && !l.tiles) l.lost.push_back("tiles");

  // Colour: the tag tells what the values written are.
  std::string space = rq.inputSpace.value_or(s.get_string_attribute("oiio:ColorSpace"));
  if (space.empty()) space = colourFormat.is_floating_point() ? "linear" : "sRGB";
  l.colourSpace = space;
  if (rq.outputSpace && *rq.outputSpace != space) {
    l.conversion =
        std::make_shared<ColourConversion>(rq.colorConfig.value_or(""), space, *rq.outputSpace);
    l.colourSpace = *rq.outputSpace;
  } else if (rq.outputSpace || rq.inputSpace) {
    ColourConversion check(rq.colorConfig.value_or(""), space, rq.outputSpace.value_or(space));
  }
  const OIIO::TypeDesc outColour = l.channels.front().format;
  if (!l.conversion && colourFormat.is_floating_point() && !outColour.is_floating_point() &&
      isLinearSpace(rq.colorConfig.value_or(""), space)) {
    // PNG (its gamma) and DPX (its transfer) say linear; TIFF and JPEG cannot.
    const bool tagged = type == "png" || type == "dpx";
    l.notes.push_back("linear float values go into " + std::string(outColour.c_str()) + " '" +
                      outPath + "' unconverted, " +
                      (tagged ? "tagged " + space : std::string("which cannot say so")) +
                      "; --tocolorspace converts them (such as --tocolorspace sRGB)");
  }

  if (type == "openexr" && !isLinearSpace(rq.colorConfig.value_or(""), l.colourSpace)) {
    l.notes.push_back(
        l.conversion ? "--tocolorspace " + l.colourSpace + " values go into '" + outPath +
                           "', and an EXR cannot say so: readers take them as linear"
                     : l.colourSpace + " values go into '" + outPath +
                           "' unconverted, and an EXR cannot say so: readers take it as linear; "
                           "--tocolorspace linear converts them");
  }

  // A working depth below the file's precision is what the host would do
  // there: the whole frame at that depth.
  const bool floatIn = colourFormat.is_floating_point();
  const bool below = (floatIn && depth != standin::Depth::F32) ||
                     (!floatIn && first.bits > 8 && depth == standin::Depth::U8);
  l.exact = !below;
  if (below && depthGiven) {
    l.notes.push_back(std::string("--depth ") + (depth == standin::Depth::U8 ? "8" : "16") +
                      " is below the input's precision: values outside 0..1 are clipped and the "
                      "frame is quantised to " +
                      standin::depthName(depth) + ", as the host does at that depth");
  }
  return l;
}

OIIO::ImageSpec outputHeader(const OutputLayout& l, const OIIO::ImageSpec& in) {
  OIIO::ImageSpec h = in;
  const A_u_long den = l.ds.den;
  h.width = standin::downsampledLength(in.width, l.ds);
  h.height = standin::downsampledLength(in.height, l.ds);
  h.x = int(floorDiv(in.x, long(den)));
  h.y = int(floorDiv(in.y, long(den)));
  h.full_x = int(floorDiv(in.full_x, long(den)));
  h.full_y = int(floorDiv(in.full_y, long(den)));
  h.full_width = standin::downsampledLength(in.full_width, l.ds);
  h.full_height = standin::downsampledLength(in.full_height, l.ds);
  if ((l.windows && l.fileType == "tiff") || l.origin) {
    h.x -= h.full_x;
    h.y -= h.full_y;
    h.full_x = h.full_y = 0;
  }
  if (!l.windows) {
    if (!l.origin) h.x = h.y = 0;
    h.full_x = h.x;
    h.full_y = h.y;
    h.full_width = h.width;
    h.full_height = h.height;
  }
  h.z = h.full_z = 0;
  h.depth = h.full_depth = 1;
  if (!l.tiles) h.tile_width = h.tile_height = h.tile_depth = 0;

  h.nchannels = int(l.channels.size());
  h.channelnames.clear();
  h.channelformats.clear();
  bool mixed = false;
  for (const OutputChannel& c : l.channels) {
    h.channelnames.push_back(c.name);
    h.channelformats.push_back(c.format);
    mixed = mixed || c.format != l.channels.front().format;
  }
  h.format = l.channels.front().format;
  if (!mixed) h.channelformats.clear();
  h.alpha_channel = l.alpha;
  h.z_channel = -1;
  for (int c = 0; c < h.nchannels; ++c)
    if (h.channelnames[std::size_t(c)] == "Z") h.z_channel = c;

  // Attributes: the input's, less what belongs to another file type or to
  // the reader, then what this writer states.
  OIIO::ParamValueList kept;
  for (const OIIO::ParamValue& p : in.extra_attribs) {
    const std::string name = p.name().string();
    const std::string owner = typeOfAttribute(name);
    if (ownAttribute(name) && name != "oiio:ColorSpace") continue;
    if (!owner.empty() && owner != l.fileType) continue;
    kept.push_back(p);
  }
  h.extra_attribs = kept;
  // A texture's writer makes MIP levels, which only the full resolution would fill.
  h.erase_attribute("textureformat");
  h.attribute("Software", "ferrowisp");
  if (in.get_string_attribute("DateTime").size() != 0) {
    h.attribute("DateTime", in.get_string_attribute("DateTime"));
  }
  h.attribute("oiio:ColorSpace", l.colourSpace);
  if (l.conversion) {
    // The profile describes the values before the conversion.
    h.erase_attribute("ICCProfile");
    h.erase_attribute("Exif:ColorSpace");
  }
  if (l.dpxBits != 0) h.attribute("oiio:BitsPerSample", l.dpxBits);
  if (l.outUnassociated) h.attribute("oiio:UnassociatedAlpha", 1);
  if (l.compression) {
    h.attribute("compression", *l.compression);
    h.erase_attribute("tiff:Compression");
  } else {
    // Kept within a file type; across types only where both know the name.
    std::string c = in.get_string_attribute("compression");
    const std::string name = c.substr(0, c.find(':'));
    const long dwaLevel = std::lround(in.get_float_attribute("openexr:dwaCompressionLevel", 0));
    if ((name == "dwaa" || name == "dwab") && c.find(':') == std::string::npos && dwaLevel > 0) {
      // The file states its level apart from the name; the writer takes it in the name.
      c += ':';
      c += std::to_string(dwaLevel);
    }
    if (!c.empty() &&
        (l.fileType == l.inputType || ((l.fileType == "openexr" || l.fileType == "tiff") &&
                                       (name == "zip" || name == "none")))) {
      h.attribute("compression", c);
    }
  }
  if (l.fileType == "jpeg") h.attribute("Compression", "jpeg:" + std::to_string(l.quality));
  if (l.fileType == "png") setFastPng(h);
  return h;
}

namespace {

// True when the output stores every pixel as the input does: the same
// channels in the same formats and places, alpha alike, full size, no
// conversion. Then only the pixels the module changed need converting.
bool keepsLayout(const OutputLayout& l, const OIIO::ImageSpec& s) {
  if (!l.exact || l.conversion || l.ds.den != 1 || l.inUnassociated != l.outUnassociated ||
      int(l.channels.size()) != s.nchannels) {
    return false;
  }
  for (int c = 0; c < s.nchannels; ++c) {
    const OutputChannel& o = l.channels[std::size_t(c)];
    if (o.source != c || o.format != s.channelformat(c)) return false;
  }
  return true;
}

// Writes over a row of the file's own bytes at `d` the pixels of `out`
// that differ from `in`, the layer's.
template <typename P>
void patchRow(const OutputLayout& l, const std::vector<std::size_t>& offsets, std::size_t pixel,
              const P* out, const P* in, A_long width, unsigned char* d) {
  // Whole runs compared first: the module changes few pixels of a row.
  constexpr A_long kRun = 64;
  for (A_long x0 = 0; x0 < width; x0 += kRun) {
    const A_long x1 = std::min(width, x0 + kRun);
    if (std::memcmp(out + x0, in + x0, std::size_t(x1 - x0) * sizeof(P)) == 0) continue;
    for (A_long x = x0; x < x1; ++x) {
      if (std::memcmp(&out[x], &in[x], sizeof(P)) == 0) continue;
      PF_PixelFloat f;
      if constexpr (std::is_same_v<P, PF_PixelFloat>) {
        f = out[x];
      } else {
        f = standin::toFloat(out[x]);
      }
      float v[4] = {f.red, f.green, f.blue, f.alpha};
      if (l.outUnassociated) unpremultiply(v);
      unsigned char* px = d + std::size_t(x) * pixel;
      for (const OutputChannel& c : l.channels) {
        if (c.layer < 0) continue;
        OIIO::convert_pixel_values(OIIO::TypeFloat, &v[c.layer], c.format,
                                   px + offsets[std::size_t(c.source)], 1);
      }
    }
  }
}

// Rows converted at a time, so the floats of each strip stay in cache.
constexpr int kStripRows = 64;

// Calls rows(y0, y1) on disjoint row ranges covering [0, height), on
// `threads` threads, the caller one of them. `rows` must not throw.
template <typename Rows>
void acrossRows(int height, int threads, const Rows& rows) {
  const int n = std::clamp(threads, 1, std::max(1, height / 16));
  std::vector<std::thread> helpers;
  const auto range = [&](int k) {
    rows(int(long(height) * k / n), int(long(height) * (k + 1) / n));
  };
  for (int k = 1; k < n; ++k) helpers.emplace_back(range, k);
  range(0);
  for (std::thread& t : helpers) t.join();
}

// The file's own bytes, with the pixels the module changed written over.
void changedPixels(const OutputLayout& l, const Plate& input, const standin::World& layer,
                   const standin::World& result, int threads, unsigned char* bytes) {
  const OIIO::ImageSpec& s = input.info.spec;
  const std::size_t pixel = s.pixel_bytes(true);
  const std::size_t line = std::size_t(s.width) * pixel;
  const std::vector<std::size_t> offsets = channelOffsets(s);
  standin::withPixelType(result.depth(), [&](auto zero) {
    using P = decltype(zero);
    const std::size_t rowBytes = std::size_t(result.width()) * sizeof(P);
    acrossRows(int(result.height()), threads, [&](int y0, int y1) {
      std::memcpy(bytes + std::size_t(y0) * line, input.pixels.data() + std::size_t(y0) * line,
                  std::size_t(y1 - y0) * line);
      for (A_long y = y0; y < y1; ++y) {
        if (std::memcmp(result.row<P>(y), layer.row<P>(y), rowBytes) == 0) continue;
        patchRow(l, offsets, pixel, result.row<P>(y), layer.row<P>(y), result.width(),
                 bytes + std::size_t(y) * line);
      }
    });
  });
}

// Rows y0 to y1 of the output in its own layout at `dst` (the header's
// native pixels): the result's pixels converted, the others from the file's
// values, channels the module does not see carried.
void convertedRows(const OutputLayout& l, const OIIO::ImageSpec& header, const Plate& input,
                   const standin::World& layer, const standin::World& result, int y0, int y1,
                   unsigned char* dst) {
  const int w = header.width, rows = y1 - y0;
  const std::size_t n = std::size_t(w) * std::size_t(rows);
  const ChannelMap map = channelMap(input.info.spec);
  const bool fromFile = l.exact;
  const int nIn = input.info.spec.nchannels;
  std::vector<float> native(n * std::size_t(nIn));
  nativeFloats(input, l.ds.den, y0, w, rows, native.data());

  // The layer's channels as float RGBA, alpha as the output stores it.
  std::vector<float> rgba(n * 4);
  const std::size_t bpp = std::size_t(standin::bytesPerPixel(result.depth()));
  standin::withPixelType(result.depth(), [&](auto zero) {
    using P = decltype(zero);
    for (int y = y0; y < y1; ++y) {
      const P* out = result.row<P>(y);
      const P* in = layer.row<P>(y);
      float* d = rgba.data() + std::size_t(y - y0) * std::size_t(w) * 4;
      for (int x = 0; x < w; ++x, d += 4) {
        const std::size_t i = std::size_t(y - y0) * std::size_t(w) + std::size_t(x);
        PF_PixelFloat f;
        if constexpr (std::is_same_v<P, PF_PixelFloat>) {
          f = out[x];
        } else {
          f = standin::toFloat(out[x]);
        }
        if (fromFile && std::memcmp(&out[x], &in[x], bpp) == 0) {
          layerChannels(native.data() + i * std::size_t(nIn), map, d);
          // Without alpha in the file the layer's says it: opaque, or a
          // frame shown as transparent.
          if (map.alpha < 0) d[3] = f.alpha;
          if (l.inUnassociated && !l.outUnassociated) premultiply(d);
          if (!l.inUnassociated && l.outUnassociated) unpremultiply(d);
          continue;
        }
        d[0] = f.red;
        d[1] = f.green;
        d[2] = f.blue;
        d[3] = f.alpha;
        if (l.outUnassociated) unpremultiply(d);
      }
    }
  });
  if (l.conversion) {
    if (!l.outUnassociated)
      for (std::size_t i = 0; i < rgba.size(); i += 4) unpremultiply(&rgba[i]);
    l.conversion->apply(rgba.data(), n);
    if (!l.outUnassociated)
      for (std::size_t i = 0; i < rgba.size(); i += 4) premultiply(&rgba[i]);
  }

  // Each channel converted to its format. A float cannot carry every value
  // of a 32-bit integer channel (object ids): with one, the channels the
  // module does not see are converted from the file's own values.
  const OIIO::stride_t pixel = OIIO::stride_t(header.pixel_bytes(true));
  const OIIO::stride_t f4 = 4 * OIIO::stride_t(sizeof(float));
  const OIIO::stride_t fIn = OIIO::stride_t(nIn) * OIIO::stride_t(sizeof(float));
  bool wide = false;
  for (const OutputChannel& c : l.channels) wide = wide || wideInteger(c.format);
  std::size_t offset = 0;
  for (const OutputChannel& c : l.channels) {
    unsigned char* d = dst + offset;
    if (c.layer >= 0) {
      OIIO::convert_image(1, w, rows, 1, rgba.data() + c.layer, OIIO::TypeFloat, f4, f4 * w,
                          OIIO::AutoStride, d, c.format, pixel, pixel * w, OIIO::AutoStride);
    } else if (wide) {
      convertChannel(input, c.source, l.ds.den, y0, w, rows, c.format, d, pixel, pixel * w);
    } else {
      OIIO::convert_image(1, w, rows, 1, native.data() + c.source, OIIO::TypeFloat, fIn, fIn * w,
                          OIIO::AutoStride, d, c.format, pixel, pixel * w, OIIO::AutoStride);
    }
    offset += c.format.size();
  }
}

}  // namespace

void outputPixels(const OutputLayout& l, const Plate& input, const standin::World& layer,
                  const standin::World& result, int threads, OutputFrame& frame) {
  frame.header = outputHeader(l, input.info.spec);
  const OIIO::ImageSpec& header = frame.header;
  const int w = header.width, h = header.height;
  if (result.width() != w || result.height() != h || layer.width() != w || layer.height() != h) {
    throw std::logic_error("cli::outputPixels: the result is not the layer's size");
  }
  frame.pixels.resize(header.image_bytes(true));
  if (keepsLayout(l, input.info.spec)) {
    changedPixels(l, input, layer, result, threads, frame.pixels.data());
    return;
  }
  const std::size_t line = header.scanline_bytes(true);
  acrossRows(h, threads, [&](int y0, int y1) {
    for (int s0 = y0; s0 < y1; s0 += kStripRows) {
      const int s1 = std::min(y1, s0 + kStripRows);
      convertedRows(l, header, input, layer, result, s0, s1,
                    frame.pixels.data() + std::size_t(s0) * line);
    }
  });
}

void writePlate(const std::string& path, const OutputLayout& l, const Plate& input,
                const standin::World& layer, const standin::World& result) {
  OutputFrame frame;
  outputPixels(l, input, layer, result, 1, frame);
  writeOutput(path, frame);
}

OIIO::ImageSpec viewHeader(const OutputLayout& l, const OIIO::ImageSpec& in, int width, int height,
                           bool alpha) {
  OIIO::ImageSpec h = outputHeader(l, in);
  h.x = h.y = h.full_x = h.full_y = 0;
  h.width = h.full_width = width;
  h.height = h.full_height = height;
  OIIO::TypeDesc colour = l.channels.front().format;
  for (const OutputChannel& c : l.channels)
    if (c.layer == 0) colour = c.format;
  alpha = alpha && l.fileType != "jpeg";
  h.nchannels = alpha ? 4 : 3;
  h.format = colour;
  h.channelformats.clear();
  h.channelnames = {"R", "G", "B"};
  if (alpha) h.channelnames.push_back("A");
  h.alpha_channel = alpha ? 3 : -1;
  h.z_channel = -1;
  if (!alpha) h.erase_attribute("oiio:UnassociatedAlpha");
  return h;
}

void viewPixels(const OutputLayout& l, const OIIO::ImageSpec& in, const Image& view,
                OutputFrame& frame) {
  bool alpha = channelMap(in).alpha >= 0;
  for (std::size_t i = 3; i < view.pixels.size() && !alpha; i += 4) alpha = view.pixels[i] != 1.0f;
  frame.header = viewHeader(l, in, view.width, view.height, alpha);
  const OIIO::ImageSpec& header = frame.header;
  const bool unassociated = header.get_int_attribute("oiio:UnassociatedAlpha") != 0;
  frame.pixels.resize(header.image_bytes(true));
  const OIIO::stride_t f4 = 4 * OIIO::stride_t(sizeof(float));
  const auto convert = [&](const float* rgba) {
    OIIO::convert_image(header.nchannels, view.width, view.height, 1, rgba, OIIO::TypeFloat, f4,
                        f4 * view.width, OIIO::AutoStride, frame.pixels.data(), header.format,
                        OIIO::AutoStride, OIIO::AutoStride, OIIO::AutoStride);
  };
  if (!l.conversion && !unassociated) {
    convert(view.pixels.data());
    return;
  }
  std::vector<float> rgba = view.pixels;
  const std::size_t n = rgba.size() / 4;
  for (std::size_t i = 0; i < rgba.size(); i += 4) unpremultiply(&rgba[i]);
  if (l.conversion) l.conversion->apply(rgba.data(), n);
  if (!unassociated)
    for (std::size_t i = 0; i < rgba.size(); i += 4) premultiply(&rgba[i]);
  convert(rgba.data());
}

void writeView(const std::string& path, const OutputLayout& l, const OIIO::ImageSpec& in,
               const Image& view) {
  OutputFrame frame;
  viewPixels(l, in, view, frame);
  writeOutput(path, frame);
}

void writeImage(const std::string& path, const Image& image, const ImageInfo& source) {
  ImageInfo like = source;
  if (like.spec.nchannels <= 0) {
    const OIIO::TypeDesc t = like.isFloat ? (like.bits == 32 ? OIIO::TypeFloat : OIIO::TypeHalf)
                                          : (like.bits <= 8 ? OIIO::TypeUInt8 : OIIO::TypeUInt16);
    like.spec = OIIO::ImageSpec(image.width, image.height, like.hasAlpha ? 4 : 3, t);
    like.spec.attribute("oiio:ColorSpace", "sRGB");
    like.width = image.width;
    like.height = image.height;
    like.channels = like.spec.nchannels;
  }
  const OutputLayout layout =
      outputLayout(like, path, {}, false, standin::Depth::F32, false, {1, 1});
  writeView(path, layout, like.spec, image);
}

std::vector<std::string> attributesLost(const OIIO::ImageSpec& input, const std::string& outputType,
                                        const OIIO::ImageSpec& out) {
  std::vector<std::string> lost;
  for (const OIIO::ParamValue& p : input.extra_attribs) {
    const std::string name = p.name().string();
    const std::string owner = typeOfAttribute(name);
    // Another file type's own attributes are left out on purpose.
    if (ownAttribute(name) || (!owner.empty() && owner != outputType)) continue;
    // Defaults every type means by stating none.
    if (name == "PixelAspectRatio" && input.get_float_attribute(name) == 1.0f) continue;
    if (name == "screenWindowWidth" && input.get_float_attribute(name) == 1.0f) continue;
    if (name == "screenWindowCenter" &&
        p.type() == OIIO::TypeDesc(OIIO::TypeDesc::FLOAT, OIIO::TypeDesc::VEC2) &&
        static_cast<const float*>(p.data())[0] == 0.0f &&
        static_cast<const float*>(p.data())[1] == 0.0f) {
      continue;
    }
    if (!out.find_attribute(name)) lost.push_back(name);
  }
  return lost;
}

}  // namespace cli

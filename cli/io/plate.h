// A plate's way through a render and out again: which of its channels the
// module sees, the layer built from them, and the one output layout every
// frame of a run is written in, with the channels, header and pixels the
// module did not touch carried over as the file held them.
//
// The layer is the plate's data window, every pixel of it; its pixel (0, 0)
// is the data window's top-left corner, which lies at `layerOrigin` in the
// display window (the frame as a compositor sees it, top-left 0,0, x right,
// y down). Points given in display-window pixels are moved by -layerOrigin
// before the module sees them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/io/channels.h"
#include "cli/io/image_io.h"
#include "host/effect_api.h"
#include "standin/world.h"

namespace cli {

// Where the data window's top-left corner lies in the display window.
struct Offset {
  int x = 0;
  int y = 0;
};
Offset layerOrigin(const OIIO::ImageSpec& spec);

// The layer at `depth` and downsample factor (point sampled, as the
// stand-in's frame sources are), alpha associated, opaque without alpha,
// made in `world`, whose allocation is reused when it is large enough.
void layerWorld(const Plate& plate, const ChannelMap& map, standin::Depth depth,
                PF_RationalScale ds, standin::World& world);

// The display window as float RGBA, alpha associated, read the way a
// render reads its plates (layerWorld at float); outside the data window
// transparent black. Throws an input Failure.
Image readImage(const std::string& path, ImageInfo* info = nullptr);

// The file's pixel aspect ratio as a ratio of whole numbers (1/1 when it
// states none or nonsense).
PF_RationalScale pixelAspectOf(const OIIO::ImageSpec& spec);

// What the command line asks of the output files.
struct OutputRequest {
  std::optional<std::string> compression;  // NAME or NAME:LEVEL, EXR and TIFF
  std::optional<std::string> quality;      // JPEG, 1 to 100
  std::optional<std::string> datatype;     // half, float, uint8, uint16
  std::optional<std::string> inputSpace;   // what the input is, over its tag
  std::optional<std::string> outputSpace;  // converted to on the way out
  std::optional<std::string> colorConfig;  // OpenColorIO file; default $OCIO, else built in
};

struct OutputChannel {
  std::string name;
  OIIO::TypeDesc format;
  int source = -1;  // the input's channel; -1: a blue or alpha the input lacks
  int layer = -1;   // the result's 0 red, 1 green, 2 blue, 3 alpha; -1: carried unchanged
};

class ColourConversion;

// How every frame of a run is written, decided once from the first frame
// and the controls. Throws a usage Failure for a request the output cannot
// take or an unknown colour space.
struct OutputLayout {
  std::string fileType;  // OpenImageIO's name
  std::string inputType;
  std::vector<OutputChannel> channels;
  int alpha = -1;               // the output's alpha channel
  bool inUnassociated = false;  // alpha as the input stores it
  bool outUnassociated = false;
  bool exact = true;  // untouched pixels from the file's values, not the working depth's
  int dpxBits = 0;
  bool tiles = false;
  bool windows = false;  // the data window's origin and the display window
  bool origin = false;   // the data window's origin only (PNG)
  PF_RationalScale ds{1, 1};
  std::string colourSpace;                             // of the values written
  std::shared_ptr<const ColourConversion> conversion;  // null: none
  std::optional<std::string> compression;
  int quality = 95;
  std::vector<std::string> lost;   // what the output cannot hold, for one note
  std::vector<std::string> notes;  // other things the user should know, once
};

OutputLayout outputLayout(const ImageInfo& first, const std::string& outPath,
                          const OutputRequest& request, bool alphaNeeded, standin::Depth depth,
                          bool depthGiven, PF_RationalScale ds);

// The header of one frame's output: the layout, and that frame's own attributes.
OIIO::ImageSpec outputHeader(const OutputLayout& layout, const OIIO::ImageSpec& input);

// One frame's output as `layout` writes it, made on `threads` threads:
// `result` is what the module made of `layer`, both at the working depth;
// where they are the same pixel the file's own values are kept. `frame`'s
// buffer is reused when it is large enough; the frame needs neither the
// plate nor the layer nor the result once made.
void outputPixels(const OutputLayout& layout, const Plate& input, const standin::World& layer,
                  const standin::World& result, int threads, OutputFrame& frame);
// The same written at once. Throws an output Failure.
void writePlate(const std::string& path, const OutputLayout& layout, const Plate& input,
                const standin::World& layer, const standin::World& result);

// The header of a view of the result (difference, side by side) written as `layout`
// writes plates, for `input`'s frame: the same file type, colour format,
// compression, quality and colour space, the frame's attributes; the
// view's own size from 0,0, red, green and blue, and alpha when `alpha`
// and the type holds it.
OIIO::ImageSpec viewHeader(const OutputLayout& layout, const OIIO::ImageSpec& input, int width,
                           int height, bool alpha);
// A view, float RGBA with associated alpha, as writeView writes it.
void viewPixels(const OutputLayout& layout, const OIIO::ImageSpec& input, const Image& view,
                OutputFrame& frame);
// Writes a view, float RGBA with associated alpha, converted as the
// layout converts plates; alpha goes out when the input had it or the view
// is not opaque. Throws an output Failure and leaves nothing behind.
void writeView(const std::string& path, const OutputLayout& layout, const OIIO::ImageSpec& input,
               const Image& view);
// A picture of no run (the demo's): the layout a render without output
// options would have for an input like `source` (its header, or when it
// has none its depth, values taken as sRGB).
void writeImage(const std::string& path, const Image& image, const ImageInfo& source);

// The attributes of `input` that `written`, an output's header as read
// back, does not hold, leaving out the reader's own and those of another
// file type than the output's (`outputType`, OpenImageIO's name).
std::vector<std::string> attributesLost(const OIIO::ImageSpec& input, const std::string& outputType,
                                        const OIIO::ImageSpec& written);

}  // namespace cli

// Which of a file's channels are the layer's colour and alpha, by their
// names as compositing pipelines give them.
#pragma once

#include <OpenImageIO/imageio.h>

namespace cli {

// Which of a file's channels are the layer's red, green, blue and alpha.
struct ChannelMap {
  int red = 0;  // a grey plate names its one channel three times
  int green = 0;
  int blue = 0;    // -1: none, zero (a plate of red and green only)
  int alpha = -1;  // none
  bool grey() const { return red == green && green == blue; }
};
// R, G, B and A by name (any case); else those of the first layer that has
// them (beauty.R, ...); else Y; else two channels as R and G; else the
// first three channels. Alpha is the channel named A or alpha, else the one
// the file declares, else the fourth of four or more channels.
ChannelMap channelMap(const OIIO::ImageSpec& spec);

}  // namespace cli

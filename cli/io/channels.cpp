/*
 * Picks the indices of the channels to load as colour and alpha, trying ever looser matches and
 * returning at the first that fits. Alpha is looked up before colour because the two-channel case
 * depends on it.
 */
#include "cli/io/channels.h"

#include <string>

#include "cli/shared/text.h"

namespace cli {
namespace {

// Returns the first match or -1. The file's name is upper-cased but the argument is not, so
// callers must pass capitals.
int channelNamed(const OIIO::ImageSpec& s, const char* name) {
  for (int c = 0; c < s.nchannels; ++c)
    if (upperCase(s.channel_name(c)) == name) return c;
  return -1;
}

}  // namespace

ChannelMap channelMap(const OIIO::ImageSpec& s) {
  ChannelMap m;
  const int r = channelNamed(s, "R"), g = channelNamed(s, "G"), b = channelNamed(s, "B");
  m.alpha = channelNamed(s, "A");
  if (m.alpha < 0) m.alpha = channelNamed(s, "ALPHA");
  // A declared index outside the channel list counts as no alpha.
  if (m.alpha < 0 && s.alpha_channel >= 0 && s.alpha_channel < s.nchannels)
    m.alpha = s.alpha_channel;
  if (r >= 0 && g >= 0 && b >= 0) {
    m.red = r;
    m.green = g;
    m.blue = b;
    return m;
  }
  // A plate of layers only (beauty.R, ...): the first layer with colour.
  for (int c = 0; c < s.nchannels; ++c) {
    const std::string name = s.channel_name(c);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) continue;
    // The dot stays in the prefix, so beauty.R gives "BEAUTY." and the lookups ask for BEAUTY.R,
    // BEAUTY.G and BEAUTY.B.
    const std::string layer = upperCase(name.substr(0, dot + 1));
    const int lr = channelNamed(s, (layer + "R").c_str()),
              lg = channelNamed(s, (layer + "G").c_str()),
              lb = channelNamed(s, (layer + "B").c_str());
    if (lr >= 0 && lg >= 0 && lb >= 0) {
      m.red = lr;
      m.green = lg;
      m.blue = lb;
      m.alpha = channelNamed(s, (layer + "A").c_str());
      return m;
    }
  }
  const int y = channelNamed(s, "Y");
  // Two channels that are not luminance and alpha: red and green, as the
  // first three are red, green and blue.
  const int second = s.nchannels == 2 ? 1 : -1;
  if (y < 0 && s.nchannels == 2 && m.alpha != second) {
    m.red = r >= 0 && g >= 0 ? r : 0;
    m.green = r >= 0 && g >= 0 ? g : 1;
    m.blue = -1;
    return m;
  }
  // Two channels get here when one is Y or the second is alpha; one index then fills all three
  // colours, which is what grey() tests.
  if (y >= 0 || s.nchannels <= 2) {
    m.red = m.green = m.blue = y >= 0 ? y : 0;
    return m;
  }
  m.red = 0;
  m.green = 1;
  m.blue = 2;
  if (m.alpha < 0 && s.nchannels >= 4) m.alpha = 3;
  return m;
}

}  // namespace cli

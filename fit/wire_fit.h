// Finding a thin straight wire in a picture from two rough clicks on it.
//
// Coordinates are the layer's pixels at full resolution, pixel (i, j) at the
// point (i, j), as the effect's Point A and Point B take them. Nothing here
// knows the host or the effect module; the caller lends the pixels.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

namespace fit {

struct Point {
  double x = 0;
  double y = 0;
};

// Borrowed pixels of one of three channel types, interleaved: `pixelBytes`
// from one pixel to the next, `rowBytes` from one row to the next. Red,
// green and blue are analysed (a grey picture names one channel three
// times); `white` is a channel's full value.
enum class Sample { U8, U16, F32 };
struct Picture {
  const void* pixels = nullptr;
  int width = 0;
  int height = 0;
  Sample sample = Sample::F32;
  int pixelBytes = 16;
  std::size_t rowBytes = 0;
  int red = 0, green = 1, blue = 2;  // channel indices
  double white = 1.0;

  // Float pixels of `channels` channels, red, green and blue first.
  static Picture floats(const float* pixels, int width, int height, int channels) {
    return {pixels,
            width,
            height,
            Sample::F32,
            int(channels * sizeof(float)),
            std::size_t(width) * std::size_t(channels) * sizeof(float),
            0,
            channels >= 3 ? 1 : 0,
            channels >= 3 ? 2 : 0,
            1.0};
  }
};

enum class Polarity { Dark, Light };

// What the fit measures a wire's contrast by: a weighted sum of red, green
// and blue. Luma by default; a wire as bright as its background but of
// another hue stands out by the difference of the two colours instead. A
// sum keeps the anti-aliased profile's shape, which the width is fitted to.
struct Channel {
  double red = 0.2126, green = 0.7152, blue = 0.0722;
  bool isLuma() const { return red == 0.2126 && green == 0.7152 && blue == 0.0722; }
};

struct FitSettings {
  // How far the wire may lie from each rough click, across the line, pixels.
  double searchAcross = 5.0;
  // How far beyond each click the wire's end is looked for: pixels, plus a
  // share of the clicks' distance.
  double searchBeyond = 24.0;
  double searchBeyondShare = 0.05;
  // Widest wire looked for, pixels.
  double widestWire = 12.0;
  // Only a wire of this polarity (over most of its length, as
  // WireFit::polarity), when set: a wire over a changing background may be
  // darker than it in one frame and lighter in the next.
  std::optional<Polarity> polarity;
  // Only by this channel, when set: a wire followed from frame to frame is
  // measured as it was first found.
  std::optional<Channel> channel;
  // When false, only the line is wanted (a short piece of a curve, whose
  // ends are found apart): it is found from fewer stations, the rounds that
  // settle the ends are skipped and they lie where its stations last see
  // the wire, to a station's spacing.
  bool measureEnds = true;
  // When true (and the ends are measured), a wire still seen where its
  // ends were looked for is followed on until it ends or leaves the
  // picture, however far inside its ends the clicks lie.
  bool runOn = true;
};

struct WireFit {
  bool found = false;
  // The ends on the centre line, A nearest the first click. An end at the
  // frame's edge is where the line leaves the picture.
  Point a;
  Point b;
  bool aAtEdge = false;
  bool bAtEdge = false;
  // Darker or lighter than the background over most of the wire, where it
  // stands out. A wire of one colour over a background brighter in places
  // and darker in others is the other polarity there and still one wire.
  // Along `channel`: Dark is below the background, Light above.
  Polarity polarity = Polarity::Dark;
  Channel channel;        // luma, or the wire's colour against its background
  double width = 0;       // full width across, pixels: the wire's sharp core
  double softness = 0;    // px, the spread of a blur beyond that core; 0 for a sharp wire
  double contrast = 0;    // size of the step along `channel` from the background to the core, > 0
  double confidence = 0;  // 0 (nothing like a wire) to 1
  // The wire's own value along `channel`, white 1; NaN when no station
  // showed it whole.
  double level = std::numeric_limits<double>::quiet_NaN();
};

// Looks for the wire within settings.searchAcross of both clicks, and for its
// ends beyond them, by luma and, where that leaves the wire unclear, by
// colour. `found` is false (and the rest meaningless) when nothing there
// stands out as a line.
WireFit fitWire(const Picture& picture, Point roughA, Point roughB,
                const FitSettings& settings = {});

// The wire measured across at given stations, as a fit `like` of it
// measures it (its channel, polarity, wire level, width and softness): at
// each point `at[i]`, along the unit `across[i]`, where the wire's centre
// lies and how far it stands out there. For a wire already found whose line
// bends: each station's own normal, no search.
struct Crossing {
  bool valid = false;   // the core and a flank inside the picture
  double offset = 0;    // px along `across` from `at`: the centroid of the contrast
  double contrast = 0;  // the inner core's mean step from the background; below 0 off the wire
};
std::vector<Crossing> crossings(const Picture& picture, const WireFit& like,
                                const std::vector<Point>& at, const std::vector<Point>& across);

// The wire's width, softness and contrast from its mean profile across the
// stations (as `crossings` takes them, each `at` on the centre line) where
// it stands out at half its level or more, the fit `like` of it giving the
// channel, polarity and the width to look within.
struct Profile {
  bool found = false;
  double width = 0, softness = 0, contrast = 0;  // as WireFit's
};
Profile profileAcross(const Picture& picture, const WireFit& like, const std::vector<Point>& at,
                      const std::vector<Point>& across, double widest);

// How the effect's controls follow from a fit.
struct ControlChoice {
  // Thickness = (width / 2 + thicknessMargin + softReach x softness) / slope, pixels
  double thicknessMargin = 1.25;
  double slope = 1.0;        // 0 to 1
  double mirrorBlend = 0.5;  // 0 to 1
  double endMargin = 3.0;    // the points stand this far beyond each end, pixels
  double softReach =
      2.0;  // a soft wire's tail is 2 % of its contrast that far out, px per softness
};

struct BandControls {
  Point pointA;
  Point pointB;
  double thickness = 0;  // 0 to 100, the band's half-width
  double slope = 0;
  double mirrorBlend = 0;
};

// The controls that cover the fitted wire: the points on its centre line and
// past its ends, the band wide enough that its displaced samples land clear
// of the wire on both sides.
BandControls controlsFor(const WireFit& fit, const ControlChoice& choice = {});

}  // namespace fit

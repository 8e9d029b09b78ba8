/*
 * Turns a wire's rough points, given in layer pixels, into straight fitted segments and the band
 * controls that rebuild them. The fitting itself runs in picture pixels: points are divided by
 * `scale` on the way in, and the last loop of fitWireChain multiplies the results back. One smooth
 * curve through the whole wire is tried first; without one, each segment is fitted alone and
 * neighbouring ends are moved to their joint. Controls are chosen only after that, because they
 * depend on the final ends. The pictureOf overloads describe existing pixels to the fitter.
 */
#include "cli/wires/wire_fitting.h"

#include <cmath>

#include "fit/curve_fit.h"
#include "fit/probe.h"

namespace cli {
namespace {

fit::Point toFit(LayerPoint p, double scale) { return {p.x / scale, p.y / scale}; }
fit::Point toLayer(fit::Point p, double scale) { return {p.x * scale, p.y * scale}; }

// Where two fitted centre lines cross, when they are not near parallel.
bool crossing(const fit::WireFit& f, const fit::WireFit& g, fit::Point& at) {
  const double ux = f.b.x - f.a.x, uy = f.b.y - f.a.y;
  const double vx = g.b.x - g.a.x, vy = g.b.y - g.a.y;
  const double det = ux * vy - uy * vx;
  const double norms = std::hypot(ux, uy) * std::hypot(vx, vy);
  // `det` is the product of both lengths and the sine of the angle between the lines, so comparing
  // it with `norms` makes the test independent of length. Nearer to parallel, a tiny error in
  // either direction would throw the crossing far along the wire.
  if (std::abs(det) < 0.03 * norms) return false;  // under about 2 degrees
  // `t` is not held to 0..1: the crossing may lie beyond either fitted end, as it does when a fit
  // stops short of the corner.
  const double t = ((g.a.x - f.a.x) * vy - (g.a.y - f.a.y) * vx) / det;
  at = {f.a.x + t * ux, f.a.y + t * uy};
  return true;
}

}  // namespace

fit::Point footOn(const fit::WireFit& f, fit::Point q) {
  const double ux = f.b.x - f.a.x, uy = f.b.y - f.a.y;
  // Unclamped too, so the foot can lie past an end: for a (0,0), b (10,0) and q (12,3), t is 1.2
  // and the foot (12,0). The ends of `f` must differ, as the squared length is the divisor.
  const double t = ((q.x - f.a.x) * ux + (q.y - f.a.y) * uy) / (ux * ux + uy * uy);
  return {f.a.x + t * ux, f.a.y + t * uy};
}

Joint jointOf(const fit::WireFit& first, const fit::WireFit& second, fit::Point rough) {
  fit::Point at;
  if (crossing(first, second, at)) return {at, at};
  return {footOn(first, rough), footOn(second, rough)};
}

fit::Picture pictureOf(const Image& image) {
  return fit::Picture::floats(image.pixels.data(), image.width, image.height, 4);
}

fit::Picture pictureOf(const standin::World& world) {
  fit::Picture p;
  // Only the address is stored, so the world must outlive the picture.
  p.pixels = world.data();
  p.width = world.width();
  p.height = world.height();
  p.rowBytes = std::size_t(world.rowbytes());
  p.pixelBytes = standin::bytesPerPixel(world.depth());
  p.red = 1;  // alpha, red, green, blue
  p.green = 2;
  p.blue = 3;
  switch (world.depth()) {
    case standin::Depth::U8:
      p.sample = fit::Sample::U8;
      p.white = 255.0;
      break;
    case standin::Depth::U16:
      p.sample = fit::Sample::U16;
      // Full white at the host's 16-bit depth is 32768, not 65535.
      p.white = 32768.0;
      break;
    case standin::Depth::F32:
      p.sample = fit::Sample::F32;
      p.white = 1.0;
      break;
  }
  return p;
}

std::vector<Segment> segmentsOf(const std::vector<LayerPoint>& wire) {
  std::vector<Segment> out;
  std::size_t from = 0;
  for (std::size_t i = 1; i < wire.size(); ++i) {
    // Compared with the last point kept, so a run of repeats collapses: A, A, B, B, C gives A-B
    // and B-C. An empty wire or a single point gives no segments.
    if (wire[i].x == wire[from].x && wire[i].y == wire[from].y) continue;
    out.push_back({wire[from], wire[i]});
    from = i;
  }
  return out;
}

namespace {

// The segments of a curve found through the wire's points, none when there
// is no smooth curve there.
std::vector<SegmentFit> curveSegments(const fit::Picture& picture,
                                      const std::vector<LayerPoint>& wire, double scale,
                                      std::optional<fit::Polarity> polarity) {
  std::vector<fit::Point> clicks;
  // Going through segmentsOf drops repeated points, so a double click doesn't count towards the
  // three points a bend needs.
  for (const Segment& s : segmentsOf(wire)) {
    if (clicks.empty()) clicks.push_back(toFit(s.a, scale));
    clicks.push_back(toFit(s.b, scale));
  }
  if (clicks.size() < 3) return {};
  fit::FitSettings settings;
  settings.polarity = polarity;
  const fit::CurveFit curve = fit::fitCurve(picture, clicks, settings);
  if (!curve.found) return {};
  std::vector<SegmentFit> out;
  for (std::size_t i = 0; i + 1 < curve.polyline.size(); ++i) {
    SegmentFit sf;
    sf.onCurve = true;
    // Each piece starts as a copy of the whole curve's fit and then gets its own ends.
    sf.fit = curve.wire;
    sf.fit.a = curve.polyline[i];
    sf.fit.b = curve.polyline[i + 1];
    // Only the outer ends of the curve can be at the picture's edge: with four polyline points,
    // piece 0 may keep the first flag and piece 2 the second.
    sf.fit.aAtEdge = i == 0 && curve.wire.aAtEdge;
    sf.fit.bAtEdge = i + 2 == curve.polyline.size() && curve.wire.bAtEdge;
    const fit::Point a = toLayer(sf.fit.a, scale), b = toLayer(sf.fit.b, scale);
    // `rough` goes back to layer pixels at once, while `fit` stays in picture pixels until
    // fitWireChain converts it.
    sf.rough = {{a.x, a.y}, {b.x, b.y}};
    out.push_back(sf);
  }
  return out;
}

}  // namespace

std::vector<SegmentFit> fitWireChain(const fit::Picture& picture,
                                     const std::vector<LayerPoint>& wire, double scale,
                                     const fit::GivenControls& given,
                                     const std::vector<std::optional<fit::Polarity>>& polarity) {
  std::vector<SegmentFit> out =
      curveSegments(picture, wire, scale, polarity.empty() ? std::nullopt : polarity.front());
  const bool curve = !out.empty();
  for (const Segment& s : curve ? std::vector<Segment>{} : segmentsOf(wire)) {
    SegmentFit sf;
    sf.rough = s;
    fit::FitSettings settings;
    // out.size() is the index of the segment about to be added; segments beyond the end of
    // `polarity` are searched without a constraint.
    if (out.size() < polarity.size()) settings.polarity = polarity[out.size()];
    sf.fit = fit::fitWire(picture, toFit(s.a, scale), toFit(s.b, scale), settings);
    out.push_back(sf);
  }
  // A joint is where the two fitted lines cross (or the rough joint's foot
  // on each); both bands reach past it by their own half-width and more.
  // A curve's segments already meet on it.
  for (std::size_t i = 0; !curve && i + 1 < out.size(); ++i) {
    fit::WireFit& f = out[i].fit;
    fit::WireFit& g = out[i + 1].fit;
    if (!f.found || !g.found) continue;
    const Joint joint = jointOf(f, g, toFit(out[i].rough.b, scale));
    f.b = joint.onFirst;
    g.a = joint.onSecond;
    f.bAtEdge = g.aAtEdge = false;
  }
  // Thickness, Slope and Mirror Blend by the background beside each
  // segment, or the whole curve, among the settings that keep what was given.
  fit::GivenControls inPicture = given;
  // A given Thickness of 12 at scale 2 is 6 here, and becomes 12 again in the last loop.
  if (given.thickness) inPicture.thickness = *given.thickness / scale;
  std::vector<fit::ControlChoice> chosen(out.size(), fit::chooseControls(picture, {}, inPicture));
  if (curve) {
    std::vector<fit::WireFit> pieces;
    for (const SegmentFit& sf : out) pieces.push_back(sf.fit);
    // One choice for all pieces keeps the band from changing along the curve.
    std::fill(chosen.begin(), chosen.end(), fit::chooseControls(picture, pieces, inPicture));
  }
  for (std::size_t i = 0; !curve && i < out.size(); ++i) {
    if (out[i].fit.found) chosen[i] = fit::chooseControls(picture, {out[i].fit}, inPicture);
  }
  const auto turnAt = [&](std::size_t i) {  // between segments i and i + 1, both found
    const fit::WireFit &f = out[i].fit, &g = out[i + 1].fit;
    // Segment i may already be in layer pixels when segment i + 1 asks for this turn. Each
    // difference stays within one segment, so that changes its length but not its direction.
    return fit::turnBetween(f.b.x - f.a.x, f.b.y - f.a.y, g.b.x - g.a.x, g.b.y - g.a.y);
  };
  for (std::size_t i = 0; i < out.size(); ++i) {
    SegmentFit& sf = out[i];
    const fit::ControlChoice& choice = chosen[i];
    if (!sf.fit.found) {
      sf.controls.pointA = {sf.rough.a.x / scale, sf.rough.a.y / scale};
      sf.controls.pointB = {sf.rough.b.x / scale, sf.rough.b.y / scale};
    } else {
      fit::BandControls atEnds = fit::controlsFor(sf.fit, choice);
      if (inPicture.thickness) atEnds.thickness = *inPicture.thickness;
      const double half = atEnds.thickness * atEnds.slope;
      const auto pastJoint = [&](std::size_t joint) {
        fit::ControlChoice c = choice;
        c.endMargin = fit::jointReach(half, turnAt(joint));  // in the picture's pixels
        return fit::controlsFor(sf.fit, c);
      };
      sf.controls = atEnds;
      // Only an end that meets a found neighbour takes the joint's margin; a free end keeps the
      // one from `atEnds`. The middle of three found segments takes Point A from joint 0 and Point
      // B from joint 1.
      if (i > 0 && out[i - 1].fit.found) sf.controls.pointA = pastJoint(i - 1).pointA;
      if (i + 1 < out.size() && out[i + 1].fit.found) sf.controls.pointB = pastJoint(i).pointB;
    }
    sf.fit.a = toLayer(sf.fit.a, scale);
    sf.fit.b = toLayer(sf.fit.b, scale);
    sf.fit.width *= scale;
    sf.controls.pointA = toLayer(sf.controls.pointA, scale);
    sf.controls.pointB = toLayer(sf.controls.pointB, scale);
    // Slope and Mirror Blend are not scaled. Thickness stops at 100: 30 at scale 4 would be 120.
    sf.controls.thickness = std::min(100.0, sf.controls.thickness * scale);
  }
  return out;
}

}  // namespace cli

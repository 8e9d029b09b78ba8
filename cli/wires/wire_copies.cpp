#include "cli/wires/wire_copies.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "cli/shared/errors.h"
#include "cli/wires/wire_fitting.h"
#include "host/fixed.h"
#include "params/param_ids.h"
#include "params/removal_styles.h"

namespace cli {
namespace {

// Pixels of a band's region below which it is rendered on one thread: waking
// the pool for so few rows costs more than they do.
constexpr double kSmallRegion = 65536;

// The layer frame a copy reads while `output`, the running result, is
// rendered over: held by the source without owning it, for as long as this
// lives; then the frames as they were.
class RunningInput {
 public:
  RunningInput(SequenceSource& source, const SequenceSource::Frames& held)
      : source_(source), held_(held) {}
  ~RunningInput() { source_.hold(held_); }
  RunningInput(const RunningInput&) = delete;
  RunningInput& operator=(const RunningInput&) = delete;

  void serve(long layerFrame, const standin::World& output) {
    SequenceSource::Frames input = held_;
    input[layerFrame] = std::shared_ptr<const standin::World>(std::shared_ptr<void>(), &output);
    source_.hold(std::move(input));
  }

 private:
  SequenceSource& source_;
  const SequenceSource::Frames& held_;
};

// The controls a copy's band follows, as the module receives them at
// `settings`: points in downsampled layer pixels, Thickness and Slope as set.
struct BandParams {
  double ax, ay, bx, by, thickness, slope;
  RemovalStyle style;
};

BandParams bandParamsOf(const standin::Host& host, const standin::RenderSettings& s) {
  const auto at = [&](ParamId id) { return host.paramAt(idValue(id), s.time, s); };
  const PF_ParamDef a = at(ParamId::PointA), b = at(ParamId::PointB);
  return {fixedToDouble(a.u.td.x_value),
          fixedToDouble(a.u.td.y_value),
          fixedToDouble(b.u.td.x_value),
          fixedToDouble(b.u.td.y_value),
          fixedToDouble(at(ParamId::Thickness).u.fd.value),
          fixedToDouble(at(ParamId::Slope).u.fd.value),
          static_cast<RemovalStyle>(at(ParamId::RemovalStyle).u.pd.value)};
}

bool displaces(RemovalStyle style) {
  return style == RemovalStyle::Displace || style == RemovalStyle::DisplaceHorizontal;
}

// A copy's band as the module lays it out, in its working units (full
// resolution, square pixels): which pixels it rebuilds fully and which lie
// in its end tapers, where it mixes back to what lies under it.
struct Band {
  double ax = 0, ay = 0, dirX = 0, dirY = 0, length = 0, thickness = 0, slope = 1;
  double scaleX = 1, scaleY = 1, endScale = 1;
  RemovalStyle style = RemovalStyle::Displace;

  // Whether the two samples the displacing styles take for the pixel lie
  // clear of `other`'s wire: outside the part of its band its own samples
  // do not reach (its half-width times Slope), less a pixel for the taps
  // and the rounding.
  bool samplesClearOf(const Band& other, A_long x, A_long y) const {
    const double px = double(x) * scaleX, py = double(y) * scaleY;
    const double across = dirY * (px - ax) - dirX * (py - ay);
    const double side = across < 0 ? -1 : 1;
    const double push = (side * thickness - across) * slope;
    const double core = other.thickness * other.slope - std::max(scaleX, scaleY);
    for (const double p : {push, -2 * across - push}) {
      const double sx = px + dirY * p;
      const double sy = style == RemovalStyle::DisplaceHorizontal ? py : py - dirX * p;
      const double dx = sx - other.ax, dy = sy - other.ay;
      const double a = other.dirY * dx - other.dirX * dy, along = other.dirX * dx + other.dirY * dy;
      if (std::abs(a) < core && along > -core && along < other.length + core) return false;
    }
    return true;
  }

  enum class Part : std::uint8_t { Outside, Taper, Full };
  // At a pixel of the downsampled layer.
  Part at(A_long x, A_long y) const {
    const double dx = double(x) * scaleX - ax, dy = double(y) * scaleY - ay;
    const double across = dirY * dx - dirX * dy, along = dirX * dx + dirY * dy;
    if (!(std::abs(across) < thickness) || !(along > 0) || !(along < length)) return Part::Outside;
    const double endPos = along * endScale;
    return endPos < 1 || endPos > length * endScale - 1 ? Part::Taper : Part::Full;
  }
  // The downsampled layer pixels around the band, one more on every side.
  PF_LRect box() const {
    double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
    for (const double along : {0.0, length}) {
      for (const double across : {-thickness, thickness}) {
        const double x = (ax + dirX * along + dirY * across) / scaleX;
        const double y = (ay + dirY * along - dirX * across) / scaleY;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
    constexpr double kFar = 1e9;  // beyond any layer
    const auto whole = [&](double v) { return A_long(std::clamp(v, -kFar, kFar)); };
    return {whole(std::floor(left) - 1), whole(std::floor(top) - 1), whole(std::ceil(right) + 2),
            whole(std::ceil(bottom) + 2)};
  }
};

Band bandOf(const standin::Host& host, const standin::RenderSettings& s) {
  const BandParams p = bandParamsOf(host, s);
  const double invAspect = double(s.pixelAspect.den) / double(s.pixelAspect.num);
  Band band;
  band.scaleX = double(s.downsampleX.den) / (double(s.downsampleX.num) * invAspect);
  band.scaleY = double(s.downsampleY.den) / double(s.downsampleY.num);
  band.ax = p.ax * band.scaleX;
  band.ay = p.ay * band.scaleY;
  const double bx = p.bx * band.scaleX;
  const double by = p.by * band.scaleY;
  band.length = std::hypot(bx - band.ax, by - band.ay);
  if (!(band.length >= 0.001)) {
    band.length = 0;  // the module renders nothing
    return band;
  }
  band.dirX = (bx - band.ax) / band.length;
  band.dirY = (by - band.ay) / band.length;
  band.thickness = std::max(p.thickness, 0.00001);
  band.slope = std::max(std::abs(p.slope), 0.00001);
  band.endScale = 1.0 / (((band.scaleY + band.scaleX) * 1.414) * 0.5);
  band.style = p.style;
  return band;
}

// Where a later segment's copy meets the earlier one's of the same wire,
// every pixel should be one copy's rebuild. A pixel the earlier copy rebuilt
// fully keeps that value in `after` (the later copy's output, placed by its
// origin; `before`, the running result it was rendered on) where the later
// copy's value would be a rebuild of it: in the later's end tapers, which mix
// the earlier rebuild with its own (at 8 and 16 bits by one more truncating
// mix); under Fade and Frame Offset, which build on what lies under them,
// anywhere in its band; under the displacing styles, in its band wherever
// the earlier copy's samples lie clear of the later segment's wire (at a
// bend of a few degrees, all of the overlap; at a sharp corner the later
// copy, whose samples fall where the earlier one removed its wire, wins).
void keepEarlierRebuild(const Band& earlier, const Band& later, const standin::World& before,
                        standin::World& after) {
  if (earlier.length == 0 || later.length == 0) return;
  const PF_EffectWorld& f = after.pf();
  const PF_EffectWorld& b = before.pf();
  // Only where both bands and both worlds lie.
  const PF_LRect e = earlier.box(), l = later.box();
  const A_long x0 = std::max({f.origin_x, b.origin_x, e.left, l.left});
  const A_long x1 = std::min({f.origin_x + f.width, b.origin_x + b.width, e.right, l.right});
  const A_long y0 = std::max({f.origin_y, b.origin_y, e.top, l.top});
  const A_long y1 = std::min({f.origin_y + f.height, b.origin_y + b.height, e.bottom, l.bottom});
  standin::withPixelType(after.depth(), [&](auto zero) {
    using P = decltype(zero);
    for (A_long y = y0; y < y1; ++y) {
      P* out = after.row<P>(y - f.origin_y);
      const P* was = before.row<P>(y - b.origin_y);
      for (A_long x = x0; x < x1; ++x) {
        const Band::Part part = later.at(x, y);
        if (part == Band::Part::Outside || earlier.at(x, y) != Band::Part::Full) continue;
        if (part == Band::Part::Taper || !displaces(later.style) ||
            earlier.samplesClearOf(later, x, y)) {
          out[x - f.origin_x] = was[x - b.origin_x];
        }
      }
    }
  });
}

}  // namespace

PF_LRect bandRegion(const standin::Host& host, const standin::RenderSettings& s) {
  const A_long width = standin::downsampledLength(host.layerWidth(), s.downsampleX);
  const A_long height = standin::downsampledLength(host.layerHeight(), s.downsampleY);
  const PF_LRect layer{0, 0, width, height};
  const BandParams p = bandParamsOf(host, s);
  const double ax = p.ax, ay = p.ay, bx = p.bx, by = p.by;
  const double slope = std::abs(p.slope);
  // Working units (full-resolution square pixels) to buffer pixels, as the module scales.
  const double invAspect = double(s.pixelAspect.den) / double(s.pixelAspect.num);
  const double downX = double(s.downsampleX.num) * invAspect / double(s.downsampleX.den);
  const double downY = double(s.downsampleY.num) / double(s.downsampleY.den);
  // Where samples fall, in half-widths: Displace moves them across the wire,
  // to at most max(1, 2 Slope - 1) from its centre line; Displace Horizontal
  // along its row, which also carries them up to max(1, Slope / 2) past the
  // band's ends.
  const double half = std::max(p.thickness, 0.0);
  const double across = displaces(p.style) ? std::max(1.0, 2 * slope - 1) : 1.0;
  const double along = p.style == RemovalStyle::DisplaceHorizontal ? std::max(1.0, slope / 2) : 0.0;
  const double reach = half * (across + along);
  // Two pixels more: the bilinear taps beside a sample and the sample
  // position's rounding to 16.16.
  constexpr double kMargin = 2;
  const double rx = reach * downX + kMargin, ry = reach * downY + kMargin;
  const double left = std::floor(std::min(ax, bx) - rx),
               right = std::ceil(std::max(ax, bx) + rx) + 1;
  const double top = std::floor(std::min(ay, by) - ry),
               bottom = std::ceil(std::max(ay, by) + ry) + 1;
  if (!std::isfinite(left) || !std::isfinite(right) || !std::isfinite(top) ||
      !std::isfinite(bottom)) {
    return layer;
  }
  const auto clampTo = [](double v, A_long hi) { return A_long(std::clamp(v, 0.0, double(hi))); };
  PF_LRect r{clampTo(left, width), clampTo(top, height), clampTo(right, width),
             clampTo(bottom, height)};
  if (r.left >= r.right || r.top >= r.bottom) r = PF_LRect{0, 0, 0, 0};
  return r;
}

WireCopies::WireCopies(Effect& effect, const ControlValues& given, bool fit)
    : effect_(effect), given_(given), fit_(fit) {}

void WireCopies::prepare(long frame, const Wires& wires, double thickness,
                         const standin::World& layer, double scale) {
  const auto t0 = std::chrono::steady_clock::now();
  copies_.clear();
  std::size_t segment = 0;
  // What the user typed wins, and the fit chooses the rest to go with it.
  fit::GivenControls typed;
  const auto value = [&](ParamId id) {
    return fixedToDouble(effect_.host().param(idValue(id)).u.fd.value);
  };
  if (given_.thickness) typed.thickness = thickness;
  if (given_.slope) typed.slope = value(ParamId::Slope);
  if (given_.mirrorBlend) typed.mirrorBlend = value(ParamId::MirrorBlend);
  wireCount_ = wires.size();
  for (std::size_t k = 0; k < wires.size(); ++k) {
    const Wire& w = wires[k];
    if (fit_) {
      // Each segment keeps the polarity of its first fit, as `track` keeps
      // the start frame's: over a changing background an edge of another
      // shade beside the wire is not taken for it.
      const std::size_t count = segmentsOf(w).size(), first = segment;
      if (polarity_.size() < segment + count) polarity_.resize(segment + count);
      const std::vector<std::optional<fit::Polarity>> keep(
          polarity_.begin() + std::ptrdiff_t(segment),
          polarity_.begin() + std::ptrdiff_t(segment + count));
      for (const SegmentFit& sf : fitWireChain(pictureOf(layer), w, scale, typed, keep)) {
        if (last_.size() <= segment) last_.resize(segment + 1);
        if (polarity_.size() <= segment) polarity_.resize(segment + 1);  // a curve's many
        if (sf.fit.found) {
          last_[segment] = sf.controls;
          if (!polarity_[segment]) polarity_[segment] = sf.fit.polarity;
        } else {
          lost_[k].insert(frame);
        }
        Copy c = last_[segment] ? Copy{*last_[segment], true} : Copy{sf.controls, false};
        c.follows = segment > first;
        copies_.push_back(c);
        ++segment;
      }
      continue;
    }
    // As given: a joint's two bands each reach past it as far as the turn
    // needs (jointReach), so no gap shows at a bend.
    const std::vector<Segment> segs = segmentsOf(w);
    const auto turnAt = [&](std::size_t i) {  // between segments i and i + 1
      const Segment &s = segs[i], &t = segs[i + 1];
      return fit::turnBetween(s.b.x - s.a.x, s.b.y - s.a.y, t.b.x - t.a.x, t.b.y - t.a.y);
    };
    for (std::size_t i = 0; i < segs.size(); ++i) {
      const Segment& s = segs[i];
      const double len = std::hypot(s.b.x - s.a.x, s.b.y - s.a.y);
      const double ux = (s.b.x - s.a.x) / len, uy = (s.b.y - s.a.y) / len;
      const double taper = 1.415 * scale;  // the module's, in layer pixels
      const double ea = i > 0 ? fit::jointReach(thickness, turnAt(i - 1), taper) : 0;
      const double eb = i + 1 < segs.size() ? fit::jointReach(thickness, turnAt(i), taper) : 0;
      Copy c;
      c.follows = i > 0;
      c.controls.pointA = {s.a.x - ux * ea, s.a.y - uy * ea};
      c.controls.pointB = {s.b.x + ux * eb, s.b.y + uy * eb};
      copies_.push_back(c);
    }
  }
  if (copies_.size() == 1) set(copies_.front());
  seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void WireCopies::place(const std::vector<std::vector<fit::BandControls>>& wires) {
  copies_.clear();
  for (const auto& w : wires) {
    for (std::size_t i = 0; i < w.size(); ++i) {
      Copy c{w[i], w[i].thickness > 0};
      c.follows = i > 0;
      copies_.push_back(c);
    }
  }
  if (copies_.size() == 1) set(copies_.front());
}

void WireCopies::set(const Copy& c) {
  standin::Host& host = effect_.host();
  host.setPoint(idValue(ParamId::PointA), c.controls.pointA.x, c.controls.pointA.y);
  host.setPoint(idValue(ParamId::PointB), c.controls.pointB.x, c.controls.pointB.y);
  if (!c.fitted) return;
  if (!given_.thickness) host.setFixed(idValue(ParamId::Thickness), c.controls.thickness);
  if (!given_.slope) host.setFixed(idValue(ParamId::Slope), c.controls.slope);
  if (!given_.mirrorBlend) host.setFixed(idValue(ParamId::MirrorBlend), c.controls.mirrorBlend);
}

void WireCopies::render(const standin::FrameOptions& options, standin::World& output,
                        SequenceSource& source, const SequenceSource::Frames& held, long layerFrame,
                        const std::string& what) {
  if (copies_.size() <= 1) {
    effect_.render(options, output, what);
    return;
  }
  standin::Host& host = effect_.host();
  // The running result, each copy's input: the layer to begin with
  // (transparent where none is held).
  const auto startFrom = [&](standin::World& running) {
    const A_long width = standin::downsampledLength(host.layerWidth(), options.downsampleX);
    const A_long height = standin::downsampledLength(host.layerHeight(), options.downsampleY);
    const auto it = held.find(layerFrame);
    const standin::World* layer = it != held.end() ? it->second.get() : nullptr;
    const bool covers = layer && layer->width() == width && layer->height() == height;
    running.reset(options.depth, width, height, options.rowPadding,
                  covers ? standin::Init::Keep : standin::Init::Zero);
    if (!covers) {
      if (layer) standin::copyPlaced(*layer, running);
      return;
    }
    // A whole frame: on the render's threads, as the host copies.
    const std::size_t bytes =
        std::size_t(width) * std::size_t(standin::bytesPerPixel(options.depth));
    host.pool().run(height, options.threads, [&](std::int64_t b, std::int64_t e) {
      for (std::int64_t y = b; y < e; ++y) {
        std::memcpy(static_cast<std::byte*>(running.pf().data) + y * running.rowbytes(),
                    static_cast<const std::byte*>(layer->data()) + y * layer->rowbytes(), bytes);
      }
    });
  };
  RunningInput input(source, held);
  standin::FrameOptions o = options;
  // A request of the caller's own stands for every copy.
  if (options.smart && !options.request) {
    // Each copy changes the running result only inside its band's region:
    // it is asked for that alone and placed there.
    startFrom(output);
    input.serve(layerFrame, output);
    Band earlier;
    for (const Copy& c : copies_) {
      set(c);
      const Band band = bandOf(host, options);
      o.request = bandRegion(host, options);
      if (o.request->left < o.request->right) {  // else the band misses the frame
        const PF_LRect& r = *o.request;
        o.threads = double(r.right - r.left) * double(r.bottom - r.top) < kSmallRegion
                        ? 1
                        : options.threads;
        effect_.render(o, scratch_, what);
        if (c.follows) keepEarlierRebuild(earlier, band, output, scratch_);
        standin::copyPlaced(scratch_, output);
      }
      earlier = band;
    }
    return;
  }
  startFrom(running_);
  Band earlier;
  for (std::size_t i = 0; i < copies_.size(); ++i) {
    set(copies_[i]);
    const Band band = bandOf(host, options);
    effect_.render(o, output, what);
    if (copies_[i].follows) keepEarlierRebuild(earlier, band, running_, output);
    earlier = band;
    if (i + 1 == copies_.size()) break;
    standin::copyPlaced(output, running_);
    input.serve(layerFrame, running_);
  }
}

}  // namespace cli

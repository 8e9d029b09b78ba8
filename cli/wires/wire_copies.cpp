#include "cli/wires/wire_copies.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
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

}  // namespace

PF_LRect bandRegion(const standin::Host& host, const standin::RenderSettings& s) {
  const A_long width = standin::downsampledLength(host.layerWidth(), s.downsampleX);
  const A_long height = standin::downsampledLength(host.layerHeight(), s.downsampleY);
  const PF_LRect layer{0, 0, width, height};
  const auto at = [&](ParamId id) { return host.paramAt(idValue(id), s.time, s); };
  // Points as the module receives them: downsampled layer pixels.
  const PF_ParamDef a = at(ParamId::PointA), b = at(ParamId::PointB);
  const double ax = fixedToDouble(a.u.td.x_value), ay = fixedToDouble(a.u.td.y_value);
  const double bx = fixedToDouble(b.u.td.x_value), by = fixedToDouble(b.u.td.y_value);
  const double thickness = fixedToDouble(at(ParamId::Thickness).u.fd.value);
  const double slope = std::abs(fixedToDouble(at(ParamId::Slope).u.fd.value));
  const auto style = static_cast<RemovalStyle>(at(ParamId::RemovalStyle).u.pd.value);
  // Working units (full-resolution square pixels) to buffer pixels, as the module scales.
  const double invAspect = double(s.pixelAspect.den) / double(s.pixelAspect.num);
  const double downX = double(s.downsampleX.num) * invAspect / double(s.downsampleX.den);
  const double downY = double(s.downsampleY.num) / double(s.downsampleY.den);
  // Where samples fall, in half-widths: Displace moves them across the wire,
  // to at most max(1, 2 Slope - 1) from its centre line; Displace Horizontal
  // along its row, which also carries them up to max(1, Slope / 2) past the
  // band's ends.
  const double half = std::max(thickness, 0.0);
  const double across = style == RemovalStyle::Displace || style == RemovalStyle::DisplaceHorizontal
                            ? std::max(1.0, 2 * slope - 1)
                            : 1.0;
  const double along = style == RemovalStyle::DisplaceHorizontal ? std::max(1.0, slope / 2) : 0.0;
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
  for (const auto& w : wires) {
    if (fit_) {
      // Each segment keeps the polarity of its first fit, as `track` keeps
      // the start frame's: over a changing background an edge of another
      // shade beside the wire is not taken for it.
      const std::size_t count = segmentsOf(w).size();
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
          lost_.insert(frame);
        }
        copies_.push_back(last_[segment] ? Copy{*last_[segment], true} : Copy{sf.controls, false});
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
      c.controls.pointA = {s.a.x - ux * ea, s.a.y - uy * ea};
      c.controls.pointB = {s.b.x + ux * eb, s.b.y + uy * eb};
      copies_.push_back(c);
    }
  }
  if (copies_.size() == 1) set(copies_.front());
  seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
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
    for (const Copy& c : copies_) {
      set(c);
      o.request = bandRegion(host, options);
      if (o.request->left >= o.request->right) continue;  // the band misses the frame
      const PF_LRect& r = *o.request;
      o.threads =
          double(r.right - r.left) * double(r.bottom - r.top) < kSmallRegion ? 1 : options.threads;
      effect_.render(o, scratch_, what);
      standin::copyPlaced(scratch_, output);
    }
    return;
  }
  startFrom(running_);
  for (std::size_t i = 0; i < copies_.size(); ++i) {
    set(copies_[i]);
    effect_.render(o, output, what);
    if (i + 1 == copies_.size()) break;
    standin::copyPlaced(output, running_);
    input.serve(layerFrame, running_);
  }
}

}  // namespace cli

#include "cli/wires/wire_copies.h"

#include <chrono>
#include <cmath>
#include <cstring>

#include "cli/shared/errors.h"
#include "cli/wires/wire_fitting.h"
#include "host/fixed.h"
#include "params/param_ids.h"
#include "params/removal_styles.h"

namespace cli {
namespace {

// `result` (at its origin) over a copy of `layer`: the next copy's input.
std::shared_ptr<const standin::World> over(const standin::World& layer,
                                           const standin::World& result) {
  auto next = std::make_shared<standin::World>(layer.clone());
  const A_long bytes = standin::bytesPerPixel(layer.depth());
  const A_long ox = result.pf().origin_x, oy = result.pf().origin_y;
  for (A_long y = 0; y < result.height(); ++y) {
    const A_long ty = y + oy;
    if (ty < 0 || ty >= next->height()) continue;
    const A_long x0 = std::max<A_long>(0, -ox), x1 = std::min(result.width(), next->width() - ox);
    if (x1 <= x0) continue;
    auto* dst = static_cast<unsigned char*>(next->pf().data) + std::size_t(ty) * next->rowbytes() +
                std::size_t(x0 + ox) * std::size_t(bytes);
    const auto* src = static_cast<const unsigned char*>(result.data()) +
                      std::size_t(y) * result.rowbytes() + std::size_t(x0) * std::size_t(bytes);
    std::memcpy(dst, src, std::size_t(x1 - x0) * std::size_t(bytes));
  }
  return next;
}

}  // namespace

WireCopies::WireCopies(Effect& effect, const ControlValues& given, bool fit)
    : effect_(effect), given_(given), fit_(fit) {}

void WireCopies::prepare(long frame, const Wires& wires, double thickness,
                         const standin::World& layer, double scale) {
  const auto t0 = std::chrono::steady_clock::now();
  copies_.clear();
  std::size_t segment = 0;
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
      for (const SegmentFit& sf : fitWireChain(pictureOf(layer), w, scale, {}, keep)) {
        if (last_.size() <= segment) last_.resize(segment + 1);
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
  SequenceSource::Frames input = held;
  for (std::size_t i = 0; i < copies_.size(); ++i) {
    set(copies_[i]);
    effect_.render(options, output, what);
    if (i + 1 == copies_.size()) break;
    const auto it = input.find(layerFrame);
    if (it == input.end() || !it->second) break;
    it->second = over(*it->second, output);
    source.hold(input);
  }
  source.hold(held);
}

}  // namespace cli

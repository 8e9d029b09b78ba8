#include "cli/sequence/plan.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>

#include "cli/effect/keys.h"
#include "cli/effect/sequence_source.h"
#include "cli/sequence/alpha_reach.h"
#include "cli/shared/errors.h"
#include "cli/wires/wire_fitting.h"
#include "fit/joint.h"
#include "host/fixed.h"
#include "params/control_names.h"
#include "params/param_ids.h"
#include "params/removal_styles.h"

namespace cli {
namespace {

std::string coordinate(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

// Where a display-window coordinate lies in the layer, which must hold it:
// the host's points are 16.16 fixed point.
double layerCoordinate(double display, int origin, const std::string& what, long frame,
                       bool several) {
  const double v = display - origin;
  if (std::abs(v) > kPointLimit) {
    fail(Exit::Usage, what + (several ? " at frame " + std::to_string(frame) : "") + " lies at " +
                          coordinate(v) + " in the layer, whose data window starts " +
                          std::to_string(-origin) +
                          " from the display window's: beyond what the host's points hold (" +
                          "-32767 to 32767 layer pixels)");
  }
  return v;
}

// The same of a control's own 16.16 value, moved exactly.
PF_Fixed layerFixed(PF_Fixed display, int origin, const std::string& what, long frame,
                    bool several) {
  layerCoordinate(fixedToDouble(display), origin, what, frame, several);
  return PF_Fixed(std::int64_t(display) - std::int64_t(origin) * 65536);
}

// Unset points keep the module's default share of the frame: the display
// window's, as a compositor sees the frame.
void placeDefaultPoints(Effect& effect, const WireOptions& given, const OIIO::ImageSpec& s) {
  // The same window: the module's share of the layer is the frame's.
  if (s.x == s.full_x && s.y == s.full_y && s.width == s.full_width && s.height == s.full_height)
    return;
  const std::pair<ParamId, bool> points[] = {{ParamId::PointA, bool(given.pointA)},
                                             {ParamId::PointB, bool(given.pointB)}};
  for (const auto& [id, set] : points) {
    if (set) continue;
    const PF_ParamDef d = effect.host().param(idValue(id));
    effect.host().setPoint(idValue(id), fixedToDouble(d.u.td.x_dephault) / 100.0 * s.full_width,
                           fixedToDouble(d.u.td.y_dephault) / 100.0 * s.full_height);
  }
}

// The controls at `frame` as the host animates them; points as set, in
// display-window pixels.
Controls sampled(const standin::Host& host, long frame) {
  const standin::RenderSettings at{};
  const auto p = [&](ParamId id) { return host.paramAt(idValue(id), A_long(frame), at); };
  Controls c;
  const PF_ParamDef a = p(ParamId::PointA), b = p(ParamId::PointB);
  c.ax = a.u.td.x_value;
  c.ay = a.u.td.y_value;
  c.bx = b.u.td.x_value;
  c.by = b.u.td.y_value;
  c.style = p(ParamId::RemovalStyle).u.pd.value;
  c.thickness = p(ParamId::Thickness).u.fd.value;
  c.slope = p(ParamId::Slope).u.fd.value;
  c.mirrorBlend = p(ParamId::MirrorBlend).u.fd.value;
  c.frameOffset = p(ParamId::FrameOffset).u.sd.value;
  return c;
}

// Whether the render of any frame may clear alpha. A wire's segments'
// bands reach past its joints as the turn there needs. A fitted wire may lie
// beyond its rough points by as far as the fit looks, with a band as wide as
// the widest wire it takes.
bool alphaMayClear(const Plan& plan, bool transparentFrames) {
  // The fit's reach: 5 px across each click (12 when a track's follower
  // looks again), its ends up to 24 px and 5 % of the clicks' distance
  // beyond them and the points 3 px further; Thickness up to the widest
  // wire's half-width, 1.25 px and twice the softest blur.
  constexpr double kFitAcross = 12, kFitBeyond = 27, kFitBeyondShare = 0.05;
  constexpr double kFitThickest = 12.0 / 2 + 1.25 + 2 * 4.0;
  const Settings& s = plan.settings;
  for (const FrameStep& step : plan.steps) {
    double thickness = fixedToDouble(step.controls.thickness);
    double slope = fixedToDouble(step.controls.slope);
    if (plan.fit) {
      thickness = std::max(thickness, kFitThickest) + kFitAcross;
      slope = std::max(slope, 1.0);
    }
    const double taper = 1.415 * double(s.ds.den) / double(std::max<A_long>(1, s.ds.num));
    std::vector<WirePoints> segments;
    // A segment moved past its ends by `pastA` and `pastB`, and by the
    // fit's reach beyond both.
    const auto add = [&](LayerPoint a, LayerPoint b, double pastA, double pastB) {
      const double length = std::hypot(b.x - a.x, b.y - a.y);
      if (length <= 0) return;
      const double beyond = plan.fit ? kFitBeyond + kFitBeyondShare * length : 0.0;
      const double ux = (b.x - a.x) / length, uy = (b.y - a.y) / length;
      segments.push_back({a.x - ux * (pastA + beyond), a.y - uy * (pastA + beyond),
                          b.x + ux * (pastB + beyond), b.y + uy * (pastB + beyond)});
    };
    for (const Wire& wire : step.wires) {
      const std::vector<Segment> segs = segmentsOf(wire);
      // A fitted joint may turn another way than the rough one: the sharpest.
      const auto reach = [&](std::size_t i) {  // past the joint of segments i and i + 1
        const Segment &u = segs[i], &v = segs[i + 1];
        const double turn =
            plan.fit ? 3.2
                     : fit::turnBetween(u.b.x - u.a.x, u.b.y - u.a.y, v.b.x - v.a.x, v.b.y - v.a.y);
        return fit::jointReach(thickness * std::max(1.0, slope), turn, taper);
      };
      for (std::size_t i = 0; i < segs.size(); ++i) {
        add(segs[i].a, segs[i].b, i > 0 ? reach(i - 1) : 0.0, i + 1 < segs.size() ? reach(i) : 0.0);
      }
    }
    if (mayClearAlpha(step.controls.style, transparentFrames, segments, thickness, slope,
                      plan.layer.info.width, plan.layer.info.height, s.ds, s.aspect)) {
      return true;
    }
  }
  return false;
}

// Notes for controls with which the render of the first frame cannot change
// a pixel: Point A on Point B, Frame Offset 0 or on a still, Displace
// Horizontal along a wire within 3 degrees of horizontal.
void noteIdleControls(Plan& plan) {
  const FrameStep& step = plan.steps.front();
  const Controls& c = step.controls;
  const Settings& s = plan.settings;
  const std::string when = s.several() ? " at frame " + std::to_string(step.frame) : "";
  std::vector<std::string>& notes = plan.notes;
  if (plan.stacked) return;  // the wires' own points, not the controls'
  if (c.ax == c.bx && c.ay == c.by) {
    notes.push_back("Point A and Point B are the same point" + when +
                    ": the wire has no length, and the render changes nothing");
  } else if (c.style == idValue(RemovalStyle::FrameOffset) && !s.in.isSequence()) {
    notes.push_back(
        "Frame Offset on a still image reads the same picture at every frame: the render "
        "changes nothing");
  } else if (c.style == idValue(RemovalStyle::FrameOffset) && c.frameOffset == 0) {
    notes.push_back("Frame Offset 0" + when +
                    " reads the frame itself: the render changes nothing");
  } else if (c.style == idValue(RemovalStyle::DisplaceHorizontal)) {
    constexpr double kLevel = 3;  // degrees
    const double dx = std::abs(fixedToDouble(c.bx) - fixedToDouble(c.ax));
    const double dy = std::abs(fixedToDouble(c.by) - fixedToDouble(c.ay));
    const double angle = std::atan2(dy, dx) * 180 / 3.14159265358979;
    if (angle < kLevel) {
      char degrees[16];
      std::snprintf(degrees, sizeof degrees, "%.1f", angle);
      notes.push_back("Displace Horizontal on a wire " + std::string(degrees) +
                      " degrees from horizontal" + when +
                      " takes its pixels along the wire, so it changes next to nothing; Displace "
                      "takes them across it");
    }
  }
}

// The headers a whole output of this run has: a plate's, or a view's (its
// own size, RGB, and alpha where the input has it or, side by side, where
// the frame's pixels turn out not opaque: either then). The size and
// windows as the frame's are; the rest as the writer keeps it.
std::vector<OIIO::ImageSpec> expectedHeaders(const Plan& plan, const std::string& path) {
  const Settings& s = plan.settings;
  const OIIO::ImageSpec& in = plan.layer.info.spec;
  std::vector<OIIO::ImageSpec> headers;
  if (s.view == View::Result) {
    headers.push_back(outputHeader(plan.layout, in));
  } else {
    const int w = int(standin::downsampledLength(in.width, s.ds));
    const int h = int(standin::downsampledLength(in.height, s.ds));
    const int width = s.view == View::SideBySide ? 2 * w : w;
    const bool alpha = channelMap(in).alpha >= 0;
    headers.push_back(viewHeader(plan.layout, in, width, h, alpha));
    if (s.view == View::SideBySide && !alpha)
      headers.push_back(viewHeader(plan.layout, in, width, h, true));
  }
  std::vector<OIIO::ImageSpec> expected;
  for (const OIIO::ImageSpec& header : headers) {
    std::optional<OIIO::ImageSpec> written = headerAsWritten(path, header);
    if (!written) continue;  // the writer refuses this header: nothing can be whole
    written->width = header.width;
    written->height = header.height;
    written->x = header.x;
    written->y = header.y;
    written->full_x = header.full_x;
    written->full_y = header.full_y;
    written->full_width = header.full_width;
    written->full_height = header.full_height;
    expected.push_back(*written);
  }
  return expected;
}

// The frames among `existing` whose output is whole, as this run would
// write it; read on up to the run's threads, as memory allows.
std::vector<long> wholeOutputs(const Plan& plan, const std::vector<long>& existing) {
  const Settings& s = plan.settings;
  const std::vector<OIIO::ImageSpec> expected = expectedHeaders(plan, s.output(existing.front()));
  if (expected.empty()) return {};
  const bool windows = plan.layout.windows;
  std::uint64_t bytes = 1;
  for (const OIIO::ImageSpec& e : expected)
    bytes = std::max<std::uint64_t>(bytes, e.image_bytes(true));
  const std::size_t threads =
      std::min<std::size_t>({existing.size(), std::size_t(threadBudget(s)),
                             std::size_t(std::max<std::uint64_t>(1, s.memory / bytes))});
  std::vector<char> whole(existing.size(), 0);
  std::atomic<std::size_t> next{0};
  const auto check = [&] {
    for (std::size_t i; (i = next++) < existing.size();) {
      whole[i] = std::any_of(expected.begin(), expected.end(),
                             [&](const OIIO::ImageSpec& e) {
                               return outputIsWhole(s.output(existing[i]), e, windows);
                             })
                     ? 1
                     : 0;
    }
  };
  {
    std::vector<std::jthread> crew;
    for (std::size_t t = 1; t < threads; ++t) crew.emplace_back(check);
    check();
  }
  std::vector<long> found;
  for (std::size_t i = 0; i < existing.size(); ++i)
    if (whole[i] != 0) found.push_back(existing[i]);
  return found;
}

// Under --skip-existing, drops the frames whose output is whole, with one
// note of them and one of the outputs that exist but are rendered again.
void skipWholeOutputs(Plan& plan) {
  Settings& s = plan.settings;
  const std::vector<long> existing = existingOutputs(s);
  if (existing.empty()) return;
  const std::vector<long> whole = wholeOutputs(plan, existing);
  std::set<long> redone(existing.begin(), existing.end());
  for (long f : whole) redone.erase(f);
  if (!whole.empty()) {
    plan.notes.push_back(
        "--skip-existing: " + frameList(std::set<long>(whole.begin(), whole.end())) +
        " already written, not rendered again");
  }
  if (!redone.empty()) {
    const long first = *redone.begin();
    plan.notes.push_back("--skip-existing: the output of " + frameList(redone) + " ('" +
                         s.output(first) + "'" + (redone.size() > 1 ? " and more" : "") +
                         ") exists but is not a whole image of this run's size, channels and "
                         "format: rendered again");
  }
  s.frames = s.frames.without(whole);
  std::erase_if(plan.steps, [&](const FrameStep& step) {
    return std::binary_search(whole.begin(), whole.end(), step.frame);
  });
  if (plan.steps.empty()) {
    plan.notes.push_back("--skip-existing: every output exists; nothing to render");
    plan.nothingToDo = true;
  }
}

// How many frames the run holds in flight, with a note when --memory holds
// fewer than --threads alone would.
void planFramesInFlight(Plan& plan) {
  const Settings& s = plan.settings;
  const int threads = threadBudget(s);
  const auto channelBytes = [](standin::Depth d) {
    return d == standin::Depth::U8 ? 1u : d == standin::Depth::U16 ? 2u : 4u;
  };
  const std::uint64_t w = std::uint64_t(standin::downsampledLength(plan.layer.info.width, s.ds));
  const std::uint64_t h = std::uint64_t(standin::downsampledLength(plan.layer.info.height, s.ds));
  const std::uint64_t world = w * h * 4 * channelBytes(plan.depth);
  FrameBytes bytes;
  bytes.picture = std::uint64_t(plan.layer.info.spec.image_bytes(true)) + world;
  // Another view writes a float picture made of the input and the result.
  bytes.result =
      world + (s.view == View::Result ? 0 : w * h * 16 * (s.view == View::SideBySide ? 3 : 2));
  // Measured: about two layers, whatever the frame's size.
  bytes.rendering = 2 * world;
  if (s.view == View::Result) {
    bytes.output = std::uint64_t(outputHeader(plan.layout, plan.layer.info.spec).image_bytes(true));
  } else {
    // At most four channels of the colour's format, the side by side twice as wide.
    OIIO::TypeDesc colour = plan.layout.channels.front().format;
    for (const OutputChannel& c : plan.layout.channels)
      if (c.layer == 0) colour = c.format;
    bytes.output = w * h * 4 * colour.size() * (s.view == View::SideBySide ? 2 : 1);
  }
  for (const FrameStep& step : plan.steps)
    bytes.readsPerFrame = std::max(bytes.readsPerFrame, step.reads.size());
  plan.inFlight = framesInFlight(threads, s.memory, bytes);
  const InFlight unbounded = framesInFlight(threads, UINT64_MAX, bytes);
  if (plan.inFlight == unbounded) return;
  const auto mb = [](std::uint64_t b) {
    return std::to_string((b + (1u << 20) - 1) >> 20) + " MB";
  };
  const std::uint64_t held = bytesInFlight(plan.inFlight, bytes);
  plan.notes.push_back("--memory " + mb(s.memory) + (s.memoryGiven ? "" : " (the default)") + ": " +
                       std::to_string(plan.inFlight.ahead) + " frame(s) decoded ahead and " +
                       std::to_string(plan.inFlight.behind) + " written behind, about " + mb(held) +
                       " of frames, where --threads " + std::to_string(threads) +
                       " alone would hold " + std::to_string(unbounded.ahead) + " and " +
                       std::to_string(unbounded.behind) +
                       (held > s.memory ? "; fewer cannot make progress" : ""));
}

}  // namespace

int threadBudget(const Settings& s) {
  return s.threads > 0 ? s.threads : int(std::max(1u, std::thread::hardware_concurrency()));
}

void setControls(Effect& effect, const Controls& c) {
  standin::Host& host = effect.host();
  const auto set = [&](ParamId id, auto change) {
    host.animate(idValue(id), {});
    PF_ParamDef d = host.param(idValue(id));
    change(d);
    host.setParam(idValue(id), d);
  };
  set(ParamId::PointA, [&](PF_ParamDef& d) {
    d.u.td.x_value = c.ax;
    d.u.td.y_value = c.ay;
  });
  set(ParamId::PointB, [&](PF_ParamDef& d) {
    d.u.td.x_value = c.bx;
    d.u.td.y_value = c.by;
  });
  host.animate(idValue(ParamId::RemovalStyle), {});
  host.setPopup(idValue(ParamId::RemovalStyle), c.style);
  set(ParamId::Thickness, [&](PF_ParamDef& d) { d.u.fd.value = c.thickness; });
  set(ParamId::Slope, [&](PF_ParamDef& d) { d.u.fd.value = c.slope; });
  set(ParamId::MirrorBlend, [&](PF_ParamDef& d) { d.u.fd.value = c.mirrorBlend; });
  host.animate(idValue(ParamId::FrameOffset), {});
  host.setSlider(idValue(ParamId::FrameOffset), c.frameOffset);
}

Wires displayWires(const Wires& wires, Offset origin) {
  Wires out = wires;
  for (Wire& w : out)
    for (LayerPoint& p : w) p = {p.x + origin.x, p.y + origin.y};
  return out;
}

Plan planOf(const RenderRequest& rq, std::optional<Effect>& loaded) {
  Plan plan;
  plan.settings = settingsOf(rq);
  Settings& s = plan.settings;
  plan.legacy = rq.legacy;
  plan.fit = rq.fit;
  const std::unique_ptr<const WireSource> source = wireSourceOf(rq.wires, false);
  std::optional<Keys> keys;
  if (rq.keys) keys = Keys::load(*rq.keys);
  if (s.framesFromDisk) {
    plan.notes.push_back("--frames left out: frames " + std::to_string(s.frames.first()) + " to " +
                         std::to_string(s.frames.last()) + ", the span of '" + s.in.text() +
                         "' on disk");
  }
  // Under --skip-existing only the frames rendered again may not be overwritten.
  if (s.noClobber && !s.skipExisting) refuseToClobber(s);
  plan.layer = layerOf(s);
  Layer& layer = plan.layer;
  const OIIO::ImageSpec& spec = layer.info.spec;
  plan.depth = s.depth.value_or(depthFor(layer.info));
  if (!rq.pixelAspect) s.aspect = pixelAspectOf(spec);
  plan.origin = layerOrigin(spec);
  const Offset o = plan.origin;

  Effect& effect = loaded.emplace(rq.module, s.threads);
  effect.apply(
      std::make_shared<SequenceSource>(layer.info.width, layer.info.height, !s.in.isSequence()));
  ControlValues given = rq.controls;
  given.pointA = rq.wires.pointA;
  given.pointB = rq.wires.pointB;
  effect.setControls(given);
  placeDefaultPoints(effect, rq.wires, spec);
  if (keys) keys->apply(effect, given, bool(rq.wires.track), 0, 0);
  plan.given = keys ? keys->withKeyed(given) : given;

  const std::string nameA = controlName(ParamId::PointA).name;
  const std::string nameB = controlName(ParamId::PointB).name;
  const bool several = s.several();
  for (long f : s.frames) {
    FrameStep step;
    step.frame = f;
    step.output = s.output(f);
    Controls c = sampled(effect.host(), f);
    const Wire controlPoints{{fixedToDouble(c.ax), fixedToDouble(c.ay)},
                             {fixedToDouble(c.bx), fixedToDouble(c.by)}};
    for (Wire& w : source->at(f, controlPoints)) {
      for (LayerPoint& p : w) {
        p = {layerCoordinate(p.x, o.x, source->name() + " point x", f, several),
             layerCoordinate(p.y, o.y, source->name() + " point y", f, several)};
      }
      step.wires.push_back(std::move(w));
    }
    if (source->isPointControls()) {
      c.ax = layerFixed(c.ax, o.x, nameA + " x", f, several);
      c.ay = layerFixed(c.ay, o.y, nameA + " y", f, several);
      c.bx = layerFixed(c.bx, o.x, nameB + " x", f, several);
      c.by = layerFixed(c.by, o.y, nameB + " y", f, several);
      step.wires = {
          {{fixedToDouble(c.ax), fixedToDouble(c.ay)}, {fixedToDouble(c.bx), fixedToDouble(c.by)}}};
    } else {
      // One straight wire of its own points is Point A and Point B.
      const Wire& w = step.wires.front();
      c.ax = toFixed(w.front().x);
      c.ay = toFixed(w.front().y);
      c.bx = toFixed(w.back().x);
      c.by = toFixed(w.back().y);
    }
    step.controls = c;
    plan.stacked = plan.stacked || (!source->isPointControls() && segmentCount(step.wires) > 1);
    plan.ownPoints = !source->isPointControls() && (plan.stacked || !rq.wires.wires.empty());
    plan.steps.push_back(std::move(step));
  }
  // The wires keep one count of copies through the run: a track's first
  // frame sets it.
  if (plan.stacked && plan.steps.front().controls.style == idValue(RemovalStyle::FrameOffset)) {
    fail(Exit::Usage,
         "several wires or segments are rendered as stacked copies of the effect, and Frame "
         "Offset reads other frames each copy would change: give one straight wire a run");
  }
  noteIdleControls(plan);

  // Frame Offset as the render at a frame reads it; 0 for a still.
  std::map<long, long> offsets;
  for (const FrameStep& step : plan.steps) {
    const Controls& c = step.controls;
    offsets[step.frame] =
        s.in.isSequence() && c.style == idValue(RemovalStyle::FrameOffset) ? c.frameOffset : 0;
  }
  addOffsetFrames(
      s, [&offsets](long f) { return offsets.at(f); }, layer);
  for (FrameStep& step : plan.steps) {
    step.reads = {s.layerFrame(step.frame)};
    if (const long offset = offsets.at(step.frame); offset != 0)
      step.reads.push_back(step.frame + offset);
  }
  checkOutputs(s, layer.paths);
  if (!layer.past.empty()) {
    plan.notes.push_back(
        "Frame Offset reads " + frameList(layer.past) +
        ", past the sequence's ends: taken as transparent, as a host does past a layer's ends");
  }
  if (!layer.filled.empty()) {
    plan.notes.push_back(frameList(layer.filled) + " missing from the sequence on disk: " +
                         (s.missing == MissingFrames::Black ? "taken as transparent"
                                                            : "the nearest frame on disk in its "
                                                              "place") +
                         " (--missing-frames)");
  }
  const bool transparentFrames =
      !layer.past.empty() || (!layer.filled.empty() && s.missing == MissingFrames::Black);
  const bool alphaNeeded = alphaMayClear(plan, transparentFrames);
  plan.layout = outputLayout(layer.info, plan.steps.front().output, rq.outputs, alphaNeeded,
                             plan.depth, s.depth.has_value(), s.ds);
  for (const std::string& n : plan.layout.notes) plan.notes.push_back(n);
  if (s.skipExisting) {
    skipWholeOutputs(plan);
    if (plan.nothingToDo) return plan;
    if (s.noClobber) refuseToClobber(s);
  }
  planFramesInFlight(plan);
  return plan;
}

}  // namespace cli

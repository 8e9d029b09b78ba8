#include "cli/commands/render_command.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "cli/effect/keys.h"
#include "cli/effect/sequence_source.h"
#include "cli/io/pixels.h"
#include "cli/io/plate.h"
#include "cli/sequence/alpha_reach.h"
#include "cli/sequence/dry_run.h"
#include "cli/sequence/plan.h"
#include "cli/sequence/workers.h"
#include "cli/shared/errors.h"
#include "cli/shared/log.h"
#include "cli/shared/progress.h"
#include "cli/shared/signals.h"
#include "cli/shared/temp_files.h"
#include "cli/wires/track_file.h"
#include "cli/wires/wire_copies.h"
#include "cli/wires/wire_fitting.h"
#include "fit/joint.h"
#include "host/fixed.h"
#include "params/param_ids.h"

namespace cli {
namespace {

// A frame the layer shows as transparent: no picture, every channel zero.
Loader::Frame blankFrame(const ImageInfo& info, standin::Depth depth, A_long w, A_long h) {
  auto plate = std::make_shared<Plate>();
  plate->info = info;
  plate->pixels.assign(info.spec.image_bytes(true), 0);
  return {plate, std::make_shared<const standin::World>(depth, w, h)};
}

void renderFrames(const FrameReads& fr, const OutputLayout& layout, standin::Depth depth,
                  bool legacy, const Log& log, Effect& effect, SequenceSource& source,
                  Timing& timing, Progress& progress, RenderFit* fitting) {
  const Plan& p = fr.plan;
  const int budget =
      p.threads > 0 ? p.threads : int(std::max(1u, std::thread::hardware_concurrency()));
  Crew crew(budget);
  const std::size_t ahead = framesInFlight(budget);
  Loader loader(p.in, fr.layer.info, depth, p.ds, timing.read, crew);
  Writer writer(timing.write, crew, framesInFlight(budget));
  // The render's output goes to the writer as it is; the next render takes a
  // spare one the writer is done with.
  Spares<standin::World> results;
  std::shared_ptr<standin::World> output = results.take();
  standin::FrameOptions o;
  o.depth = depth;
  o.timeStep = o.localTimeStep = 1;  // time = frame number
  o.timeScale = 24;
  o.downsampleX = o.downsampleY = p.ds;
  o.pixelAspect = p.aspect;
  o.smart = !legacy;
  o.outputInit = standin::Init::Zero;
  const A_long w = standin::downsampledLength(fr.layer.info.width, p.ds);
  const A_long h = standin::downsampledLength(fr.layer.info.height, p.ds);

  const std::vector<long>& frames = p.frames.frames();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (interrupted()) throw Interrupted();
    const long f = frames[i];
    std::set<long> upcoming;
    for (std::size_t k = i; k < std::min(frames.size(), i + 1 + ahead); ++k) {
      for (long g : fr.needs(frames[k])) {
        if (const std::optional<long> shown = fr.layer.shown(g)) {
          loader.get(*shown);
          upcoming.insert(*shown);
        }
      }
    }
    SequenceSource::Frames held;
    Loader::Frame own;  // the rendered frame's picture; none when it is transparent
    for (long g : fr.needs(f)) {
      if (const std::optional<long> shown = fr.layer.shown(g)) {
        const Loader::Frame frame = loader.get(*shown).get();
        held[g] = frame.layer;
        if (g == p.layerFrame(f)) own = frame;
      }
    }
    loader.keepOnly(upcoming);
    source.hold(held);
    if (fitting != nullptr && own.layer)
      fitting->fitFrame(f, *own.layer, double(p.ds.den) / p.ds.num);

    const auto t0 = Clock::now();
    const std::string path = p.out.at(f);
    std::function<void()> write;
    {
      const Crew::Render exclusive(crew);  // the threads no read or write uses
      const auto r0 = Clock::now();
      o.time = A_long(f);
      o.threads = exclusive.threads();
      const std::string what = p.several() ? "frame " + std::to_string(f) : "the image";
      if (fitting != nullptr) {
        fitting->render(o, *output, source, held, p.layerFrame(f), what);
      } else {
        effect.render(o, *output, what);
      }
      if (p.view == View::Result) {
        if (!own.plate) own = blankFrame(fr.layer.info, depth, w, h);
        std::shared_ptr<const standin::World> result = std::exchange(output, results.take());
        write = [path, &layout, own, result]() {
          writePlate(path, layout, *own.plate, *own.layer, *result);
        };
      } else {
        Image result(w, h);
        placeInto(*output, result);
        auto shown = std::make_shared<const Image>(
            viewOf(p.view, own.layer ? imageOf(*own.layer) : Image(w, h), result));
        const ImageInfo& info = fr.layer.info;
        write = [path, shown, &info]() { writeImage(path, *shown, info); };
      }
      timing.render += since(r0);
    }
    // Outside the render's hold on the budget: a full queue waits for a write.
    const std::string input = p.numbered ? "" : p.in.at(f);
    writer.push(std::move(write), [&log, &progress, f, input, path, t0] {
      const double seconds = double(since(t0)) * 1e-9;
      if (input.empty()) {
        log.frame(f, path, seconds);
      } else {
        log.image(input, path, seconds);
      }
      progress.advance();
    });
  }
  source.hold({});
  writer.finish();
}

// Points are display-window pixels; the module takes the layer's, whose
// top-left is the data window's. Unset points keep the module's default
// share of the frame, the display window.
void placePoints(Effect& effect, const RenderRequest& rq, const OIIO::ImageSpec& s) {
  const Offset o = layerOrigin(s);
  if (o.x == 0 && o.y == 0 && s.width == s.full_width && s.height == s.full_height) return;
  const std::pair<ParamId, bool> points[] = {{ParamId::PointA, bool(rq.controls.pointA)},
                                             {ParamId::PointB, bool(rq.controls.pointB)}};
  for (const auto& [id, given] : points) {
    const PF_ParamDef d = effect.host().param(idValue(id));
    const double x = given ? fixedToDouble(d.u.td.x_value)
                           : fixedToDouble(d.u.td.x_dephault) / 100.0 * s.full_width;
    const double y = given ? fixedToDouble(d.u.td.y_value)
                           : fixedToDouble(d.u.td.y_dephault) / 100.0 * s.full_height;
    effect.host().setPoint(idValue(id), x - o.x, y - o.y);
  }
}

// Whether the render of any frame may clear alpha, with the controls as
// that frame reads them (still, tracked or keyed). Wires of their own
// points (`wiresAt`, display-window pixels) stand for Point A and Point B;
// each of their segments' bands reaches past its joints as the turn there
// needs. A fitted wire may lie beyond its rough points by as far as the fit
// looks, with a band as wide as the widest wire it takes.
bool alphaMayClear(Effect& effect, const Plan& p, const Layer& layer, bool transparentFrames,
                   const WiresAt& wiresAt, bool fitted, Offset origin) {
  // The fit's reach: 5 px across each click (12 when a track's follower
  // looks again), its ends up to 24 px and 5 % of the clicks' distance
  // beyond them and the points 3 px further; Thickness up to the widest
  // wire's half-width, 1.25 px and twice the softest blur.
  constexpr double kFitAcross = 12, kFitBeyond = 27, kFitBeyondShare = 0.05;
  constexpr double kFitThickest = 12.0 / 2 + 1.25 + 2 * 4.0;
  const standin::Host& host = effect.host();
  const standin::RenderSettings at{};
  for (long f : p.frames) {
    const auto param = [&](ParamId id) { return host.paramAt(idValue(id), A_long(f), at); };
    double thickness = fixedToDouble(param(ParamId::Thickness).u.fd.value);
    double slope = fixedToDouble(param(ParamId::Slope).u.fd.value);
    if (fitted) {
      thickness = std::max(thickness, kFitThickest) + kFitAcross;
      slope = std::max(slope, 1.0);
    }
    const double taper = 1.415 * double(p.ds.den) / double(std::max<A_long>(1, p.ds.num));
    std::vector<WirePoints> segments;
    // A segment moved past its ends by `pastA` and `pastB`, and by the
    // fit's reach beyond both.
    const auto add = [&](LayerPoint a, LayerPoint b, double pastA, double pastB) {
      const double length = std::hypot(b.x - a.x, b.y - a.y);
      if (length <= 0) return;
      const double beyond = fitted ? kFitBeyond + kFitBeyondShare * length : 0.0;
      const double ux = (b.x - a.x) / length, uy = (b.y - a.y) / length;
      segments.push_back({a.x - ux * (pastA + beyond), a.y - uy * (pastA + beyond),
                          b.x + ux * (pastB + beyond), b.y + uy * (pastB + beyond)});
    };
    if (wiresAt) {
      for (const auto& wire : wiresAt(f)) {
        std::vector<Segment> segs = segmentsOf(wire);
        for (Segment& s : segs)
          s = {{s.a.x - origin.x, s.a.y - origin.y}, {s.b.x - origin.x, s.b.y - origin.y}};
        // A fitted joint may turn another way than the rough one: the sharpest.
        const auto reach = [&](std::size_t i) {  // past the joint of segments i and i + 1
          const Segment &u = segs[i], &v = segs[i + 1];
          const double turn =
              fitted ? 3.2
                     : fit::turnBetween(u.b.x - u.a.x, u.b.y - u.a.y, v.b.x - v.a.x, v.b.y - v.a.y);
          return fit::jointReach(thickness * std::max(1.0, slope), turn, taper);
        };
        for (std::size_t i = 0; i < segs.size(); ++i) {
          add(segs[i].a, segs[i].b, i > 0 ? reach(i - 1) : 0.0,
              i + 1 < segs.size() ? reach(i) : 0.0);
        }
      }
    } else {
      const PF_ParamDef a = param(ParamId::PointA), b = param(ParamId::PointB);
      add({fixedToDouble(a.u.td.x_value), fixedToDouble(a.u.td.y_value)},
          {fixedToDouble(b.u.td.x_value), fixedToDouble(b.u.td.y_value)}, 0.0, 0.0);
    }
    if (mayClearAlpha(param(ParamId::RemovalStyle).u.pd.value, transparentFrames, segments,
                      thickness, slope, layer.info.width, layer.info.height, p.ds, p.aspect)) {
      return true;
    }
  }
  return false;
}

// One note, before the first frame is written, of everything the first
// output cannot hold of its input.
void noteWhatWasNotCarried(const OutputLayout& layout, const Layer& layer,
                           const std::string& firstOut, const Log& log) {
  std::vector<std::string> lost = layout.lost;
  std::string attributes;
  const std::optional<OIIO::ImageSpec> written =
      headerAsWritten(firstOut, outputHeader(layout, layer.info.spec));
  if (written) {
    for (const std::string& a : attributesLost(layer.info.spec, layout.fileType, *written))
      attributes += (attributes.empty() ? "" : ", ") + a;
  }
  if (!attributes.empty()) lost.push_back("attributes " + attributes);
  if (lost.empty()) return;
  std::string list;
  for (const std::string& l : lost) list += (list.empty() ? "" : "; ") + l;
  log.note("'" + firstOut + "' (" + layout.fileType + ") cannot hold what '" + layer.paths.front() +
           "' has: " + list);
}

}  // namespace

void runRender(const RenderRequest& rq, const Log& log) {
  Plan plan = planOf(rq);
  if (plan.skipExisting) {
    const std::vector<long> existing = existingOutputs(plan);
    if (!existing.empty()) {
      log.note("--skip-existing: " + frameList(std::set<long>(existing.begin(), existing.end())) +
               " already written, not rendered again");
      plan.frames = plan.frames.without(existing);
    }
    if (plan.frames.empty()) {
      log.note("--skip-existing: every output exists; nothing to render");
      log.done(RunStats{}, rq.stats);
      return;
    }
  }
  if (plan.noClobber) refuseToClobber(plan);
  std::optional<Track> track;
  if (rq.track) track = Track::load(*rq.track);
  std::optional<Keys> keys;
  if (rq.keys) keys = Keys::load(*rq.keys);
  Layer layer = layerOf(plan);
  const standin::Depth depth = plan.depth.value_or(depthFor(layer.info));
  if (!rq.pixelAspect) plan.aspect = pixelAspectOf(layer.info.spec);
  const Offset origin = layerOrigin(layer.info.spec);

  Effect effect(rq.module, plan.threads);
  auto source =
      std::make_shared<SequenceSource>(layer.info.width, layer.info.height, !plan.in.isSequence());
  effect.apply(source);
  effect.setControls(rq.controls);
  placePoints(effect, rq, layer.info.spec);
  std::optional<RenderFit> fitting;
  if (!rq.wires.empty() && track) {
    fail(Exit::Usage, "--wire places the wires on every frame: leave out --track");
  }
  const std::vector<std::vector<LayerPoint>> wires =
      rq.wires.empty() ? std::vector<std::vector<LayerPoint>>{}
                       : cli::wiresOf(rq.controls.pointA, rq.controls.pointB, rq.wires);
  const bool trackedWires = track && (track->wires() > 1 || track->bent());
  if (rq.fit || !wires.empty() || trackedWires) {
    fitting.emplace(effect, rq.controls, track, wires, rq.fit, origin);
  }
  if (track && !fitting) {
    const auto follow = [&](ParamId id, bool a) {
      effect.host().animate(idValue(id), [t = *track, a, origin](A_long time, PF_ParamDef& d) {
        const WirePoints w = t.at(time);
        d.u.td.x_value = toFixed((a ? w.ax : w.bx) - origin.x);
        d.u.td.y_value = toFixed((a ? w.ay : w.by) - origin.y);
      });
    };
    follow(ParamId::PointA, true);
    follow(ParamId::PointB, false);
  }
  if (keys) keys->apply(effect, rq.controls, track.has_value(), origin.x, origin.y);

  // Frame Offset as the render at a frame reads it; 0 for a still.
  const bool sequence = plan.in.isSequence();
  standin::Host& host = effect.host();
  const auto offsetAt = [sequence, &host](long f) -> long {
    if (!sequence) return 0;
    const standin::RenderSettings at{};
    const A_long t = A_long(f);
    if (host.paramAt(idValue(ParamId::RemovalStyle), t, at).u.pd.value !=
        idValue(RemovalStyle::FrameOffset)) {
      return 0;
    }
    return host.paramAt(idValue(ParamId::FrameOffset), t, at).u.sd.value;
  };
  noteIdleControls(plan, effect, plan.frames.first(), log);
  addOffsetFrames(plan, offsetAt, layer);
  checkOutputs(plan, layer.paths);
  if (!layer.past.empty()) {
    log.note(
        "Frame Offset reads " + frameList(layer.past) +
        ", past the sequence's ends: taken as transparent, as a host does past a layer's ends");
  }
  if (!layer.filled.empty()) {
    log.note(frameList(layer.filled) + " missing from the sequence on disk: " +
             (plan.missing == MissingFrames::Black ? "taken as transparent"
                                                   : "the nearest frame on disk in its place") +
             " (--missing-frames)");
  }
  const bool transparentFrames =
      !layer.past.empty() || (!layer.filled.empty() && plan.missing == MissingFrames::Black);
  // Wires of their own points are printed and bounded as such; one wire
  // as its Point A and Point B.
  WiresAt wiresAt;
  if (!wires.empty()) {
    wiresAt = [&wires](long) { return wires; };
  } else if (trackedWires) {
    wiresAt = [&track](long f) { return track->wiresAt(f); };
  }
  // Under a fit the track's points are not the controls' but its rough points.
  const WiresAt bounded =
      wiresAt || !(track && fitting) ? wiresAt : [&track](long f) { return track->wiresAt(f); };
  const bool alphaNeeded =
      alphaMayClear(effect, plan, layer, transparentFrames, bounded, rq.fit, origin);
  const std::string firstOut = plan.out.at(plan.frames.frames().front());
  const OutputLayout layout = outputLayout(layer.info, firstOut, rq.outputs, alphaNeeded, depth,
                                           plan.depth.has_value(), plan.ds);
  for (const std::string& n : layout.notes) log.note(n);
  const FrameReads frames{plan, layer, offsetAt};
  if (plan.dryRun) {
    printDryRun(frames, effect, wiresAt);
    return;
  }
  for (const std::string& folder : outputFolders(plan)) removeDeadLeftovers(folder);
  if (plan.view == View::Result) noteWhatWasNotCarried(layout, layer, firstOut, log);

  Timing timing;
  const auto wall0 = Clock::now();
  Progress progress(plan.frames.count(), !rq.quiet && !log.framesLogged(), wall0);
  renderFrames(frames, layout, depth, rq.legacy, log, effect, *source, timing, progress,
               fitting ? &*fitting : nullptr);
  RunStats stats;
  stats.seconds = std::chrono::duration<double>(Clock::now() - wall0).count();
  progress.finish(stats.seconds);
  if (fitting && !fitting->lost().empty()) {
    log.note("--fit found no wire near the rough points on " + frameList(fitting->lost()) +
             ": rendered with the last fit before, where there is one, else the points as given");
  }
  stats.frames = plan.frames.count();
  stats.width = int(standin::downsampledLength(layer.info.width, plan.ds));
  stats.height = int(standin::downsampledLength(layer.info.height, plan.ds));
  stats.reading = double(timing.read) * 1e-9;
  stats.rendering = double(timing.render) * 1e-9;
  stats.writing = double(timing.write) * 1e-9;
  if (fitting) stats.fitting = fitting->seconds();
  log.done(stats, rq.stats);
}

}  // namespace cli

/*
 * Carries a render request from its plan to the written files. runRender plans, probes the input
 * and sets the effect's controls before it works out which further frames Frame Offset reads,
 * because that answer comes from the controls. It then either prints the reads and writes of each
 * frame or enters the render loop. There the Loader decodes ahead, the effect renders on the
 * calling thread, and the Writer encodes behind. Both paths ask the same Frames helper which layer
 * frames a render needs.
 */
#include "cli/render.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <vector>

#include "cli/errors.h"
#include "cli/log.h"
#include "cli/pipeline.h"
#include "cli/pixels.h"
#include "cli/plan.h"
#include "cli/progress.h"
#include "cli/sequence_source.h"
#include "cli/temp_files.h"
#include "cli/track.h"
#include "host/fixed.h"
#include "params/param_ids.h"
#include "params/removal_styles.h"

namespace cli {
namespace {

// Fixed point with 16 fraction bits, rounded to nearest: 1.5 becomes 98304.
PF_Fixed toFixed(double v) { return static_cast<PF_Fixed>(std::llround(v * 65536.0)); }

// %g keeps six significant digits and drops trailing zeros, so a half prints as 0.5.
std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// The controls as the render at `frame` reads them, for --dry-run.
std::string controlsAt(Effect& effect, long frame) {
  std::string s;
  standin::Host& host = effect.host();
  // Parameter 0 of an effect is its input layer, so the controls start at 1.
  for (A_long i = 1; i < host.paramCount(); ++i) {
    const PF_ParamDef d = host.paramAt(i, A_long(frame), standin::RenderSettings{});
    std::string v;
    switch (d.param_type) {
      case PF_Param_POINT:
        v = number(fixedToDouble(d.u.td.x_value)) + "," + number(fixedToDouble(d.u.td.y_value));
        break;
      case PF_Param_POPUP:
        for (const RemovalStyleName& style : kRemovalStyles)
          if (idValue(style.id) == d.u.pd.value) v = style.option;
        // A value that matches no style is printed as its number.
        if (v.empty()) v = std::to_string(d.u.pd.value);
        break;
      case PF_Param_FIX_SLIDER:
        v = number(fixedToDouble(d.u.fd.value));
        break;
      case PF_Param_SLIDER:
        v = std::to_string(d.u.sd.value);
        break;
      default:
        continue;
    }
    s += (s.empty() ? "" : ", ") + std::string(d.name) + " " + v;
  }
  return s;
}

// What the render at `frame` reads at a layer frame, for --dry-run.
std::string readAt(const Plan& p, const Layer& layer, long g) {
  // shown gives the frame whose picture serves for g, which may be another one, or nothing when g
  // is transparent.
  const std::optional<long> shown = layer.shown(g);
  if (!shown) {
    return layer.past.count(g) != 0 ? "frame " + std::to_string(g) + " transparent (past the ends)"
                                    : "frame " + std::to_string(g) + " transparent (missing)";
  }
  std::string s = p.in.at(*shown);
  // A still serves any frame number from one file, so only a sequence reports a substitute.
  if (*shown != g && p.in.isSequence())
    s += " (nearest to missing frame " + std::to_string(g) + ")";
  return s;
}

// Holds references, so the plan and the layer must outlive it.
struct Frames {
  const Plan& plan;
  const Layer& layer;
  std::function<long(long)> offsetAt;
  // The layer frames the render at `f` reads.
  std::vector<long> needs(long f) const {
    // Frame 10 with an offset of -2 needs 10 and 8; with an offset of 0 it needs only its own
    // picture.
    std::vector<long> v{plan.layerFrame(f)};
    const long offset = offsetAt(f);
    if (offset != 0) v.push_back(f + offset);
    return v;
  }
};

void dryRun(const Frames& fr, Effect& effect) {
  for (long f : fr.plan.frames) {
    std::string reads;
    for (long g : fr.needs(f)) reads += (reads.empty() ? "" : ", ") + readAt(fr.plan, fr.layer, g);
    std::printf("frame %ld: read %s; write %s; %s\n", f, reads.c_str(), fr.plan.out.at(f).c_str(),
                controlsAt(effect, f).c_str());
  }
}

void renderFrames(const Frames& fr, standin::Depth depth, bool legacy, const Log& log,
                  Effect& effect, SequenceSource& source, Timing& timing, Progress& progress) {
  const Plan& p = fr.plan;
  // If the loop throws, the destructors of loader and writer wait for their threads, which still
  // use timing, log and progress by reference.
  Loader loader(p.in, fr.layer.info, depth, p.ds, timing.read);
  Writer writer(timing.write);
  constexpr std::size_t kAhead = 3;  // frames decoded ahead of the render
  standin::World output;             // reused from frame to frame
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
    // Checked once per frame, so a render under way is completed first, and writes already queued
    // still finish as the writer is destroyed.
    if (interrupted()) throw Interrupted();
    const long f = frames[i];
    std::set<long> upcoming;
    // Covers this frame and up to three more: with ten frames, i = 0 starts 0 to 3 and i = 8 only
    // 8 and 9.
    for (std::size_t k = i; k < std::min(frames.size(), i + 1 + kAhead); ++k) {
      for (long g : fr.needs(frames[k])) {
        if (const std::optional<long> shown = fr.layer.shown(g)) {
          // The future is ignored on purpose: the call only starts the decode, and a later get for
          // the same frame finds it in the loader.
          loader.get(*shown);
          upcoming.insert(*shown);
        }
      }
    }
    SequenceSource::Frames held;
    for (long g : fr.needs(f)) {
      // Waits for the decode and rethrows its failure here. The key is the frame asked for, not
      // the one shown in its place, so one picture can stand under two keys.
      if (const std::optional<long> shown = fr.layer.shown(g)) held[g] = loader.get(*shown).get();
    }
    // Only after held has its pictures: their shared pointers keep them alive, while frames that
    // later renders need stay in the loader and are not decoded again.
    loader.keepOnly(upcoming);
    // The effect was given this source in runRender, so it must hold the frame's pictures before
    // render is called.
    source.hold(held);

    // Started after the wait for decoding, so the render time leaves that wait out. The time
    // logged for the frame runs from here until its file is written.
    const auto t0 = Clock::now();
    o.time = A_long(f);
    effect.render(o, output, p.several() ? "frame " + std::to_string(f) : "the image");
    Image result(w, h);
    placeInto(output, result);
    Image shown;
    if (p.view == View::Result) {
      shown = std::move(result);
    } else {
      // When the frame's own picture is transparent it is not in held, and a new Image of the
      // output's size takes its place.
      const auto in = held.find(p.layerFrame(f));
      shown = viewOf(p.view, in != held.end() ? imageOf(*in->second) : Image(w, h), result);
    }
    timing.render += since(t0);
    const std::string path = p.out.at(f);
    // May block while the queue is full, and may throw the failure of an earlier frame's write.
    // The callback runs on the writing thread, several possibly at once, so it copies f and path,
    // which change with the loop.
    writer.push(path, std::move(shown), fr.layer.info, [&log, &progress, f, path, t0] {
      log.frame(f, path, double(since(t0)) * 1e-9);
      progress.advance();
    });
  }
  source.hold({});
  // Rethrows a failed write; the writer's destructor alone would wait but drop the failure.
  writer.finish();
}

}  // namespace

void runRender(const RenderRequest& rq, const Log& log) {
  Plan plan = planOf(rq);
  // Done before the layer is probed, so the input of a skipped frame need not exist unless an
  // offset reaches it.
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
  // Sees the plan after --skip-existing has taken its frames out.
  if (plan.noClobber) refuseToClobber(plan);
  std::optional<Track> track;
  if (rq.track) track = Track::load(*rq.track);
  Layer layer = layerOf(plan);
  const standin::Depth depth = plan.depth.value_or(depthFor(layer.info));

  Effect effect(rq.module, plan.threads);
  auto source =
      std::make_shared<SequenceSource>(layer.info.width, layer.info.height, !plan.in.isSequence());
  effect.apply(source);
  effect.setControls(rq.controls);
  if (track) {
    const auto follow = [&](ParamId id, bool a) {
      // The callback gets its own copy of the track, so it does not depend on the local one. The
      // time it receives is the frame number, as the render uses a time step of 1.
      effect.host().animate(idValue(id), [t = *track, a](A_long time, PF_ParamDef& d) {
        const WirePoints w = t.at(time);
        d.u.td.x_value = toFixed(a ? w.ax : w.bx);
        d.u.td.y_value = toFixed(a ? w.ay : w.by);
      });
    };
    follow(ParamId::PointA, true);
    follow(ParamId::PointB, false);
  }

  // Frame Offset as the render at a frame reads it; 0 for a still.
  const bool sequence = plan.in.isSequence();
  standin::Host& host = effect.host();
  // Reads the controls at frame f, so an offset that changes over time gives each frame its own.
  // The slider counts only while the removal style is Frame Offset; otherwise the answer is 0.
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
  addOffsetFrames(plan, offsetAt, layer);
  // After addOffsetFrames, so that an output is also compared with the files only the offset
  // reads.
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
  const Frames frames{plan, layer, offsetAt};
  // Leaves after the checks above have run, but before the output folders are touched.
  if (plan.dryRun) {
    dryRun(frames, effect);
    return;
  }
  for (const std::string& folder : outputFolders(plan)) removeDeadLeftovers(folder);

  Timing timing;
  const auto wall0 = Clock::now();
  // The bar and the final statistics count from the same start. The bar stays off when the log
  // reports each frame.
  Progress progress(plan.frames.count(), !rq.quiet && !log.framesLogged(), wall0);
  renderFrames(frames, depth, rq.legacy, log, effect, *source, timing, progress);
  RunStats stats;
  stats.seconds = std::chrono::duration<double>(Clock::now() - wall0).count();
  progress.finish(stats.seconds);
  stats.frames = plan.frames.count();
  stats.width = int(standin::downsampledLength(layer.info.width, plan.ds));
  stats.height = int(standin::downsampledLength(layer.info.height, plan.ds));
  // Stage times are summed over threads that run side by side, so together they can exceed the
  // elapsed seconds.
  stats.reading = double(timing.read) * 1e-9;
  stats.rendering = double(timing.render) * 1e-9;
  stats.writing = double(timing.write) * 1e-9;
  log.done(stats, rq.stats);
}

}  // namespace cli

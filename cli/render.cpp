#include "cli/render.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <vector>

#include "cli/errors.h"
#include "cli/pipeline.h"
#include "cli/pixels.h"
#include "cli/plan.h"
#include "cli/progress.h"
#include "cli/sequence_source.h"
#include "cli/temp_files.h"
#include "cli/track.h"
#include "params/param_ids.h"

namespace cli {
namespace {

PF_Fixed toFixed(double v) { return static_cast<PF_Fixed>(std::llround(v * 65536.0)); }

void renderFrames(const Plan& p, const Layer& layer, standin::Depth depth, long offset, bool legacy,
                  bool quiet, Effect& effect, SequenceSource& source, Timing& timing) {
  Loader loader(p.in, layer.info, depth, p.ds, timing.read);
  Writer writer(timing.write);
  Progress progress(p.frames.count(), !quiet);
  const auto needs = [&](long f) {
    std::vector<long> v{p.layerFrame(f)};
    if (offset != 0 && layer.frames.count(f + offset) != 0) v.push_back(f + offset);
    return v;
  };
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
  const A_long w = standin::downsampledLength(layer.info.width, p.ds);
  const A_long h = standin::downsampledLength(layer.info.height, p.ds);

  const std::vector<long>& frames = p.frames.frames();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (interrupted()) throw Interrupted();
    const long f = frames[i];
    std::set<long> upcoming;
    for (std::size_t k = i; k < std::min(frames.size(), i + 1 + kAhead); ++k) {
      for (long g : needs(frames[k])) {
        loader.get(g);
        upcoming.insert(g);
      }
    }
    SequenceSource::Frames held;
    for (long g : needs(f)) held[g] = loader.get(g).get();
    loader.keepOnly(upcoming);
    source.hold(held);

    const auto t0 = Clock::now();
    o.time = A_long(f);
    effect.render(o, output, p.several() ? "frame " + std::to_string(f) : "the image");
    Image result(w, h);
    placeInto(output, result);
    Image shown = p.view == View::Result
                      ? std::move(result)
                      : viewOf(p.view, imageOf(*held.at(p.layerFrame(f))), result);
    timing.render += since(t0);
    writer.push(p.out.at(f), std::move(shown), layer.info);
    progress.advance(long(i) + 1);
  }
  source.hold({});
  writer.finish();
}

}  // namespace

void runRender(const RenderRequest& rq) {
  const Plan plan = planOf(rq);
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
      effect.host().animate(idValue(id), [t = *track, a](A_long time, PF_ParamDef& d) {
        const WirePoints w = t.at(time);
        d.u.td.x_value = toFixed(a ? w.ax : w.bx);
        d.u.td.y_value = toFixed(a ? w.ay : w.by);
      });
    };
    follow(ParamId::PointA, true);
    follow(ParamId::PointB, false);
  }

  const bool offsetStyle =
      plan.in.isSequence() && effect.style() == idValue(RemovalStyle::FrameOffset);
  const long offset = offsetStyle ? effect.frameOffset() : 0;
  if (offset != 0) addOffsetFrames(plan, offset, layer);
  checkOutputs(plan, layer.paths);
  for (const std::string& folder : outputFolders(plan)) removeDeadLeftovers(folder);
  if (!layer.absent.empty() && !rq.quiet) {
    std::fprintf(stderr,
                 "ferrowisp: note: Frame Offset %ld reads %s, not in the sequence: taken as "
                 "transparent, as a "
                 "host does past a layer's ends\n",
                 offset, frameList(layer.absent).c_str());
  }

  Timing timing;
  const auto wall0 = Clock::now();
  renderFrames(plan, layer, depth, offset, rq.legacy, rq.quiet, effect, *source, timing);
  const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();

  if (rq.stats) {
    const double r = double(timing.read) * 1e-9, x = double(timing.render) * 1e-9,
                 wr = double(timing.write) * 1e-9;
    const double busy = r + x + wr > 0 ? r + x + wr : 1;
    std::printf(
        "%ld frames %dx%d in %.2f s: %.2f fps; busy time: reading %.2f s (%.0f %%), rendering %.2f "
        "s (%.0f %%), "
        "writing %.2f s (%.0f %%)\n",
        plan.frames.count(), int(standin::downsampledLength(layer.info.width, plan.ds)),
        int(standin::downsampledLength(layer.info.height, plan.ds)), wall,
        double(plan.frames.count()) / wall, r, 100 * r / busy, x, 100 * x / busy, wr,
        100 * wr / busy);
  }
}

}  // namespace cli

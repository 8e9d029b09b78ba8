#include "cli/sequence/render_loop.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "cli/effect/sequence_source.h"
#include "cli/io/pixels.h"
#include "cli/io/plate.h"
#include "cli/sequence/workers.h"
#include "cli/shared/errors.h"
#include "cli/shared/progress.h"
#include "cli/shared/signals.h"
#include "cli/shared/temp_files.h"
#include "cli/wires/wire_copies.h"
#include "host/fixed.h"

namespace cli {
namespace {

// A frame the layer shows as transparent: no picture, every channel zero.
Loader::Frame blankFrame(const ImageInfo& info, standin::Depth depth, A_long w, A_long h) {
  auto plate = std::make_shared<Plate>();
  plate->info = info;
  plate->pixels.assign(info.spec.image_bytes(true), 0);
  return {plate, std::make_shared<const standin::World>(depth, w, h)};
}

// One note, before the first frame is written, of everything the first
// output cannot hold of its input.
void noteWhatWasNotCarried(const Plan& plan, const Log& log) {
  const OutputLayout& layout = plan.layout;
  const Layer& layer = plan.layer;
  const std::string& firstOut = plan.steps.front().output;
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

// The layer frame a render reads shown as a picture on disk, or none:
// transparent.
std::vector<std::pair<long, std::optional<long>>> shownReads(const Plan& plan,
                                                             const FrameStep& step) {
  std::vector<std::pair<long, std::optional<long>>> v;
  for (long g : step.reads) v.emplace_back(g, plan.layer.shown(g));
  return v;
}

// A frame's picture, decoded. The pixels of a frame are read only when it is
// rendered (its header was read with the plan's): a damaged one ends the run
// there, naming the frame, with every frame before it written.
Loader::Frame readFrame(Loader& loader, long shown, long frame, const Settings& p) {
  try {
    return loader.get(shown).get();
  } catch (const Failure& e) {
    if (e.exit() != Exit::Input || !p.several()) throw;
    std::string why = e.what();
    why += " (read for frame " + std::to_string(frame) + "; the frames before it are written";
    why += p.skipExisting ? ")" : ": once the input is mended, --skip-existing renders the rest)";
    fail(Exit::Input, why);
  }
}

}  // namespace

void executePlan(const Plan& plan, Effect& effect, const Log& log, bool quiet, bool askedStats) {
  const Settings& p = plan.settings;
  const Layer& layer = plan.layer;
  const standin::Depth depth = plan.depth;
  createOutputFolders(p);
  for (const std::string& folder : outputFolders(p)) removeDeadLeftovers(folder);
  if (p.view == View::Result) noteWhatWasNotCarried(plan, log);

  auto source =
      std::make_shared<SequenceSource>(layer.info.width, layer.info.height, !p.in.isSequence());
  effect.host().setLayer(source);
  std::optional<WireCopies> copies;
  if (plan.fit || plan.stacked) copies.emplace(effect, plan.given, plan.fit);

  Timing timing;
  const auto wall0 = Clock::now();
  Progress progress(long(plan.steps.size()), !quiet && !log.framesLogged(), wall0);
  {
    Crew crew(threadBudget(p));
    const std::size_t ahead = plan.inFlight.ahead;
    Loader loader(p.in, layer.info, depth, p.ds, timing.read, crew);
    Writer writer(timing.write, crew, plan.inFlight.behind);
    // Every render goes into the one output; the files waiting to be written
    // reuse the buffers of those written.
    Spares<OutputFrame> files;
    const auto output = std::make_shared<standin::World>();
    standin::FrameOptions o;
    o.depth = depth;
    o.timeStep = o.localTimeStep = 1;  // time = frame number
    o.timeScale = 24;
    o.downsampleX = o.downsampleY = p.ds;
    o.pixelAspect = p.aspect;
    o.smart = !plan.legacy;
    o.outputInit = standin::Init::Zero;
    const A_long w = standin::downsampledLength(layer.info.width, p.ds);
    const A_long h = standin::downsampledLength(layer.info.height, p.ds);
    const double scale = double(p.ds.den) / p.ds.num;

    const std::vector<FrameStep>& steps = plan.steps;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (interrupted()) throw Interrupted();
      const FrameStep& step = steps[i];
      const long f = step.frame;
      std::set<long> upcoming;
      for (std::size_t k = i; k < std::min(steps.size(), i + 1 + ahead); ++k) {
        for (const auto& [g, shown] : shownReads(plan, steps[k])) {
          if (!shown) continue;
          loader.get(*shown);
          upcoming.insert(*shown);
        }
      }
      SequenceSource::Frames held;
      Loader::Frame own;  // the rendered frame's picture; none when it is transparent
      for (const auto& [g, shown] : shownReads(plan, step)) {
        if (!shown) continue;
        const Loader::Frame frame = readFrame(loader, *shown, f, p);
        held[g] = frame.layer;
        if (g == p.layerFrame(f)) own = frame;
      }
      loader.keepOnly(upcoming);
      source->hold(held);
      setControls(effect, step.controls);
      if (copies) {
        // A transparent frame has no wire to fit: the last fits stand.
        const standin::World blank = own.layer ? standin::World() : standin::World(depth, w, h);
        copies->prepare(f, step.wires, fixedToDouble(step.controls.thickness),
                        own.layer ? *own.layer : blank, scale);
      }

      const auto t0 = Clock::now();
      std::function<void()> write;
      {
        const Crew::Render exclusive(crew);  // the threads no read or write uses
        const auto r0 = Clock::now();
        o.time = A_long(f);
        o.threads = exclusive.threads();
        const std::string what = p.several() ? "frame " + std::to_string(f) : "the image";
        if (copies) {
          copies->render(o, *output, *source, held, p.layerFrame(f), what);
        } else {
          effect.render(o, *output, what);
        }
        // The write holds only the file's header and pixels: the plate,
        // the layer and the result are free for the next frames.
        const std::shared_ptr<OutputFrame> file = files.take();
        if (p.view == View::Result) {
          if (!own.plate) own = blankFrame(layer.info, depth, w, h);
          outputPixels(plan.layout, *own.plate, *own.layer, *output, exclusive.threads(), *file);
        } else {
          Image result(w, h);
          placeInto(*output, result);
          viewPixels(plan.layout, layer.info.spec,
                     viewOf(p.view, own.layer ? imageOf(*own.layer) : Image(w, h), result), *file);
        }
        write = [path = step.output, file]() { writeOutput(path, *file); };
        timing.render += since(r0);
      }
      // Outside the render's hold on the budget: a full queue waits for a write.
      const std::string input = p.numbered ? "" : p.in.at(f);
      writer.push(std::move(write), [&log, &progress, f, input, path = step.output, t0] {
        const double seconds = double(since(t0)) * 1e-9;
        if (input.empty()) {
          log.frame(f, path, seconds);
        } else {
          log.image(input, path, seconds);
        }
        progress.advance();
      });
    }
    source->hold({});
    writer.finish();
  }

  RunStats stats;
  stats.seconds = std::chrono::duration<double>(Clock::now() - wall0).count();
  progress.finish(stats.seconds);
  // A note a wire not found; a still has no frame number, and no fit before it.
  for (const auto& [wire, frames] : copies ? copies->lost() : WireCopies::Lost{}) {
    std::string note = "--fit found no wire near the rough points";
    if (copies->wireCount() > 1) note += " of wire " + std::to_string(wire + 1);
    note += p.numbered ? " on " + frameList(frames) +
                             ": rendered with the last fit before, where there is one, else the "
                             "points as given"
                       : ": rendered with the points as given";
    log.note(note);
  }
  stats.frames = long(plan.steps.size());
  stats.width = int(standin::downsampledLength(layer.info.width, p.ds));
  stats.height = int(standin::downsampledLength(layer.info.height, p.ds));
  stats.reading = double(timing.read) * 1e-9;
  stats.rendering = double(timing.render) * 1e-9;
  stats.writing = double(timing.write) * 1e-9;
  if (copies) stats.fitting = copies->seconds();
  log.done(stats, askedStats);
}

}  // namespace cli

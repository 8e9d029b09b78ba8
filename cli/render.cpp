#include "cli/render.h"

#include <sys/stat.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <vector>

#include "cli/errors.h"
#include "cli/frames.h"
#include "cli/image_io.h"
#include "cli/pixels.h"
#include "cli/progress.h"
#include "cli/sequence_source.h"
#include "cli/track.h"
#include "params/param_ids.h"

namespace cli {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;
using Nanos = std::atomic<std::int64_t>;

std::int64_t since(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
}

PF_Fixed toFixed(double v) { return static_cast<PF_Fixed>(std::llround(v * 65536.0)); }

View parseView(const std::string& t) {
  if (t == "result") return View::Result;
  if (t == "difference") return View::Difference;
  if (t == "side-by-side") return View::SideBySide;
  fail(Exit::Usage, "--view '" + t + "': use result, difference or side-by-side");
}

PF_RationalScale parseAspect(const std::string& t) {
  const auto bad = [&]() {
    fail(Exit::Usage, "--pixel-aspect '" + t +
                          "': give NUM/DEN with whole numbers from 1 to 1000000, such as 2/1");
  };
  const std::size_t slash = t.find('/');
  const auto part = [&](std::size_t b, std::size_t e) {
    long v = 0;
    const auto [p, ec] = std::from_chars(t.data() + b, t.data() + e, v);
    if (b == e || ec != std::errc{} || p != t.data() + e || v < 1 || v > 1000000) bad();
    return v;
  };
  if (slash == std::string::npos) return PF_RationalScale{A_long(part(0, t.size())), 1};
  return PF_RationalScale{A_long(part(0, slash)), A_u_long(part(slash + 1, t.size()))};
}

standin::Depth depthFor(const ImageInfo& info) {
  if (info.isFloat) return standin::Depth::F32;
  return info.bits <= 8 ? standin::Depth::U8 : standin::Depth::U16;
}

std::string canonical(const std::string& path) {
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(fs::absolute(path), ec);
  return ec ? fs::absolute(path).lexically_normal().string() : p.string();
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::string frameList(const std::set<long>& frames) {
  if (frames.size() == 1) return "frame " + std::to_string(*frames.begin());
  return std::to_string(frames.size()) + " frames (" + std::to_string(*frames.begin()) + " to " +
         std::to_string(*frames.rbegin()) + ")";
}

// Decodes frames ahead of the render on their own threads.
class Loader {
 public:
  using Frame = std::shared_ptr<const standin::World>;
  Loader(const FramePattern& in, const ImageInfo& info, standin::Depth depth, PF_RationalScale ds,
         Nanos& nanos)
      : in_(in), info_(info), depth_(depth), ds_(ds), nanos_(nanos) {}

  std::shared_future<Frame> get(long frame) {
    auto it = loads_.find(frame);
    if (it != loads_.end()) return it->second;
    auto task = std::async(std::launch::async, [this, frame]() -> Frame {
      const auto t0 = Clock::now();
      const std::string path = in_.at(frame);
      ImageInfo seen;
      const Image image = readImage(path, &seen);
      if (seen.width != info_.width || seen.height != info_.height) {
        fail(Exit::Input, "input '" + path + "' is " + std::to_string(seen.width) + "x" +
                              std::to_string(seen.height) + ", the sequence is " +
                              std::to_string(info_.width) + "x" + std::to_string(info_.height));
      }
      auto world = std::make_shared<const standin::World>(layerWorld(image, depth_, ds_, ds_));
      nanos_ += since(t0);
      return world;
    });
    return loads_.emplace(frame, task.share()).first->second;
  }

  void keepOnly(const std::set<long>& frames) {
    for (auto it = loads_.begin(); it != loads_.end();) {
      it = frames.count(it->first) != 0 ? std::next(it) : loads_.erase(it);
    }
  }

  ~Loader() {
    for (auto& [frame, f] : loads_) f.wait();
  }

 private:
  const FramePattern& in_;
  ImageInfo info_;
  standin::Depth depth_;
  PF_RationalScale ds_;
  Nanos& nanos_;
  std::map<long, std::shared_future<Frame>> loads_;
};

// Encodes results on their own threads, a few at a time.
class Writer {
 public:
  explicit Writer(Nanos& nanos) : nanos_(nanos) {}
  ~Writer() {
    for (auto& w : pending_) w.wait();
  }

  void push(std::string path, Image image, const ImageInfo& info) {
    while (pending_.size() >= kPending) drainOne();
    pending_.push_back(std::async(std::launch::async,
                                  [this, path = std::move(path), image = std::move(image), info]() {
                                    const auto t0 = Clock::now();
                                    writeImage(path, image, info);
                                    nanos_ += since(t0);
                                  }));
  }

  void finish() {
    while (!pending_.empty()) drainOne();
  }

 private:
  static constexpr std::size_t kPending = 4;
  void drainOne() {
    std::future<void> f = std::move(pending_.front());
    pending_.pop_front();
    f.get();
  }
  Nanos& nanos_;
  std::deque<std::future<void>> pending_;
};

}  // namespace

standin::Depth parseDepth(const std::string& t) {
  if (t == "8") return standin::Depth::U8;
  if (t == "16") return standin::Depth::U16;
  if (t == "32") return standin::Depth::F32;
  fail(Exit::Usage, "--depth '" + t + "': use 8, 16 or 32 (bits per channel)");
}

int parseCount(const std::string& option, const std::string& t, int lo, int hi) {
  int v = 0;
  const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc{} || p != t.data() + t.size() || v < lo || v > hi) {
    fail(Exit::Usage, option + " '" + t + "': use a whole number from " + std::to_string(lo) +
                          " to " + std::to_string(hi));
  }
  return v;
}

namespace {

// What the command line asks for, checked before any file is touched.
struct Plan {
  FramePattern in;
  FramePattern out;
  FrameRange frames;
  View view = View::Result;
  int threads = 0;
  PF_RationalScale ds{1, 1};
  PF_RationalScale aspect{1, 1};
  std::optional<standin::Depth> depth;
  bool several() const { return in.isSequence() || out.isSequence(); }
  // The key of a frame's picture in the layer: a still is frame 0 at every time.
  long layerFrame(long f) const { return in.isSequence() ? f : 0; }
};

Plan planOf(const RenderRequest& rq) {
  Plan p;
  p.in = FramePattern::parse(rq.input, "IN");
  p.out = FramePattern::parse(rq.output, "OUT");
  checkOutputType(p.out.at(0));
  std::optional<FrameRange> range;
  if (rq.frames) range = parseFrameRange(*rq.frames);
  for (const FramePattern* pattern : {&p.in, &p.out}) {
    if (pattern->isSequence() && !range) {
      fail(Exit::Usage,
           std::string(pattern == &p.in ? "IN" : "OUT") + " '" + pattern->text() +
               "' is a frame pattern: give the frames to render with --frames FIRST-LAST");
    }
  }
  p.frames = range.value_or(FrameRange{});
  if (p.frames.count() > 1 && !p.out.isSequence()) {
    fail(Exit::Usage, "--frames " + *rq.frames + " renders " + std::to_string(p.frames.count()) +
                          " frames: OUT needs a frame pattern such as name.%04d.exr");
  }
  p.view = parseView(rq.view.value_or("result"));
  p.threads = rq.threads ? parseCount("--threads", *rq.threads, 1, 1024) : 0;
  p.ds = {1, A_u_long(rq.downsample ? parseCount("--downsample", *rq.downsample, 1, 1000) : 1)};
  if (rq.pixelAspect) p.aspect = parseAspect(*rq.pixelAspect);
  if (rq.depth) p.depth = parseDepth(*rq.depth);
  if (rq.track && (rq.controls.pointA || rq.controls.pointB)) {
    fail(Exit::Usage,
         "--track places both points on every frame: leave out --point-a and --point-b");
  }
  return p;
}

// Refuses an output that is one of the inputs, by name or as the same file,
// and an output folder that does not exist.
void checkOutputs(const Plan& p, const std::vector<std::string>& inputs) {
  std::set<std::string> names;
  std::set<std::pair<dev_t, ino_t>> ids;
  for (const std::string& path : inputs) {
    names.insert(canonical(path));
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) ids.emplace(st.st_dev, st.st_ino);
  }
  std::set<fs::path> folders;
  for (long f = p.frames.first; f <= p.frames.last; ++f) {
    const std::string o = p.out.at(f);
    struct stat st {};
    if (names.count(canonical(o)) != 0 ||
        (::stat(o.c_str(), &st) == 0 && ids.count({st.st_dev, st.st_ino}) != 0)) {
      fail(Exit::Usage, "OUT '" + o + "' is an input file: refusing to write over it");
    }
    folders.insert(fs::path(o).parent_path());
    if (!p.out.isSequence()) break;
  }
  for (const fs::path& dir : folders) {
    std::error_code ec;
    if (!dir.empty() && !fs::is_directory(dir, ec)) {
      fail(Exit::Output,
           "cannot write '" + p.out.text() + "': the folder '" + dir.string() + "' does not exist");
    }
  }
}

// The layer's frames: every one a render reads is looked at up front, so a
// missing or broken frame stops the run before anything is written.
struct Layer {
  ImageInfo info;
  std::vector<std::string> paths;  // of every file read
  std::set<long> frames;           // keys of the pictures on disk
  std::set<long> absent;           // read by Frame Offset, not on disk

  void add(const std::string& path, long frame) {
    const ImageInfo seen = probeImage(path);
    if (seen.width != info.width || seen.height != info.height) {
      fail(Exit::Input, "input '" + path + "' is " + std::to_string(seen.width) + "x" +
                            std::to_string(seen.height) + ", but '" + paths.front() + "' is " +
                            std::to_string(info.width) + "x" + std::to_string(info.height) +
                            ": the frames of a sequence must be one size");
    }
    paths.push_back(path);
    frames.insert(frame);
  }
};

Layer layerOf(const Plan& p) {
  Layer l;
  l.paths.push_back(p.in.at(p.frames.first));
  l.info = probeImage(l.paths.front());
  l.frames.insert(p.layerFrame(p.frames.first));
  if (p.in.isSequence()) {
    for (long f = p.frames.first + 1; f <= p.frames.last; ++f) l.add(p.in.at(f), f);
  }
  return l;
}

// Frame Offset reads other frames of the sequence, inside the range or not.
void addOffsetFrames(const Plan& p, long offset, Layer& l) {
  for (long f = p.frames.first; f <= p.frames.last; ++f) {
    const long g = f + offset;
    if (l.frames.count(g) != 0) continue;
    const std::string path = p.in.at(g);
    if (g >= 0 && exists(path)) {
      l.add(path, g);
    } else {
      l.absent.insert(g);
    }
  }
}

struct Timing {
  Nanos read{0};
  Nanos render{0};
  Nanos write{0};
};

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
  constexpr long kAhead = 3;  // frames decoded ahead of the render
  standin::World output;      // reused from frame to frame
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

  for (long f = p.frames.first; f <= p.frames.last; ++f) {
    std::set<long> upcoming;
    for (long k = f; k <= std::min(p.frames.last, f + kAhead); ++k) {
      for (long g : needs(k)) {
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
    progress.advance(f - p.frames.first + 1);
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

#include "cli/render.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <charconv>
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
    fail(Exit::Usage, "--pixel-aspect '" + t + "': give NUM/DEN with whole numbers from 1 to 1000000, such as 2/1");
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
  Loader(const FramePattern& in, const ImageInfo& info, standin::Depth depth, PF_RationalScale ds, Nanos& nanos)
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
        fail(Exit::Input, "input '" + path + "' is " + std::to_string(seen.width) + "x" + std::to_string(seen.height) +
                              ", the sequence is " + std::to_string(info_.width) + "x" + std::to_string(info_.height));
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
    pending_.push_back(std::async(std::launch::async, [this, path = std::move(path), image = std::move(image), info]() {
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
    fail(Exit::Usage, option + " '" + t + "': use a whole number from " + std::to_string(lo) + " to " +
                          std::to_string(hi));
  }
  return v;
}

void runRender(const RenderRequest& rq) {
  // ---- The command line, before any file is touched
  const FramePattern in = FramePattern::parse(rq.input, "IN");
  const FramePattern out = FramePattern::parse(rq.output, "OUT");
  checkOutputType(out.at(0));
  std::optional<FrameRange> range;
  if (rq.frames) range = parseFrameRange(*rq.frames);
  for (const FramePattern* p : {&in, &out}) {
    if (p->isSequence() && !range) {
      fail(Exit::Usage, std::string(p == &in ? "IN" : "OUT") + " '" + p->text() +
                            "' is a frame pattern: give the frames to render with --frames FIRST-LAST");
    }
  }
  const FrameRange frames = range.value_or(FrameRange{});
  if (frames.count() > 1 && !out.isSequence()) {
    fail(Exit::Usage, "--frames " + *rq.frames + " renders " + std::to_string(frames.count()) +
                          " frames: OUT needs a frame pattern such as name.%04d.exr");
  }
  const View view = parseView(rq.view.value_or("result"));
  const int threads = rq.threads ? parseCount("--threads", *rq.threads, 1, 1024) : 0;
  const int downsample = rq.downsample ? parseCount("--downsample", *rq.downsample, 1, 1000) : 1;
  const PF_RationalScale ds{1, A_u_long(downsample)};
  const PF_RationalScale aspect = rq.pixelAspect ? parseAspect(*rq.pixelAspect) : PF_RationalScale{1, 1};
  std::optional<standin::Depth> depthAsked;
  if (rq.depth) depthAsked = parseDepth(*rq.depth);
  if (rq.track && (rq.controls.pointA || rq.controls.pointB)) {
    fail(Exit::Usage, "--track places both points on every frame: leave out --point-a and --point-b");
  }

  // ---- The inputs, every frame looked at before anything is rendered
  std::optional<Track> track;
  if (rq.track) track = Track::load(*rq.track);
  const ImageInfo info = probeImage(in.at(frames.first));
  std::vector<std::string> inputPaths{in.at(frames.first)};
  const auto checkSize = [&](const std::string& path, const ImageInfo& seen) {
    if (seen.width != info.width || seen.height != info.height) {
      fail(Exit::Input, "input '" + path + "' is " + std::to_string(seen.width) + "x" + std::to_string(seen.height) +
                            ", but '" + inputPaths.front() + "' is " + std::to_string(info.width) + "x" +
                            std::to_string(info.height) + ": the frames of a sequence must be one size");
    }
  };
  if (in.isSequence()) {
    for (long f = frames.first + 1; f <= frames.last; ++f) {
      const std::string path = in.at(f);
      checkSize(path, probeImage(path));
      inputPaths.push_back(path);
    }
  }
  const standin::Depth depth = depthAsked.value_or(depthFor(info));

  // ---- The effect
  Effect effect(rq.module, threads);
  auto source = std::make_shared<SequenceSource>(info.width, info.height, !in.isSequence());
  effect.apply(source);
  effect.setControls(rq.controls);
  if (track) {
    const auto follow = [&](ParamId id, bool a) {
      effect.host().animate(idValue(id), [t = *track, a](A_long time, PF_ParamDef& d) {
        const WirePoints p = t.at(time);
        d.u.td.x_value = toFixed(a ? p.ax : p.bx);
        d.u.td.y_value = toFixed(a ? p.ay : p.by);
      });
    };
    follow(ParamId::PointA, true);
    follow(ParamId::PointB, false);
  }

  // Frame Offset reads other frames of the sequence, inside the range or not.
  const bool offsetFrames = in.isSequence() && effect.style() == idValue(RemovalStyle::FrameOffset) &&
                            effect.frameOffset() != 0;
  const long offset = offsetFrames ? effect.frameOffset() : 0;
  std::set<long> readable;
  for (long f = frames.first; f <= frames.last; ++f) readable.insert(in.isSequence() ? f : 0);
  std::set<long> absent;
  if (offsetFrames) {
    for (long f = frames.first; f <= frames.last; ++f) {
      const long g = f + offset;
      if (g >= frames.first && g <= frames.last) continue;
      const std::string path = in.at(g);
      if (g >= 0 && exists(path)) {
        if (readable.insert(g).second) {
          checkSize(path, probeImage(path));
          inputPaths.push_back(path);
        }
      } else {
        absent.insert(g);
      }
    }
  }

  // ---- Never write over a frame that is read
  {
    std::set<std::string> names;
    std::set<std::pair<dev_t, ino_t>> ids;
    for (const std::string& p : inputPaths) {
      names.insert(canonical(p));
      struct stat st {};
      if (::stat(p.c_str(), &st) == 0) ids.emplace(st.st_dev, st.st_ino);
    }
    for (long f = frames.first; f <= frames.last; ++f) {
      const std::string o = out.at(f);
      struct stat st {};
      if (names.count(canonical(o)) != 0 || (::stat(o.c_str(), &st) == 0 && ids.count({st.st_dev, st.st_ino}) != 0)) {
        fail(Exit::Usage, "OUT '" + o + "' is an input file: refusing to write over it");
      }
      if (!out.isSequence()) break;
    }
    std::set<fs::path> folders;
    for (long f = frames.first; f <= frames.last && out.isSequence(); ++f) folders.insert(fs::path(out.at(f)).parent_path());
    folders.insert(fs::path(out.at(frames.first)).parent_path());
    for (const fs::path& dir : folders) {
      std::error_code ec;
      if (!dir.empty() && !fs::is_directory(dir, ec)) {
        fail(Exit::Output, "cannot write '" + out.text() + "': the folder '" + dir.string() + "' does not exist");
      }
    }
  }

  if (!absent.empty() && !rq.quiet) {
    std::fprintf(stderr, "ferrowisp: note: Frame Offset %ld reads %s, not in the sequence: taken as transparent, as a host does past a layer's ends\n",
                 offset, frameList(absent).c_str());
  }

  // ---- Frames
  Nanos readNanos{0}, renderNanos{0}, writeNanos{0};
  const auto wall0 = Clock::now();
  {
    Loader loader(in, info, depth, ds, readNanos);
    Writer writer(writeNanos);
    Progress progress(frames.count(), !rq.quiet);
    const auto needs = [&](long f) {
      std::vector<long> v{in.isSequence() ? f : 0};
      if (offsetFrames && readable.count(f + offset) != 0) v.push_back(f + offset);
      return v;
    };
    constexpr long kAhead = 3;
    ImageInfo outInfo = info;
    standin::World output;
    standin::FrameOptions o;
    o.depth = depth;
    o.timeStep = o.localTimeStep = 1;
    o.timeScale = 24;
    o.downsampleX = o.downsampleY = ds;
    o.pixelAspect = aspect;
    o.smart = !rq.legacy;
    o.outputInit = standin::Init::Zero;
    const A_long w = standin::downsampledLength(info.width, ds);
    const A_long h = standin::downsampledLength(info.height, ds);

    for (long f = frames.first; f <= frames.last; ++f) {
      std::set<long> upcoming;
      for (long k = f; k <= std::min(frames.last, f + kAhead); ++k) {
        for (long g : needs(k)) {
          loader.get(g);
          upcoming.insert(g);
        }
      }
      SequenceSource::Frames held;
      for (long g : needs(f)) held[g] = loader.get(g).get();
      loader.keepOnly(upcoming);
      source->hold(held);

      const auto t0 = Clock::now();
      o.time = A_long(f);
      effect.render(o, output, in.isSequence() || out.isSequence() ? "frame " + std::to_string(f) : "the image");
      Image result(w, h);
      placeInto(output, result);
      Image shown = view == View::Result ? std::move(result)
                                         : viewOf(view, imageOf(*held.at(in.isSequence() ? f : 0)), result);
      renderNanos += since(t0);
      writer.push(out.at(f), std::move(shown), outInfo);
      progress.advance(f - frames.first + 1);
    }
    source->hold({});
    writer.finish();
  }
  const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();

  if (rq.stats) {
    const double r = double(readNanos) * 1e-9, x = double(renderNanos) * 1e-9, wr = double(writeNanos) * 1e-9;
    const double busy = r + x + wr > 0 ? r + x + wr : 1;
    std::printf("%ld frames %dx%d in %.2f s: %.2f fps; busy time: reading %.2f s (%.0f %%), rendering %.2f s (%.0f %%), "
                "writing %.2f s (%.0f %%)\n",
                frames.count(), int(standin::downsampledLength(info.width, ds)),
                int(standin::downsampledLength(info.height, ds)), wall, double(frames.count()) / wall, r,
                100 * r / busy, x, 100 * x / busy, wr, 100 * wr / busy);
  }
}

}  // namespace cli

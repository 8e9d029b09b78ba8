// The wire kernel under the stand-in host's iterate over a UHD frame, per depth
// and style. Two frames: a thin wire, whose band covers a third of a percent,
// so nearly every pixel is rejected (the cost outside the band); and a band over
// nearly the whole frame (the cost inside it). Beside them the same iteration
// with an empty pixel function, the floor any pixel function pays.
//
// Counters: time_per_px, seconds per pixel of the fastest frame; band_share,
// the share of the frame inside the band; vs_empty, the wire's fastest frame
// over the empty function's fastest, the two iterated alternately. Target:
// vs_empty at most 1.3 for the thin wire at every depth.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "bench/bench_support.h"
#include "host/suite_handler.h"
#include "params/param_ids.h"
#include "standin/host.h"
#include "wire/kernel.h"

namespace {

using bench::kHeight;
using bench::kPixels;
using bench::kWidth;

enum class Frame { ThinWire, MostlyBand };

struct Segment {
  double ax, ay, bx, by;
  double thickness;  // half-width, working units
};

Segment segmentOf(Frame frame) {
  // Corner to corner, Thickness 3; or along the middle row, reaching past the
  // frame's sides so no pixel is in a taper, as wide as half the frame.
  return frame == Frame::ThinWire
             ? Segment{0.0, 0.0, double(kWidth), double(kHeight), 3.0}
             : Segment{-100.0, kHeight / 2.0, kWidth + 100.0, kHeight / 2.0, kHeight / 2.0};
}

constexpr double kSlope = 0.5;
constexpr double kMirrorBlend = 0.25;

// One command of the stand-in host at one depth, with the frame, the input it
// samples and the layer at the offset time, and the iterate suite acquired as
// the effect acquires it.
template <typename Pixel>
class KernelRun {
 public:
  KernelRun(int threads, RemovalStyle style, Frame frame)
      : host_(nullptr),
        command_(host_, settings(threads)),
        scope_(command_.enter()),
        suites_(command_.in().pica_basicP),
        input_(bench::texturedFrame(bench::kDepth<Pixel>).clone()),
        offset_(input_.clone()),
        output_(input_.clone()),
        iterate_(suites_.get<typename DepthSuites<Pixel>::Iterate>().iterate) {
    host_.setLogging(false);
    fill(style, segmentOf(frame));
  }

  PF_Err iterate(PF_IteratePixelFunc<Pixel> pixel) {
    PF_EffectWorld& out = output_.pf();
    return iterate_(&command_.in(), 0, kHeight, nullptr, &out.extent_hint, &info_, pixel, &out);
  }

  // Share of the frame's pixels inside the band, by the kernel's own test.
  double bandShare() const {
    std::int64_t inside = 0;
    for (A_long y = 0; y < kHeight; ++y) {
      for (A_long x = 0; x < kWidth; ++x) {
        const double dx = x - info_.ax;
        const double dy = y - info_.ay;
        const double across = info_.dirY * dx - info_.dirX * dy;
        const double along = info_.dirX * dx + info_.dirY * dy;
        inside += std::abs(across) < info_.thickness && along > 0.0 && along < info_.length;
      }
    }
    return double(inside) / kPixels;
  }

 private:
  static standin::RenderSettings settings(int threads) {
    standin::RenderSettings s;
    s.depth = bench::kDepth<Pixel>;
    s.threads = threads;
    return s;
  }

  // As the render set-up fills it at full resolution with square pixels.
  void fill(RemovalStyle style, const Segment& s) {
    info_.ax = s.ax;
    info_.ay = s.ay;
    info_.length = std::hypot(s.bx - s.ax, s.by - s.ay);
    info_.dirX = (s.bx - s.ax) / info_.length;
    info_.dirY = (s.by - s.ay) / info_.length;
    info_.thickness = s.thickness;
    info_.invThickness = 1.0 / s.thickness;
    info_.mirrorBlend = kMirrorBlend;
    const bool ramps = style == RemovalStyle::Fade || style == RemovalStyle::FrameOffset;
    info_.slope = ramps ? 1.001 - kSlope : kSlope;
    info_.invSlope = 1.0 / info_.slope;
    info_.style = idValue(style);
    info_.scaleX = info_.scaleY = 1.0;
    info_.toFixedX = info_.toFixedY = 65536.0;
    info_.endScale = 1.0 / (((info_.scaleY + info_.scaleX) * 1.414) * 0.5);
    info_.effectRef = command_.in().effect_ref;
    info_.sampPB.src = &input_.pf();
    if (style == RemovalStyle::FrameOffset) info_.offsetWorld = &offset_.pf();
    if (!ramps) {
      info_.subpixelSample =
          DepthSampler(suites_.get<typename DepthSuites<Pixel>::Sampling>().subpixel_sample);
    }
  }

  standin::Host host_;
  standin::Command command_;
  standin::Command::Scope scope_;
  AEGP_SuiteHandler suites_;
  standin::World input_;
  standin::World offset_;
  standin::World output_;
  PF_IterateFunc<Pixel> iterate_;
  WireInfo info_{};
};

template <typename Pixel>
void emptyIteration(benchmark::State& state, int threads) {
  KernelRun<Pixel> run(threads, RemovalStyle::Fade, Frame::ThinWire);
  double fastest = 1e300;
  for (auto _ : state) {
    const double seconds = bench::wallSeconds([&] {
      if (run.iterate(&bench::emptyPixel<Pixel>) != PF_Err_NONE)
        state.SkipWithError("iterate failed");
    });
    fastest = std::min(fastest, seconds);
    state.SetIterationTime(seconds);
  }
  state.counters["time_per_px"] = bench::perPixel(fastest);
}

template <typename Pixel>
void wireIteration(benchmark::State& state, int threads, RemovalStyle style, Frame frame) {
  KernelRun<Pixel> run(threads, style, frame);
  bench::Alternation pairs;
  for (auto _ : state) {
    const double empty = bench::wallSeconds([&] { run.iterate(&bench::emptyPixel<Pixel>); });
    const double wire = bench::wallSeconds([&] {
      if (run.iterate(&wirePixel<Pixel>) != PF_Err_NONE) state.SkipWithError("kernel failed");
    });
    pairs.add(wire, empty);
    state.SetIterationTime(wire);
  }
  state.counters["time_per_px"] = bench::perPixel(pairs.fastest());
  state.counters["vs_empty"] = pairs.ratio();
  state.counters["band_share"] = run.bandShare();
}

template <typename Pixel>
void registerDepth(int threads) {
  const char* depth = standin::depthName(bench::kDepth<Pixel>);
  const std::string label = bench::threadsLabel(threads);
  benchmark::RegisterBenchmark(bench::joinName({"kernel", depth, "empty", label}).c_str(),
                               emptyIteration<Pixel>, threads)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  for (const RemovalStyleName& style : kRemovalStyles) {
    for (Frame frame : {Frame::ThinWire, Frame::MostlyBand}) {
      const char* frameName = frame == Frame::ThinWire ? "thin" : "band";
      benchmark::RegisterBenchmark(
          bench::joinName({"kernel", depth, style.option, frameName, label}).c_str(),
          wireIteration<Pixel>, threads, style.id, frame)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
}

bool registerAll() {
  for (int threads : {1, 0}) {
    registerDepth<PF_Pixel8>(threads);
    registerDepth<PF_Pixel16>(threads);
    registerDepth<PF_PixelFloat>(threads);
  }
  return true;
}

const bool registered = registerAll();

}  // namespace

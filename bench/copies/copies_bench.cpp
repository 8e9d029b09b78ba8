// What a cable of many segments costs next to one straight wire: a UHD
// frame rendered through the command line's stacked copies, as `render`
// renders it, the module loaded from beside this program.
//
//   copies/DEPTH/threads:N   a sagging cable of 30 segments (10 % of its
//                            span) against a straight wire across the same
//                            span, both Displace at Thickness 3, rendered
//                            alternately; the cable's copies each over their
//                            band, the straight wire over the whole frame.
//
// Counters: vs_straight, the cable's fastest frame over the straight wire's
// fastest; straight_ms, the straight wire's fastest; whole_frame_ms, the
// cable with every copy over the whole frame (the legacy command), for how
// much the bands save. Target: vs_straight at most 2.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "cli/effect/effect.h"
#include "cli/effect/sequence_source.h"
#include "cli/wires/wire_copies.h"
#include "params/param_ids.h"
#include "params/removal_styles.h"

namespace {

using bench::kHeight;
using bench::kWidth;

constexpr int kSegments = 30;
constexpr double kThickness = 3.0;
constexpr double kLeft = 120, kRight = kWidth - 120.0, kEnds = 400;  // the span, layer pixels

cli::Wires straightWire() { return {{{kLeft, kEnds}, {kRight, kEnds}}}; }

// A parabola through both ends, its middle 10 % of the span below them.
cli::Wires saggingCable() {
  const double sag = 0.1 * (kRight - kLeft);
  cli::Wire w;
  for (int i = 0; i <= kSegments; ++i) {
    const double t = double(i) / kSegments;
    w.push_back({kLeft + t * (kRight - kLeft), kEnds + 4 * sag * t * (1 - t)});
  }
  return {w};
}

void copies(benchmark::State& state, standin::Depth depth, int threads) {
  cli::Effect effect(cli::defaultModulePath(), threads);
  auto source = std::make_shared<cli::SequenceSource>(kWidth, kHeight, true);
  effect.apply(source);
  standin::Host& host = effect.host();
  host.setPopup(idValue(ParamId::RemovalStyle), idValue(RemovalStyle::Displace));
  host.setFixed(idValue(ParamId::Thickness), kThickness);
  const auto layer = std::make_shared<const standin::World>(bench::paintedFrame(depth));
  const cli::SequenceSource::Frames held{{0, layer}};
  source->hold(held);

  cli::WireCopies straight(effect, {}, false), cable(effect, {}, false);
  straight.prepare(0, straightWire(), kThickness, *layer, 1.0);
  cable.prepare(0, saggingCable(), kThickness, *layer, 1.0);

  standin::FrameOptions o;
  o.depth = depth;
  o.threads = threads;
  o.outputInit = standin::Init::Zero;  // as the command line asks
  standin::World out;
  const auto frame = [&](cli::WireCopies& wires, bool smart) {
    o.smart = smart;
    return bench::wallSeconds([&] { wires.render(o, out, *source, held, 0, "the frame"); });
  };
  // The first frames make the worlds.
  frame(straight, true);
  frame(cable, true);
  double wholeFrame = frame(cable, false);

  bench::Alternation vsStraight;
  for (auto _ : state) {
    const double straightSeconds = frame(straight, true);
    const double seconds = frame(cable, true);
    vsStraight.add(seconds, straightSeconds);
    state.SetIterationTime(seconds);
  }
  for (int i = 0; i < 2; ++i) wholeFrame = std::min(wholeFrame, frame(cable, false));
  state.counters["vs_straight"] = vsStraight.ratio();
  state.counters["straight_ms"] = vsStraight.fastestFloor() * 1e3;
  state.counters["whole_frame_ms"] = wholeFrame * 1e3;
}

bool registerAll() {
  for (int threads : {1, 0}) {
    for (standin::Depth depth : {standin::Depth::U8, standin::Depth::U16, standin::Depth::F32}) {
      const std::string name =
          bench::joinName({"copies", standin::depthName(depth), bench::threadsLabel(threads)});
      benchmark::RegisterBenchmark(name.c_str(), copies, depth, threads)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}

const bool registered = registerAll();

}  // namespace

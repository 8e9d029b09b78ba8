// What fitting and tracking cost next to rendering: a UHD 8-bit layer with
// a 3 px wire from corner to corner, as `render --fit` and `track` see it.
//
//   fit/UHD            one fit from rough clicks (a thread of its own)
//   fit-controls/UHD   the fit as `render --fit` makes it: the wire, then
//                      the controls chosen by the background (cli::fitWireChain)
//   fit-curve/UHD      a cable sagging 10 % of its 3,400 px span from 5 rough
//                      clicks: the curve, its segments and their controls
//   fit-curve-render/UHD/threads:N  the cable fit-curve/UHD finds rendered
//                      as `render --fit` renders it: a copy of the effect
//                      each segment, each over its band's region (smart),
//                      alternately with the fit (one thread). Counters:
//                      fit_vs_render, the fit's fastest over the render's
//                      fastest; fit_ms and render_ms, those fastest
//   follow/UHD         one frame of tracking: the next frame's fit
//   render/UHD/threads:N  the frame rendered with the fitted controls through
//                      the module, as `render` renders it (legacy command)
//
// Targets: fit/UHD below render/UHD at the threads a render uses (all), and
// follow/UHD no slower than render/UHD; fit_vs_render at most 1 at one
// thread (the fit runs on one core, `render --fit` fitting frames on
// parallel workers).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "cli/effect/effect.h"
#include "cli/effect/sequence_source.h"
#include "cli/wires/wire_copies.h"
#include "cli/wires/wire_fitting.h"
#include "fit/follow.h"
#include "fit/wire_fit.h"
#include "params/param_ids.h"
#include "standin/host.h"
#include "standin/module.h"
#include "tests/fit/draw_wire.h"
#include "tests/fit/host_layers.h"
#include "tests/test_paths.h"

namespace {

constexpr int kW = 3840, kH = 2160;

struct Scene {
  standin::World layer;
  fit_test::Wire wire;
  fit::Point roughA, roughB;
  std::vector<cli::LayerPoint> sagClicks;
};

const Scene& scene() {
  static const Scene s = [] {
    Scene sc;
    fit_test::Rgb rgb = fit_test::texture(kW, kH, 0.02);
    sc.wire = {{180.3, 1990.6}, {3650.2, 170.4}, 3.0, 0.08f};
    fit_test::draw(rgb, sc.wire);
    fit_test::roughClicks(sc.wire, 8.0, 1.5, sc.roughA, sc.roughB);
    const std::vector<fit::Point> sag = fit_test::sagging({220.5, 300.2}, {3620.4, 420.8}, 340.0);
    fit_test::drawPath(rgb, sag, 3.0, {0.08f, 0.08f, 0.08f});
    for (const double share : {0.01, 0.25, 0.5, 0.75, 0.99}) {
      const fit::Point q = sag[std::size_t(share * double(sag.size() - 1))];
      sc.sagClicks.push_back({q.x + 0.7, q.y - 1.6 * (share < 0.4 ? 1 : -1)});
    }
    sc.layer = standin::World(standin::Depth::U8, kW, kH);
    for (int y = 0; y < kH; ++y) {
      PF_Pixel8* row = sc.layer.row<PF_Pixel8>(y);
      for (int x = 0; x < kW; ++x) {
        const float* v = rgb.at(x, y);
        const auto c = [](float f) {
          return A_u_char(std::lround(std::clamp(f, 0.0f, 1.0f) * 255));
        };
        row[x] = {255, c(v[0]), c(v[1]), c(v[2])};
      }
    }
    return sc;
  }();
  return s;
}

fit::Picture picture() {
  const fit::Picture p = cli::pictureOf(scene().layer);
  return p;
}

void fitUhd(benchmark::State& state) {
  const fit::Picture p = picture();
  for (auto _ : state) {
    const fit::WireFit f = fit::fitWire(p, scene().roughA, scene().roughB);
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(fitUhd)->Name("fit/UHD")->Unit(benchmark::kMillisecond)->UseRealTime();

void fitControlsUhd(benchmark::State& state) {
  const fit::Picture p = picture();
  const std::vector<cli::LayerPoint> wire{{scene().roughA.x, scene().roughA.y},
                                          {scene().roughB.x, scene().roughB.y}};
  for (auto _ : state) benchmark::DoNotOptimize(cli::fitWireChain(p, wire));
}
BENCHMARK(fitControlsUhd)->Name("fit-controls/UHD")->Unit(benchmark::kMillisecond)->UseRealTime();

void fitCurveUhd(benchmark::State& state) {
  const fit::Picture p = picture();
  std::size_t segments = 0;
  for (auto _ : state) {
    const std::vector<cli::SegmentFit> fits = cli::fitWireChain(p, scene().sagClicks);
    segments = fits.size();
    if (!fits.front().onCurve) state.SkipWithError("the cable was not found as a curve");
  }
  state.counters["segments"] = double(segments);
}
BENCHMARK(fitCurveUhd)->Name("fit-curve/UHD")->Unit(benchmark::kMillisecond)->UseRealTime();

void fitCurveRenderUhd(benchmark::State& state) {
  const int threads = int(state.range(0));  // 0: all cores
  cli::Effect effect(besideTestProgram(FERROWISP_MODULE_FILE), threads);
  auto source = std::make_shared<cli::SequenceSource>(kW, kH, true);
  effect.apply(source);
  const auto layer = std::make_shared<const standin::World>(scene().layer.clone());
  const cli::SequenceSource::Frames held{{0, layer}};
  source->hold(held);
  const fit::Picture p = picture();
  const auto fitOnce = [&] { return cli::fitWireChain(p, scene().sagClicks); };
  std::vector<fit::BandControls> segments;
  for (const cli::SegmentFit& f : fitOnce()) segments.push_back(f.controls);
  cli::WireCopies cable(effect, {}, true);
  cable.place({segments});
  standin::FrameOptions o;
  o.depth = standin::Depth::U8;
  o.threads = threads;
  o.outputInit = standin::Init::Zero;  // as the command line asks
  o.smart = true;
  standin::World out;
  const auto render = [&] {
    return bench::wallSeconds([&] { cable.render(o, out, *source, held, 0, "the frame"); });
  };
  render();  // the first frame makes the worlds
  bench::Alternation fitVsRender;
  for (auto _ : state) {
    const double fitSeconds = bench::wallSeconds([&] { benchmark::DoNotOptimize(fitOnce()); });
    const double seconds = render();
    fitVsRender.add(fitSeconds, seconds);
    state.SetIterationTime(seconds);
  }
  state.counters["fit_vs_render"] = fitVsRender.ratio();
  state.counters["fit_ms"] = fitVsRender.fastest() * 1e3;
  state.counters["render_ms"] = fitVsRender.fastestFloor() * 1e3;
  state.counters["segments"] = double(segments.size());
  state.SetLabel(bench::threadsLabel(threads));
}
BENCHMARK(fitCurveRenderUhd)
    ->Name("fit-curve-render/UHD")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

void followUhd(benchmark::State& state) {
  const fit::Picture p = picture();
  const fit::WireFit start = fit::fitWire(p, scene().roughA, scene().roughB);
  for (auto _ : state) {
    fit::Follower follow(start);
    bool found = false;
    const fit::WireFit f = follow.next(p, found);
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(followUhd)->Name("follow/UHD")->Unit(benchmark::kMillisecond)->UseRealTime();

void renderUhd(benchmark::State& state) {
  standin::Module module(besideTestProgram(FERROWISP_MODULE_FILE));
  const int threads = state.range(0) == 0 ? int(std::thread::hardware_concurrency()) : 1;
  standin::Host host(module.mainEntry(), standin::HostOptions{threads});
  host.setLogging(false);
  host.setLayer(scene().layer.clone());
  if (host.applyEffect() != PF_Err_NONE) state.SkipWithError("the module did not apply");
  const fit::WireFit f = fit::fitWire(picture(), scene().roughA, scene().roughB);
  const fit::BandControls c = fit::controlsFor(f);
  fit_test::setBand(host, c);
  standin::FrameOptions o;
  o.depth = standin::Depth::U8;
  o.smart = false;
  standin::World out;
  for (auto _ : state) {
    if (host.renderFrame(o, out).error != PF_Err_NONE) state.SkipWithError("render failed");
  }
  state.SetLabel(threads == 1 ? "threads:1" : "threads:all");
}
BENCHMARK(renderUhd)
    ->Name("render/UHD")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

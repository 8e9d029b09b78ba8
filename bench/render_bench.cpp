// A whole UHD frame through the effect's entry point under the legacy render
// command, per depth and style, with a wire of Thickness 3 from corner to
// corner. Beside it the floor: the same frame rendered by the same host for an
// effect that only has the host copy its input to the output and iterate an
// empty pixel function, so that what the host spends on the frame itself (the
// command, the layer it hands over) is in both.
//
// Counters: vs_floor, the render's fastest frame over the floor's fastest, the
// two rendered alternately; floor_ms, the floor's fastest frame. Target:
// vs_floor at most 1.3 for every style at every depth. Frame Offset also has
// the host hand over the layer at the offset time, a second whole frame: its
// vs_floor_offset compares it with a floor that checks that frame out too.
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "entry/main_entry.h"
#include "host/suite_handler.h"
#include "params/param_checkout.h"
#include "params/param_ids.h"
#include "standin/frame_source.h"
#include "standin/host.h"

namespace {

using bench::kHeight;
using bench::kWidth;

template <typename Pixel>
PF_Err copyAndIterate(PF_InData* in, PF_EffectWorld* input, PF_EffectWorld* output) {
  if (const PF_Err err = in->utils->copy(in->effect_ref, input, output, &output->extent_hint,
                                         &output->extent_hint)) {
    return err;
  }
  AEGP_SuiteHandler suites(in->pica_basicP);
  const auto& iterate = suites.get<typename DepthSuites<Pixel>::Iterate>().iterate;
  const A_long rows = output->extent_hint.bottom - output->extent_hint.top;
  return iterate(in, 0, rows, nullptr, &output->extent_hint, nullptr, &bench::emptyPixel<Pixel>,
                 output);
}

PF_Err floorRender(PF_InData* in, PF_ParamDef* params[], PF_EffectWorld* output) {
  PF_EffectWorld* input = &params[idValue(ParamId::Input)]->u.ld;
  switch (standin::depthOf(*output)) {
    case standin::Depth::U8:
      return copyAndIterate<PF_Pixel8>(in, input, output);
    case standin::Depth::U16:
      return copyAndIterate<PF_Pixel16>(in, input, output);
    case standin::Depth::F32:
      break;
  }
  return copyAndIterate<PF_PixelFloat>(in, input, output);
}

constexpr A_long kFrameOffset = 5;  // frames, the control's default

// The floor effect's entry point: renders, and accepts every other command.
// WithOffsetFrame: also holds the layer at the Frame Offset time while it
// renders, as the Frame Offset style does.
template <bool WithOffsetFrame>
PF_Err PF_CALL floorEntry(PF_Cmd cmd, PF_InData* in, PF_OutData*, PF_ParamDef* params[],
                          PF_LayerDef* output, void*) {
  if (cmd != PF_Cmd_RENDER) return PF_Err_NONE;
  if constexpr (WithOffsetFrame) {
    const ScopedParam offsetFrame(in, idValue(ParamId::Input),
                                  in->current_time + kFrameOffset * in->local_time_step,
                                  in->time_step, in->time_scale);
    return floorRender(in, params, output);
  } else {
    return floorRender(in, params, output);
  }
}

// One layer for every benchmark; the host converts it once per depth.
const std::shared_ptr<const standin::FrameSource>& layer() {
  static const std::shared_ptr<const standin::FrameSource> still =
      std::make_shared<standin::StillSource>(bench::paintedFrame(standin::Depth::F32));
  return still;
}

void render(benchmark::State& state, standin::Depth depth, RemovalStyle style, int threads) {
  const bool offsetFrame = style == RemovalStyle::FrameOffset;
  standin::Host effect(&MainEntry);
  standin::Host floor(&floorEntry<false>);
  standin::Host floorOffset(&floorEntry<true>);
  for (standin::Host* host : {&effect, &floor, &floorOffset}) {
    host->setLogging(false);
    host->setLayer(layer());
  }
  if (effect.applyEffect() != PF_Err_NONE) {
    state.SkipWithError("the effect's set-up failed");
    return;
  }
  effect.setPopup(idValue(ParamId::RemovalStyle), idValue(style));
  effect.setFixed(idValue(ParamId::Thickness), 3.0);
  effect.setSlider(idValue(ParamId::FrameOffset), kFrameOffset);
  effect.setPoint(idValue(ParamId::PointA), 0.0, 0.0);
  effect.setPoint(idValue(ParamId::PointB), double(kWidth), double(kHeight));

  standin::FrameOptions options;
  options.smart = false;
  options.depth = depth;
  options.threads = threads;
  // Poisoning the output is the stand-in's check on effects, not part of a render.
  options.outputInit = standin::Init::Keep;
  standin::World out;  // every host renders into the same world
  const auto frame = [&](standin::Host& host) {
    return bench::wallSeconds([&] {
      if (host.renderFrame(options, out).error != PF_Err_NONE) state.SkipWithError("render failed");
    });
  };
  // The first frames convert the layer and make the worlds.
  frame(effect);
  frame(floor);
  if (offsetFrame) frame(floorOffset);

  bench::Alternation vsFloor;
  bench::Alternation vsFloorOffset;
  for (auto _ : state) {
    const double floorSeconds = frame(floor);
    const double seconds = frame(effect);
    vsFloor.add(seconds, floorSeconds);
    if (offsetFrame) vsFloorOffset.add(seconds, frame(floorOffset));
    state.SetIterationTime(seconds);
  }
  state.counters["vs_floor"] = vsFloor.ratio();
  state.counters["floor_ms"] = vsFloor.fastestFloor() * 1e3;
  if (offsetFrame) state.counters["vs_floor_offset"] = vsFloorOffset.ratio();
}

bool registerAll() {
  for (int threads : {1, 0}) {
    for (standin::Depth depth : {standin::Depth::U8, standin::Depth::U16, standin::Depth::F32}) {
      for (const RemovalStyleName& style : kRemovalStyles) {
        const std::string name = bench::joinName(
            {"render", standin::depthName(depth), style.option, bench::threadsLabel(threads)});
        benchmark::RegisterBenchmark(name.c_str(), render, depth, style.id, threads)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
  return true;
}

const bool registered = registerAll();

}  // namespace

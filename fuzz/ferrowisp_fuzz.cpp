// Hostile host values: every input is one command handed to MainEntry by the
// stand-in host, with in data, worlds, control values and host faults taken
// from the fuzzer's bytes. The stand-in refuses every access outside the
// memory it lent, so a fault in the effect shows as a sanitizer report or as
// one of the traps below, never as silent corruption.
//
// Byte layout (read front to back, zero once the input runs out; seeds.py
// writes seeds in it):
//   u8 command (below 240: one of kCommands, else an i32 follows)
//   u8 depth, u8 width, u8 height, u8 row padding, u8 flags (kFlag*)
//   i32 current_time, time_step, local_time_step; u32 time_scale
//   i32 Point A x, y, Point B x, y (16.16 layer pixels), Removal Style,
//       Thickness, Slope, Mirror Blend (16.16), Frame Offset
//   i32 request left, top, right, bottom
//   kFlagRatios:  i32 downsample_x.num, u32 .den, downsample_y, pixel_aspect_ratio
//   kFlagWorlds:  i32 extent_hint l, t, r, b; origin x, y; width, height,
//                 rowbytes and data deltas of the world records handed over
//   kFlagFault:   u8 kind, u8 op, u8 nth, i32 code
//   kFlagRequest: i32 left, top, right, bottom of the smart render's request
//   About:        256 bytes of return_msg (terminated unless kFlagRawMessage)
//   the rest:     pixel bytes, repeated over the layer
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "entry/main_entry.h"
#include "host/wrapping.h"
#include "params/param_ids.h"
#include "standin/frame_source.h"
#include "standin/host.h"

namespace {

using standin::Command;
using standin::Depth;
using standin::Op;
using standin::World;

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(u8()) << (8 * i);
    return v;
  }
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  template <typename T, std::size_t N>
  const T& pick(const T (&table)[N]) {
    return table[u8() % N];
  }
  const std::uint8_t* rest() const { return data_ + at_; }
  std::size_t left() const { return size_ - at_; }
  void skip(std::size_t n) { at_ += std::min(n, left()); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

constexpr PF_Cmd kCommands[] = {PF_Cmd_ABOUT,
                                PF_Cmd_GLOBAL_SETUP,
                                PF_Cmd_PARAMS_SETUP,
                                PF_Cmd_RENDER,
                                PF_Cmd_USER_CHANGED_PARAM,
                                PF_Cmd_UPDATE_PARAMS_UI,
                                PF_Cmd_SMART_PRE_RENDER,
                                PF_Cmd_SMART_RENDER,
                                PF_Cmd_FRAME_SETUP};
constexpr Depth kDepths[] = {Depth::U8, Depth::U16, Depth::F32};
// Zero, one-pixel, odd, and very long worlds (the other side is then cut).
constexpr A_long kSizes[] = {16, 24, 1, 2, 0, 5, 33, 64, 3, 4096, 16384};
constexpr A_long kMaxPixels = 1 << 15;

constexpr std::uint8_t kFlagCopiedIn = 1;    // iterate hands a copy of the output pixel as `in`
constexpr std::uint8_t kFlagWholeLayer = 2;  // smart checkouts serve the whole layer
constexpr std::uint8_t kFlagWorlds = 4;      // world records with hostile fields
constexpr std::uint8_t kFlagRatios = 8;      // hostile downsampling and pixel aspect in the in data
constexpr std::uint8_t kFlagFault = 16;      // one host operation fails
constexpr std::uint8_t kFlagRequest = 32;    // the smart render's request differs from pre-render's
constexpr std::uint8_t kFlagHalf = 64;       // the host renders at half resolution
constexpr std::uint8_t kFlagRawMessage = 128;

const char* const kSuites[] = {kPFWorldSuite,      kPFParamUtilsSuite,    kPFSampling8Suite,
                               kPFSampling16Suite, kPFSamplingFloatSuite, kPFIterate8Suite,
                               kPFIterate16Suite,  kPFIterateFloatSuite};
const A_long kSuiteVersions[] = {2, 2, 1, 1, 1, 1, 1, 1};

[[noreturn]] void trap(const std::string& what) {
  std::fprintf(stderr, "ferrowisp_fuzz: %s\n", what.c_str());
  std::abort();
}

struct Controls {
  PF_Fixed ax, ay, bx, by;
  A_long style;
  PF_Fixed thickness, slope, mirrorBlend;
  A_long frameOffset;
};

struct WorldLies {
  PF_Rect extent;
  A_long originX, originY;
  A_long width, height, rowbytes, data;  // added to the true values
};

struct Input {
  PF_Cmd cmd = 0;
  std::uint8_t flags = 0;
  standin::RenderSettings settings;
  A_long width = 0;
  A_long height = 0;
  Controls controls{};
  PF_LRect request{};
  PF_LRect renderRequest{};
  PF_RationalScale ratios[3] = {{1, 1}, {1, 1}, {1, 1}};
  WorldLies lies{};
  std::uint8_t faultKind = 0, faultOp = 0, faultNth = 0;
  PF_Err faultCode = 0;
};

Input decode(Bytes& b) {
  Input in;
  const std::uint8_t c = b.u8();
  in.cmd = c < 240 ? kCommands[c % std::size(kCommands)] : b.i32();
  in.settings.depth = b.pick(kDepths);
  in.width = b.pick(kSizes);
  in.height = b.pick(kSizes);
  if (in.width > 0 && in.height > kMaxPixels / in.width)
    in.height = std::max(1, kMaxPixels / in.width);
  in.settings.rowPadding = (b.u8() % 17) * 4;
  in.flags = b.u8();
  in.settings.inPixel =
      (in.flags & kFlagCopiedIn) ? standin::InPixel::Copied : standin::InPixel::Aliased;
  in.settings.threads = 1;
  if (in.flags & kFlagHalf) in.settings.downsampleX = in.settings.downsampleY = {1, 2};
  in.settings.time = b.i32();
  in.settings.timeStep = b.i32();
  in.settings.localTimeStep = b.i32();
  in.settings.timeScale = b.u32();
  Controls& k = in.controls;
  k.ax = b.i32();
  k.ay = b.i32();
  k.bx = b.i32();
  k.by = b.i32();
  k.style = b.i32();
  k.thickness = b.i32();
  k.slope = b.i32();
  k.mirrorBlend = b.i32();
  k.frameOffset = b.i32();
  in.request = {b.i32(), b.i32(), b.i32(), b.i32()};
  in.renderRequest = in.request;
  if (in.flags & kFlagRatios) {
    for (PF_RationalScale& r : in.ratios) {
      r.num = b.i32();
      r.den = b.u32();
    }
  }
  if (in.flags & kFlagWorlds) {
    WorldLies& l = in.lies;
    l.extent = {b.i32(), b.i32(), b.i32(), b.i32()};
    l.originX = b.i32();
    l.originY = b.i32();
    l.width = b.i32();
    l.height = b.i32();
    l.rowbytes = b.i32();
    l.data = b.i32();
  }
  if (in.flags & kFlagFault) {
    in.faultKind = b.u8();
    in.faultOp = b.u8();
    in.faultNth = b.u8();
    in.faultCode = b.i32();
  }
  if (in.flags & kFlagRequest) in.renderRequest = {b.i32(), b.i32(), b.i32(), b.i32()};
  return in;
}

// The layer at the render depth itself, so hostile channel values (16-bit
// above 32768, NaN floats) reach the effect unconverted.
World layer(const Input& in, Bytes& b) {
  World w(in.settings.depth, in.width, in.height);
  const std::size_t rowBytes =
      static_cast<std::size_t>(in.width) * standin::bytesPerPixel(in.settings.depth);
  const std::uint8_t* pixels = b.rest();
  const std::size_t n = b.left();
  for (A_long y = 0; y < in.height; ++y) {
    auto* row =
        static_cast<std::uint8_t*>(w.pf().data) + static_cast<std::ptrdiff_t>(y) * w.rowbytes();
    for (std::size_t i = 0; i < rowBytes; ++i) {
      row[i] = n == 0 ? static_cast<std::uint8_t>(i * 37 + static_cast<std::size_t>(y) * 11)
                      : pixels[(static_cast<std::size_t>(y) * rowBytes + i) % n];
    }
  }
  return w;
}

void setControls(standin::Host& host, const Controls& k) {
  PF_ParamDef d = host.param(idValue(ParamId::PointA));
  d.u.td.x_value = k.ax;
  d.u.td.y_value = k.ay;
  host.setParam(idValue(ParamId::PointA), d);
  d = host.param(idValue(ParamId::PointB));
  d.u.td.x_value = k.bx;
  d.u.td.y_value = k.by;
  host.setParam(idValue(ParamId::PointB), d);
  d = host.param(idValue(ParamId::RemovalStyle));
  d.u.pd.value = k.style;
  host.setParam(idValue(ParamId::RemovalStyle), d);
  d = host.param(idValue(ParamId::Thickness));
  d.u.fd.value = k.thickness;
  host.setParam(idValue(ParamId::Thickness), d);
  d = host.param(idValue(ParamId::Slope));
  d.u.fd.value = k.slope;
  host.setParam(idValue(ParamId::Slope), d);
  d = host.param(idValue(ParamId::MirrorBlend));
  d.u.fd.value = k.mirrorBlend;
  host.setParam(idValue(ParamId::MirrorBlend), d);
  host.setSlider(idValue(ParamId::FrameOffset), k.frameOffset);
}

// Ops whose failure leaves the host's books open through no fault of the effect.
bool givesBack(Op op) {
  return op == Op::ReleaseSuite || op == Op::CheckinParam || op == Op::CheckinLayerPixels;
}

struct Fault {
  bool armed = false;
  Op op = Op::Command;
  bool unbalancing = false;
};

Fault arm(standin::Host& host, Command& command, const Input& in) {
  Fault f;
  if (!(in.flags & kFlagFault)) return f;
  f.armed = true;
  const auto op = static_cast<Op>(1 + in.faultOp % (standin::kOpCount - 1));
  const std::uint64_t nth = 1 + in.faultNth % 16;
  switch (in.faultKind % 5) {
    case 0:
      host.failAt(op, nth, in.faultCode);
      f.op = op;
      f.unbalancing = givesBack(op);
      break;
    case 1:
      host.failAlways(op, in.faultCode);
      f.op = op;
      f.unbalancing = givesBack(op);
      break;
    case 2:
      host.noWorldAt(in.faultOp % 2 ? Op::CheckoutOutput : Op::CheckoutLayerPixels, nth);
      break;
    case 3: {
      const std::size_t s = in.faultOp % std::size(kSuites);
      host.withholdSuite(kSuites[s], kSuiteVersions[s],
                         in.faultNth % 2 ? standin::Withhold::NullSuite : standin::Withhold::Error);
      break;
    }
    default:
      command.in().pica_basicP = nullptr;
      break;
  }
  return f;
}

void applyRatios(Command& c, const Input& in) {
  if (!(in.flags & kFlagRatios)) return;
  c.in().downsample_x = in.ratios[0];
  c.in().downsample_y = in.ratios[1];
  c.in().pixel_aspect_ratio = in.ratios[2];
}

// The host's own record with lies in it; the tag still names the true memory,
// so the stand-in refuses what the record claims beyond it.
PF_EffectWorld lie(const PF_EffectWorld& w, const WorldLies& l) {
  PF_EffectWorld r = w;
  r.extent_hint = l.extent;
  r.origin_x = l.originX;
  r.origin_y = l.originY;
  r.width = static_cast<A_long>(static_cast<std::uint32_t>(r.width) +
                                static_cast<std::uint32_t>(l.width % 64));
  r.height = static_cast<A_long>(static_cast<std::uint32_t>(r.height) +
                                 static_cast<std::uint32_t>(l.height % 64));
  r.rowbytes = static_cast<A_long>(static_cast<std::uint32_t>(r.rowbytes) +
                                   static_cast<std::uint32_t>(l.rowbytes));
  r.data = static_cast<std::uint8_t*>(r.data) + (l.data % 256);
  return r;
}

void checkOutput(const World& out) {
  if (!out.checkGuards()) trap("the effect wrote outside the output's pixels");
}

PF_Err runRender(standin::Host& host, const Input& in, Fault& fault) {
  Command c(host, in.settings);
  const A_long w = standin::downsampledLength(in.width, in.settings.downsampleX);
  const A_long h = standin::downsampledLength(in.height, in.settings.downsampleY);
  World out(in.settings.depth, w, h, in.settings.rowPadding, standin::Init::Poison);
  out.guardReads();
  c.attachLayer();
  PF_EffectWorld record = out.pf();
  if (in.flags & kFlagWorlds) {
    record = lie(out.pf(), in.lies);
    c.param(0).u.ld = lie(c.param(0).u.ld, in.lies);
  }
  c.in().extent_hint = record.extent_hint;
  applyRatios(c, in);
  fault = arm(host, c, in);
  const PF_Err err = c.run(PF_Cmd_RENDER, &record, nullptr);
  checkOutput(out);
  return err;
}

PF_Err runSmart(standin::Host& host, const Input& in, Fault& fault) {
  if (in.flags & kFlagWholeLayer) host.serveWholeLayer(true);
  standin::FrameOptions o;
  static_cast<standin::RenderSettings&>(o) = in.settings;
  o.request = in.request;
  o.renderRequest = in.renderRequest;
  o.beforeCommand = [&](PF_Cmd cmd, Command& c) {
    applyRatios(c, in);
    if (cmd == in.cmd) fault = arm(host, c, in);
  };
  o.afterPreRender = [&](PF_PreRenderOutput& pre) {
    PF_LRect& rr = pre.result_rect;
    const auto extent = [](A_long a, A_long b) {
      const std::int64_t d = static_cast<std::int64_t>(b) - a;
      return static_cast<A_long>(std::clamp<std::int64_t>(d, 0, kMaxPixels));
    };
    const A_long w = extent(rr.left, rr.right);
    const A_long h = extent(rr.top, rr.bottom);
    if (static_cast<std::int64_t>(w) * h > kMaxPixels)
      trap("pre-render result larger than the layer");
    rr.right = wrapping::add(rr.left, w);
    rr.bottom = wrapping::add(rr.top, h);
    return in.cmd == PF_Cmd_SMART_RENDER;
  };
  o.prepareOutput = [&](World& out) {
    out.guardReads();
    if (in.flags & kFlagWorlds) {
      out.setOrigin(in.lies.originX, in.lies.originY);
      out.setExtent(in.lies.extent);
    }
  };
  World out;
  const standin::FrameResult r = host.renderFrame(o, out);
  if (r.renderCommand != 0) checkOutput(out);
  return r.error;
}

PF_Err runAbout(standin::Host& host, const Input& in, Bytes& b, Fault& fault) {
  Command c(host, in.settings);
  char* msg = c.out().return_msg;
  const std::size_t size = sizeof c.out().return_msg;
  std::memset(msg, 0, size);
  const std::size_t n = std::min(size, b.left());
  std::memcpy(msg, b.rest(), n);
  b.skip(n);
  if (!(in.flags & kFlagRawMessage)) msg[size - 1] = '\0';
  fault = arm(host, c, in);
  const PF_Err err = c.run(PF_Cmd_ABOUT);
  if (std::memchr(msg, '\0', size) == nullptr) trap("About left return_msg unterminated");
  return err;
}

standin::Host& theHost() {
  // One host for the whole run, as one instance of the effect sees one host.
  static standin::Host host(&MainEntry, standin::HostOptions{1});
  return host;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  standin::Host& host = theHost();
  host.clearFaults();
  host.clearLog();
  host.resetBalance();

  Bytes b(data, size);
  const Input in = decode(b);
  Bytes pixels = b;  // About takes its message first; the layer reads what follows
  if (in.cmd == PF_Cmd_ABOUT) pixels.skip(256);
  host.setLayer(layer(in, pixels));
  if (host.applyEffect() != PF_Err_NONE) trap("the effect could not be applied");
  setControls(host, in.controls);
  host.clearLog();
  host.resetBalance();

  Fault fault;
  switch (in.cmd) {
    case PF_Cmd_ABOUT:
      runAbout(host, in, b, fault);
      break;
    case PF_Cmd_RENDER:
      runRender(host, in, fault);
      break;
    case PF_Cmd_SMART_PRE_RENDER:
    case PF_Cmd_SMART_RENDER:
      runSmart(host, in, fault);
      break;
    default: {
      Command c(host, in.settings);
      applyRatios(c, in);
      fault = arm(host, c, in);
      c.run(in.cmd);
      break;
    }
  }

  if (std::getenv("FERROWISP_FUZZ_TRACE") != nullptr) {  // what the effect did, for a reproducer
    for (const standin::Call& call : host.log())
      std::fprintf(stderr, "%s\n", describe(call).c_str());
    std::fprintf(stderr, "subpixel samples: %llu\n",
                 static_cast<unsigned long long>(host.count(Op::SubpixelSample)));
  }
  if (!fault.unbalancing && !host.balanced()) trap("host resources left over: " + host.imbalance());
  const bool sprintfFaulted = fault.armed && fault.op == Op::Sprintf;
  for (const standin::Call& call : host.log(Op::Sprintf)) {
    if (!sprintfFaulted && call.result != PF_Err_NONE)
      trap("the host refused a sprintf: " + describe(call));
  }
  host.clearFaults();
  return 0;
}

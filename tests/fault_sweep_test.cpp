// Every host operation of every command the effect handles, made to fail in
// turn. A clean run of each command lists the operations it makes (the call
// log); then each one fails alone (an error code; for suites also a null
// suite, for world checkouts also no world; and the in data without a basic
// suite), and the command must hand the host the prescribed code, release
// every suite, check every layer back in, and leave its output untouched,
// the plain copy, or what it prescribes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "entry/main_entry.h"
#include "params/param_ids.h"
#include "params/removal_styles.h"
#include "standin/host.h"
#include "tests/test_support.h"

namespace {

using standin::Call;
using standin::Command;
using standin::Depth;
using standin::Op;
using standin::World;

constexpr PF_Err kHostFault = 77;  // no operation of the stand-in gives it by itself
constexpr A_long kW = 32;
constexpr A_long kH = 24;
constexpr A_long kTimeStep = 100;
constexpr const char* kOldMessage = "\rlicensed to a studio";

// Every pixel differs from its neighbours and from frame to frame, on the
// 8-bit grid so that every depth holds it exactly.
PF_PixelFloat noise(A_long time, A_long x, A_long y) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^
                    static_cast<std::uint32_t>(y) * 19349663u ^
                    static_cast<std::uint32_t>(time / kTimeStep) * 83492791u;
  const auto channel = [&h] {
    h = h * 1664525u + 1013904223u;
    return static_cast<float>(h >> 24) / 255.0f;
  };
  const float a = channel();
  const float r = channel();
  const float g = channel();
  return PF_PixelFloat{a, r, g, channel()};
}

struct Scenario {
  std::string name;
  PF_Cmd cmd;
  RemovalStyle style = RemovalStyle::Displace;
  Depth depth = Depth::U8;
  bool emptyRequest = false;
};

bool renders(PF_Cmd cmd) { return cmd == PF_Cmd_RENDER || cmd == PF_Cmd_SMART_RENDER; }

std::vector<Scenario> scenarios() {
  std::vector<Scenario> list = {{"about", PF_Cmd_ABOUT},
                                {"global set-up", PF_Cmd_GLOBAL_SETUP},
                                {"parameter set-up", PF_Cmd_PARAMS_SETUP}};
  for (const auto& [style, popup, name] : kRemovalStyles) {
    list.push_back({std::string("user changed param, ") + name, PF_Cmd_USER_CHANGED_PARAM, style});
    list.push_back({std::string("update params UI, ") + name, PF_Cmd_UPDATE_PARAMS_UI, style});
    list.push_back({std::string("smart pre-render, ") + name, PF_Cmd_SMART_PRE_RENDER, style});
    for (Depth depth : test_support::kDepths) {
      const std::string at = std::string(name) + ", " + standin::depthName(depth);
      list.push_back({"render, " + at, PF_Cmd_RENDER, style, depth});
      list.push_back({"smart render, " + at, PF_Cmd_SMART_RENDER, style, depth});
    }
  }
  list.push_back({"smart render, empty request", PF_Cmd_SMART_RENDER, RemovalStyle::Displace,
                  Depth::U8, true});
  return list;
}

enum class Kind : std::uint8_t { Error, NullSuite, NoWorld, NoBasicSuite };

struct FaultPoint {
  Kind kind;
  Call call;          // the operation as the clean run made it
  std::uint64_t nth;  // its place among the command's operations of that kind
};

std::string describe(const FaultPoint& f) {
  const char* kinds[] = {"fails", "hands a null suite", "hands no world", "no basic suite"};
  if (f.kind == Kind::NoBasicSuite) return kinds[3];
  return standin::describe(f.call) + " #" + std::to_string(f.nth) + " " +
         kinds[static_cast<int>(f.kind)];
}

// What one command left behind.
struct Outcome {
  PF_Err error = PF_Err_NONE;
  std::uint64_t command = 0;
  World output;                    // render commands
  PF_PreRenderOutput preRender{};  // pre-render
  std::vector<standin::Checkout> checkouts;
  PF_OutData out{};           // About, parameter set-up
  PF_ParamDef controls[2]{};  // parameter UI: the host's Mirror Blend and Frame Offset
};

enum class Expect : std::uint8_t {
  Clean,        // as without the fault
  Untouched,    // the output as the host handed it
  PlainCopy,    // the output holds the input copy only
  ZeroControl,  // as a clean run with that control at zero (a refused checkout reads as zero)
  OnePixelOff,  // clean or copy everywhere but at the pixel whose sample failed
  MessageEmpty,
  FirstChangeLost,
  SecondChangeLost,
  AddingStopped,
};

struct Expectation {
  PF_Err code = PF_Err_NONE;
  Expect output = Expect::Clean;
  bool codeOfReference = false;  // ZeroControl: the code of that run
};

class FaultSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    host.setLayer(std::make_shared<standin::PaintedSource>(kW, kH, noise));
    restoreControls();
  }

  void restoreControls() {
    ASSERT_EQ(host.applyEffect(), PF_Err_NONE);
    host.setPoint(idValue(ParamId::PointA), 3, 20);
    host.setPoint(idValue(ParamId::PointB), 28, 4);
    host.setFixed(idValue(ParamId::Thickness), 2.5);
    host.setFixed(idValue(ParamId::Slope), 0.6);
    host.setFixed(idValue(ParamId::MirrorBlend), 0.4);
    host.setSlider(idValue(ParamId::FrameOffset), 2);
  }

  standin::FrameOptions options(const Scenario& s) const {
    standin::FrameOptions o;
    o.depth = s.depth;
    o.smart = s.cmd != PF_Cmd_RENDER;
    o.time = 3 * kTimeStep;
    o.timeStep = kTimeStep;
    o.localTimeStep = kTimeStep;
    o.timeScale = 2400;
    o.threads = 1;  // one order of host calls, so the nth sample is always the same one
    o.rowPadding = 8;
    return o;
  }

  using Hook = std::function<void(Command&)>;

  // Runs the scenario's command, calling `arm` right before it so that a
  // fault counts only that command's operations; `prefill` is what the
  // output holds when the effect gets it (default: poison).
  Outcome run(const Scenario& s, const Hook& arm, const World* prefill = nullptr) {
    host.setPopup(idValue(ParamId::RemovalStyle), idValue(s.style));
    const standin::FrameOptions o = options(s);
    Outcome r;
    switch (s.cmd) {
      case PF_Cmd_RENDER:
      case PF_Cmd_SMART_PRE_RENDER:
      case PF_Cmd_SMART_RENDER: {
        standin::FrameOptions frame = o;
        if (s.emptyRequest) frame.request = PF_LRect{5, 5, 5, 15};
        frame.beforeCommand = [&](PF_Cmd cmd, Command& c) {
          if (cmd == s.cmd) arm(c);
        };
        frame.afterPreRender = [&](PF_PreRenderOutput&) { return s.cmd == PF_Cmd_SMART_RENDER; };
        frame.prepareOutput = [&](World& out) {
          if (prefill != nullptr) {
            for (A_long y = 0; y < out.height(); ++y) {
              const auto bytes =
                  static_cast<std::size_t>(out.width() * standin::bytesPerPixel(o.depth));
              std::memcpy(static_cast<std::byte*>(out.pf().data) + y * out.rowbytes(),
                          static_cast<const std::byte*>(prefill->data()) + y * prefill->rowbytes(),
                          bytes);
            }
          }
          out.guardReads();
        };
        const standin::FrameResult f = host.renderFrame(frame, r.output);
        r.error = f.error;
        r.command = s.cmd == PF_Cmd_SMART_PRE_RENDER ? f.preRenderCommand : f.renderCommand;
        r.preRender = f.preRender;
        r.checkouts = f.checkouts;
        if (s.cmd == PF_Cmd_SMART_RENDER) {
          EXPECT_EQ(f.preRenderError, PF_Err_NONE)
              << "the pre-render before the render under test failed";
        }
        break;
      }
      case PF_Cmd_USER_CHANGED_PARAM:
      case PF_Cmd_UPDATE_PARAMS_UI: {
        host.setParam(idValue(ParamId::MirrorBlend), uiBaseline[0]);
        host.setParam(idValue(ParamId::FrameOffset), uiBaseline[1]);
        Command c(host);
        arm(c);
        r.error = c.run(s.cmd);
        r.command = c.id();
        r.controls[0] = host.param(idValue(ParamId::MirrorBlend));
        r.controls[1] = host.param(idValue(ParamId::FrameOffset));
        break;
      }
      default: {
        Command c(host);
        std::strcpy(c.out().return_msg, kOldMessage);
        arm(c);
        r.error = c.run(s.cmd);
        r.command = c.id();
        r.out = c.out();
        break;
      }
    }
    if (s.cmd == PF_Cmd_PARAMS_SETUP) restoreControls();
    return r;
  }

  Outcome clean(const Scenario& s) {
    return run(s, [](Command&) {});
  }

  // As a clean run, but with one control at zero from the command under test on.
  Outcome withZero(const Scenario& s, A_long index) {
    const PF_ParamDef saved = host.param(index);
    Outcome r = run(s, [&](Command&) {
      PF_ParamDef zero = saved;
      switch (zero.param_type) {
        case PF_Param_POINT:
          zero.u.td.x_value = zero.u.td.y_value = 0;
          break;
        case PF_Param_POPUP:
          zero.u.pd.value = 0;
          break;
        case PF_Param_FIX_SLIDER:
          zero.u.fd.value = 0;
          break;
        default:
          zero.u.sd.value = 0;
          break;
      }
      host.setParam(index, zero);
    });
    host.setParam(index, saved);
    return r;
  }

  // The operations the command made, as fault points.
  std::vector<FaultPoint> faultPoints(const Scenario& s, const Outcome& cleanRun,
                                      std::uint64_t samples) {
    std::vector<FaultPoint> points;
    std::map<Op, std::uint64_t> seen;
    std::map<std::string, int> suites;
    for (const Call& c : host.logOf(cleanRun.command)) {
      if (c.op == Op::Command) continue;
      const std::uint64_t nth = ++seen[c.op];
      points.push_back({Kind::Error, c, nth});
      if (c.op == Op::AcquireSuite) {
        // Withholding by name hits exactly this acquisition only if it is the one.
        EXPECT_EQ(++suites[c.suite], 1) << s.name << ": " << c.suite << " acquired twice";
        points.push_back({Kind::NullSuite, c, nth});
      }
      if (c.op == Op::CheckoutLayerPixels || c.op == Op::CheckoutOutput)
        points.push_back({Kind::NoWorld, c, nth});
    }
    // Samples come two per pixel: the first request's result is not examined, the second's is.
    for (std::uint64_t nth = 1; nth <= std::min<std::uint64_t>(samples, 2); ++nth) {
      Call c;
      c.op = Op::SubpixelSample;
      points.push_back({Kind::Error, c, nth});
    }
    if (s.cmd != PF_Cmd_ABOUT && s.cmd != PF_Cmd_GLOBAL_SETUP && s.cmd != PF_Cmd_PARAMS_SETUP) {
      points.push_back({Kind::NoBasicSuite, Call{}, 0});
    }
    return points;
  }

  Hook arming(const FaultPoint& f) {
    return [this, f](Command& c) {
      switch (f.kind) {
        case Kind::Error:
          host.failAt(f.call.op, f.nth, kHostFault);
          break;
        case Kind::NullSuite:
          host.withholdSuite(f.call.suite, f.call.version, standin::Withhold::NullSuite);
          break;
        case Kind::NoWorld:
          host.noWorldAt(f.call.op, f.nth);
          break;
        case Kind::NoBasicSuite:
          c.in().pica_basicP = nullptr;
          break;
      }
    };
  }

  // What the command must answer when this operation fails.
  static Expectation expected(const Scenario& s, const FaultPoint& f) {
    const Call& c = f.call;
    if (f.kind == Kind::NoBasicSuite) return {PF_Err_BAD_CALLBACK_PARAM, Expect::Untouched};
    const bool noWorld = f.kind == Kind::NoWorld;
    const PF_Err code = f.kind == Kind::Error ? kHostFault : PF_Err_NONE;
    switch (c.op) {
      case Op::Sprintf:  // results not examined
        return {PF_Err_NONE, f.nth == 1 ? Expect::MessageEmpty : Expect::Untouched};
      case Op::AddParam:
        return {kHostFault, Expect::AddingStopped};
      case Op::UpdateParamUI:  // only the second change's code reaches the host
        return {f.nth == 1 ? PF_Err_NONE : kHostFault,
                f.nth == 1 ? Expect::FirstChangeLost : Expect::SecondChangeLost};
      case Op::AcquireSuite:
        if (c.suite == kPFWorldSuite) {
          // The world flags stand in: 8 or 16 bits, never float, which the
          // host's 8-bit iteration then refuses on a float world.
          if (s.depth == Depth::F32) return {PF_Err_BAD_CALLBACK_PARAM, Expect::PlainCopy};
          return {PF_Err_NONE, Expect::Clean};
        }
        return {PF_Err_BAD_CALLBACK_PARAM, renders(s.cmd) ? Expect::PlainCopy : Expect::Untouched};
      case Op::ReleaseSuite:
      case Op::CheckinParam:
      case Op::CheckinLayerPixels:  // given back whatever the host answers
        return {PF_Err_NONE, Expect::Clean};
      case Op::GetPixelFormat:
        return {PF_Err_BAD_CALLBACK_PARAM, Expect::Untouched};
      case Op::CheckoutParam:
        if (c.index == idValue(ParamId::Input))
          return {kHostFault, Expect::PlainCopy};  // the offset frame
        return {PF_Err_NONE, Expect::ZeroControl, true};
      case Op::Copy:  // the iteration's code replaces the copy's
        return {PF_Err_NONE, Expect::Clean};
      case Op::Sqrt:  // no number, no wire
        return {PF_Err_NONE, Expect::PlainCopy};
      case Op::Iterate:
        return {kHostFault, Expect::PlainCopy};
      case Op::SubpixelSample:
        return {f.nth % 2 == 1 ? PF_Err_NONE : kHostFault, Expect::OnePixelOff};
      case Op::CheckoutLayer:
        return {kHostFault, Expect::Untouched};
      case Op::CheckoutLayerPixels:
        if (c.checkoutId == idValue(CheckoutId::OffsetFrame)) return {code, Expect::PlainCopy};
        return {noWorld ? PF_Err_NONE : kHostFault, Expect::Untouched};
      case Op::CheckoutOutput:
        return {noWorld ? PF_Err_NONE : kHostFault, Expect::Untouched};
      case Op::Fill:
        return {kHostFault, Expect::Untouched};
      default:
        ADD_FAILURE() << "no expectation for " << describe(f);
        return {};
    }
  }

  // Every suite the effect received was released, every checkout it made
  // checked in (the input and output of a smart render stay with the host).
  void expectBooksClosed(const Outcome& r, const FaultPoint& f) {
    std::map<std::string, int> suites;
    int params = 0;
    std::map<A_long, int> pixels;
    for (const Call& c : host.logOf(r.command)) {
      switch (c.op) {
        case Op::AcquireSuite:
          if (c.data != nullptr) ++suites[c.suite];
          break;
        case Op::ReleaseSuite:
          --suites[c.suite];
          break;
        case Op::CheckoutParam:
          params += c.result == PF_Err_NONE;
          break;
        case Op::CheckinParam:
          --params;
          break;
        case Op::CheckoutLayerPixels:
          if (c.result == PF_Err_NONE && c.checkoutId != idValue(CheckoutId::Input))
            ++pixels[c.checkoutId];
          break;
        case Op::CheckinLayerPixels:
          --pixels[c.checkoutId];
          break;
        default:
          break;
      }
    }
    for (const auto& [suite, n] : suites) EXPECT_EQ(n, 0) << "suite " << suite;
    EXPECT_EQ(params, 0) << "parameter checkouts";
    for (const auto& [id, n] : pixels) EXPECT_EQ(n, 0) << "checkout id " << id;
    const bool hostRefusedGivingBack =
        f.kind == Kind::Error && (f.call.op == Op::ReleaseSuite || f.call.op == Op::CheckinParam ||
                                  f.call.op == Op::CheckinLayerPixels);
    if (!hostRefusedGivingBack) {
      EXPECT_TRUE(host.balanced()) << host.imbalance();
    }
  }

  // The fault really met the operation it was aimed at.
  void expectFaultMet(const Outcome& r, const FaultPoint& f, std::uint64_t samplesBefore) {
    if (f.kind == Kind::NoBasicSuite) return;
    if (f.call.op == Op::SubpixelSample) {
      EXPECT_GE(host.count(Op::SubpixelSample) - samplesBefore, f.nth);
      return;
    }
    bool met = false;
    for (const Call& c : host.logOf(r.command)) {
      if (c.op != f.call.op) continue;
      met |= f.kind == Kind::Error ? c.result == kHostFault
                                   : c.result == PF_Err_NONE && c.data == nullptr;
    }
    EXPECT_TRUE(met);
  }

  std::size_t callsOf(const Outcome& r, Op op) const {
    std::size_t n = 0;
    for (const Call& c : host.logOf(r.command)) n += c.op == op;
    return n;
  }

  standin::Host host{&MainEntry, standin::HostOptions{2}};
  PF_ParamDef uiBaseline[2]{};
};

// Pixels that are neither the clean render's nor the plain copy's.
int strayPixels(const World& out, const World& clean, const World& copy) {
  int n = 0;
  const auto same = [](const PF_PixelFloat& a, const PF_PixelFloat& b) {
    return a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
  };
  for (A_long y = 0; y < out.height(); ++y) {
    for (A_long x = 0; x < out.width(); ++x) {
      const PF_PixelFloat p = out.get(x, y);
      n += !same(p, clean.get(x, y)) && !same(p, copy.get(x, y));
    }
  }
  return n;
}

bool sameControl(const PF_ParamDef& a, const PF_ParamDef& b) {
  return a.ui_flags == b.ui_flags && a.flags == b.flags;
}

bool samePreRender(const PF_PreRenderOutput& a, const PF_PreRenderOutput& b) {
  return a.result_rect == b.result_rect && a.max_result_rect == b.max_result_rect &&
         a.solid == b.solid && a.flags == b.flags && a.pre_render_data == b.pre_render_data;
}

TEST_F(FaultSweep, EveryHostOperationFailsAloneAndTheCommandAnswersAsPrescribed) {
  std::size_t points = 0;
  std::size_t commands = 0;
  std::map<Kind, std::size_t> kinds;
  for (const Scenario& s : scenarios()) {
    SCOPED_TRACE(s.name);
    ++commands;
    if (s.cmd == PF_Cmd_USER_CHANGED_PARAM || s.cmd == PF_Cmd_UPDATE_PARAMS_UI) {
      // Start from the opposite of what the style asks, so that every change shows.
      uiBaseline[0] = host.param(idValue(ParamId::MirrorBlend));
      uiBaseline[1] = host.param(idValue(ParamId::FrameOffset));
      const Outcome wanted = clean(s);
      for (int i = 0; i < 2; ++i) {
        uiBaseline[i] = wanted.controls[i];
        uiBaseline[i].ui_flags ^= PF_PUI_DISABLED;
      }
    }

    host.clearLog();
    const std::uint64_t samplesBefore = host.count(Op::SubpixelSample);
    const Outcome reference = clean(s);
    ASSERT_EQ(reference.error, PF_Err_NONE);
    const std::vector<FaultPoint> faults =
        faultPoints(s, reference, host.count(Op::SubpixelSample) - samplesBefore);
    std::optional<Outcome> copy;
    if (renders(s.cmd)) {
      copy = withZero(s, idValue(ParamId::Thickness));
      ASSERT_EQ(copy->error, PF_Err_NONE);
    }
    std::map<A_long, Outcome> zeroed;

    for (const FaultPoint& f : faults) {
      SCOPED_TRACE(describe(f));
      ++points;
      ++kinds[f.kind];
      const Expectation e = expected(s, f);
      const bool prefill = f.kind == Kind::Error && f.call.op == Op::Copy;
      const Outcome* zero = nullptr;
      if (e.output == Expect::ZeroControl) {
        auto it = zeroed.find(f.call.index);
        if (it == zeroed.end()) it = zeroed.emplace(f.call.index, withZero(s, f.call.index)).first;
        zero = &it->second;
      }

      host.clearLog();
      host.resetBalance();
      const std::uint64_t before = host.count(Op::SubpixelSample);
      // A failed copy leaves what the host put in the output: the input here.
      const Outcome r = run(s, arming(f), prefill ? &copy->output : nullptr);
      host.clearFaults();

      EXPECT_EQ(r.error, e.codeOfReference ? zero->error : e.code);
      expectFaultMet(r, f, before);
      expectBooksClosed(r, f);

      switch (e.output) {
        case Expect::Clean:
          if (renders(s.cmd)) {
            EXPECT_TRUE(standin::samePixels(r.output, reference.output))
                << standin::differences(r.output, reference.output);
          }
          if (s.cmd == PF_Cmd_SMART_PRE_RENDER) {
            EXPECT_TRUE(samePreRender(r.preRender, reference.preRender));
          }
          if (!renders(s.cmd) && s.cmd != PF_Cmd_SMART_PRE_RENDER) {
            EXPECT_TRUE(sameControl(r.controls[0], reference.controls[0]));
            EXPECT_TRUE(sameControl(r.controls[1], reference.controls[1]));
          }
          break;
        case Expect::Untouched:
          if (renders(s.cmd)) {
            const World poison(r.output.depth(), r.output.width(), r.output.height(), 0,
                               standin::Init::Poison);
            EXPECT_TRUE(standin::samePixels(r.output, poison))
                << standin::differences(r.output, poison);
          } else if (s.cmd == PF_Cmd_SMART_PRE_RENDER) {
            EXPECT_TRUE(samePreRender(r.preRender, PF_PreRenderOutput{}));
          } else if (s.cmd == PF_Cmd_ABOUT) {
            EXPECT_STREQ(r.out.return_msg, kOldMessage);
          } else {
            EXPECT_TRUE(sameControl(r.controls[0], uiBaseline[0]));
            EXPECT_TRUE(sameControl(r.controls[1], uiBaseline[1]));
            EXPECT_EQ(callsOf(r, Op::UpdateParamUI), 0u);
          }
          break;
        case Expect::PlainCopy:
          EXPECT_TRUE(standin::samePixels(r.output, copy->output))
              << standin::differences(r.output, copy->output);
          break;
        case Expect::ZeroControl:
          if (renders(s.cmd)) {
            EXPECT_TRUE(standin::samePixels(r.output, zero->output))
                << standin::differences(r.output, zero->output);
          } else {
            EXPECT_TRUE(samePreRender(r.preRender, zero->preRender));
            ASSERT_EQ(r.checkouts.size(), zero->checkouts.size());
            for (std::size_t i = 0; i < r.checkouts.size(); ++i) {
              EXPECT_EQ(r.checkouts[i].id, zero->checkouts[i].id);
              EXPECT_EQ(r.checkouts[i].time, zero->checkouts[i].time);
              EXPECT_EQ(r.checkouts[i].request.rect, zero->checkouts[i].request.rect);
              EXPECT_EQ(r.checkouts[i].request.field, zero->checkouts[i].request.field);
            }
          }
          break;
        case Expect::OnePixelOff:
          EXPECT_LE(strayPixels(r.output, reference.output, copy->output), 1);
          break;
        case Expect::MessageEmpty:
          EXPECT_STREQ(r.out.return_msg, "");
          break;
        case Expect::FirstChangeLost:  // both changes asked for; the host kept only the second
          EXPECT_EQ(callsOf(r, Op::UpdateParamUI), 2u);
          EXPECT_TRUE(sameControl(r.controls[0], uiBaseline[0]));
          EXPECT_TRUE(sameControl(r.controls[1], reference.controls[1]));
          break;
        case Expect::SecondChangeLost:
          EXPECT_TRUE(sameControl(r.controls[0], reference.controls[0]));
          EXPECT_TRUE(sameControl(r.controls[1], uiBaseline[1]));
          break;
        case Expect::AddingStopped:
          EXPECT_EQ(r.out.num_params, 0);
          EXPECT_EQ(callsOf(r, Op::AddParam), f.nth);
          break;
      }
    }
  }
  std::printf(
      "fault sweep: %zu fault points in %zu commands (%zu error codes, %zu null suites, %zu "
      "missing worlds, "
      "%zu missing basic suites)\n",
      points, commands, kinds[Kind::Error], kinds[Kind::NullSuite], kinds[Kind::NoWorld],
      kinds[Kind::NoBasicSuite]);
}

}  // namespace

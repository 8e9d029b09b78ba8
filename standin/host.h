// The stand-in host: plays the host's side of the effect interface, so tests,
// benchmarks and the command-line renderer drive an effect exactly as the host
// does, and see every host operation it makes.
//
// A test's view:
//
//   standin::Host host(&MainEntry);             // or standin::Module(path).mainEntry()
//   host.setLayer(std::move(image));            // the input layer, full resolution
//   ASSERT_EQ(host.applyEffect(), PF_Err_NONE); // global + parameter set-up: controls at defaults
//   host.setPopup(RemovalStyle, 4);
//   host.setPoint(PointA, 10.0, 20.0);          // points in full-resolution layer pixels
//
//   standin::World out;                         // reused from frame to frame
//   standin::FrameOptions o;                    // depth, time, downsampling, request, threads...
//   o.depth = standin::Depth::U16;
//   standin::FrameResult r = host.renderFrame(o, out);  // pre-render, then smart render
//   EXPECT_EQ(r.error, PF_Err_NONE);
//   EXPECT_TRUE(host.balanced()) << host.imbalance();
//   for (const standin::Call& c : host.log(standin::Op::Copy)) ...
//
// Hand-built commands: `standin::Command cmd(host, settings);` owns one
// command's in data, out data, parameter array and smart-render records; edit
// them freely, then `cmd.run(PF_Cmd_...)`. `cmd.enter()` lets a test call the
// host callbacks itself without any effect.
//
// Faults: failAt / failAlways make an operation return a code at its Nth call
// (counted from when the fault is armed) or at every call; noWorldAt gives a
// null world without an error; withholdSuite / withholdBasicSuite take suites
// away; reportPixelFormat and serveWholeLayer change what the host answers.
// A faulted call writes nothing (a faulted AcquireSuite hands a null suite);
// a fault of code 0 lets the call through.
// Faults on Command are not honoured: the entry point always runs.
// clearFaults() forgets every kind.
//
// Frames: renderFrame drives the commands of one frame as the host does;
// FrameOptions' hooks reach in between (arm a fault for one command, fill or
// move the output, end the frame after the pre-render).
//
// The log holds calls in the order they completed; a Command entry is added
// when the entry point returns, after the operations made during it.
//
// Threads: one Host serves commands from many threads at once; a Command
// belongs to the thread that runs it. Commands must not outlive their Host.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/effect_api.h"
#include "host/suites.h"
#include "standin/frame_source.h"
#include "standin/thread_pool.h"
#include "standin/world.h"

namespace standin {

// Host operations, as recorded in the call log and addressed by faults.
enum class Op : std::uint8_t {
  Command,  // one call of the entry point, logged when it returns
  AcquireSuite,
  ReleaseSuite,
  GetPixelFormat,
  UpdateParamUI,
  AddParam,
  CheckoutParam,
  CheckinParam,
  Copy,
  Fill,
  Sprintf,
  Sqrt,
  CheckoutLayer,
  CheckoutLayerPixels,
  CheckinLayerPixels,
  CheckoutOutput,
  Iterate,
  SubpixelSample,  // counted always, logged only with setSampleLogging(true)
};
inline constexpr std::size_t kOpCount = static_cast<std::size_t>(Op::SubpixelSample) + 1;
const char* opName(Op op);

// Non-zero code of AcquireSuite / ReleaseSuite for a suite the host does not have.
inline constexpr SPErr kSPSuiteNotFound = 0x53500001;

// One host operation as received. Fields not named for an operation stay zero.
struct Call {
  Op op = Op::Command;
  std::uint64_t command = 0;  // id of the command it arrived in; 0 = outside any
  PF_Err result = PF_Err_NONE;
  PF_Cmd cmd = 0;         // Command: the command number
  std::string suite;      // Acquire/ReleaseSuite, Iterate, SubpixelSample: suite name
  A_long version = 0;     // its version
  A_long index = 0;       // AddParam, UpdateParamUI, Checkout/CheckinParam, CheckoutLayer
  A_long checkoutId = 0;  // CheckoutLayer, CheckoutLayerPixels, CheckinLayerPixels
  A_long time = 0;        // CheckoutParam, CheckoutLayer
  A_long timeStep = 0;
  A_u_long timeScale = 0;
  PF_RenderRequest request{};  // CheckoutLayer
  // Copy: source and destination; Fill, Iterate: the area; CheckoutLayer: result
  // and max result; world checkouts: the world in layer pixels (origin, size).
  PF_Rect rect{};
  PF_Rect rect2{};
  bool nullRect = false;    // the rectangle argument was null (Copy: source)
  bool nullRect2 = false;   // Copy: destination
  A_long progressBase = 0;  // Iterate
  A_long progressFinal = 0;
  PF_ParamDef def{};          // AddParam, UpdateParamUI: as received; CheckoutParam: as handed out
  std::string text;           // Sprintf: the formatted text; AddParam of a popup: its choices
  double number = 0;          // Sqrt: the argument
  PF_PixelFormat format = 0;  // GetPixelFormat: the code written
  // Pixel memory involved: Copy source / destination, Fill and Iterate
  // destination / source, checkouts the world handed out. AcquireSuite: the
  // suite handed out (null when none was).
  const void* data = nullptr;
  const void* data2 = nullptr;
  PF_Pixel8 color{};  // Fill
  bool hasColor = false;
  Depth depth = Depth::U8;  // Copy, Fill, Iterate, SubpixelSample, GetPixelFormat
  PF_Fixed x = 0;           // SubpixelSample
  PF_Fixed y = 0;
};
std::string describe(const Call& c);

// A layer checkout declared during pre-render, for the smart render to serve.
struct Checkout {
  PF_ParamIndex index = 0;
  A_long id = 0;
  PF_RenderRequest request{};
  A_long time = 0;
  A_long timeStep = 0;
  A_u_long timeScale = 0;
  PF_LRect rect{};  // the request clipped to the layer, downsampled layer pixels
};

// Which pixel iterate hands as `in` when it runs without a source world.
enum class InPixel : std::uint8_t {
  Aliased,  // the output pixel itself
  Copied,   // a copy of the output pixel, made just before the call
};

// What one command is rendered with.
struct RenderSettings {
  Depth depth = Depth::U8;
  A_long time = 0;  // timeScale units
  A_long timeStep = 1;
  A_long localTimeStep = 1;
  A_u_long timeScale = 30;
  PF_RationalScale downsampleX{1, 1};
  PF_RationalScale downsampleY{1, 1};
  PF_RationalScale pixelAspect{1, 1};
  // Threads of iterate, copy and the drawing of layer frames, the caller's
  // included; 0 = the whole pool.
  int threads = 0;
  InPixel inPixel = InPixel::Aliased;
  A_long rowPadding = 0;  // bytes, a multiple of 4, added to every row of the worlds the host makes
};

class Command;

struct FrameOptions : RenderSettings {
  bool smart = true;  // SMART_PRE_RENDER + SMART_RENDER, else the legacy RENDER
  // Smart: the output request in downsampled layer pixels; default the whole layer.
  std::optional<PF_LRect> request;
  // Legacy: the output's extent_hint; default the whole output.
  std::optional<PF_Rect> extent;
  Init outputInit = Init::Poison;  // what the output holds before the effect runs
  // Smart: the render command's request; default the pre-render's.
  std::optional<PF_LRect> renderRequest;
  // Called with each command's in data right before the entry point: for
  // values a host may hand over that the stand-in would not choose itself.
  std::function<void(PF_InData&)> adjustInData;
  // Called with each command of the frame right after adjustInData, just
  // before the entry point runs it: e.g. to arm a fault for one of them.
  std::function<void(PF_Cmd cmd, Command& command)> beforeCommand;
  // Smart, between the two commands, with the pre-render's output as the effect
  // left it: false ends the frame there. It may narrow the result_rect the
  // host makes the output from (a harness bounding hostile rectangles).
  std::function<bool(PF_PreRenderOutput& preRender)> afterPreRender;
  // Called with the output the host has made, before the render command gets
  // it: to fill or guard it, or to move its origin and extent.
  std::function<void(World& output)> prepareOutput;
};

struct FrameResult {
  PF_Err error = PF_Err_NONE;  // the failing command's code, else the render's
  PF_Err preRenderError = PF_Err_NONE;
  PF_LRect request{};
  PF_PreRenderOutput preRender{};     // as the effect left it
  std::vector<Checkout> checkouts;    // declared in pre-render
  std::vector<A_long> hostCheckedIn;  // checkout ids the effect left to the host
  std::uint64_t preRenderCommand = 0;
  std::uint64_t renderCommand = 0;
};

struct Outcome {
  PF_Err error = PF_Err_NONE;
  PF_OutData out{};
};

enum class Withhold : std::uint8_t {
  Error,      // AcquireSuite fails with kSPSuiteNotFound and a null suite
  NullSuite,  // AcquireSuite returns 0 and a null suite
};

struct HostOptions {
  int threads = 0;  // pool size, the calling thread included; 0 = hardware threads
};

class Host {
 public:
  explicit Host(PF_MainEntryFunc entry = nullptr, HostOptions options = HostOptions{});
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  PF_MainEntryFunc entry() const;
  // The persistent pool behind iterate and copy; callers may share it.
  ThreadPool& pool();

  // ---- The layer the effect is applied to ----------------------------------
  void setLayer(std::shared_ptr<const FrameSource> source);
  void setLayer(World image);  // the same picture at every time
  A_long layerWidth() const;   // full resolution
  A_long layerHeight() const;

  // ---- Set-up commands -----------------------------------------------------
  Outcome about();
  Outcome globalSetup();
  // Rebuilds the controls: the layer, then every definition added, at its default.
  Outcome paramsSetup();
  // Applying the effect to a layer: global set-up, then parameter set-up.
  PF_Err applyEffect();

  // ---- Controls; index 0 is the layer -----------------------------------------
  A_long paramCount() const;
  // As stored: points in full-resolution layer pixels (16.16).
  PF_ParamDef param(A_long index) const;
  // As add_param does: appends, converting point defaults from percent of the
  // layer to layer pixels and setting every value to its default.
  void defineParam(const PF_ParamDef& def);
  void clearParams();  // back to the layer alone
  void setParam(A_long index, const PF_ParamDef& def);
  void setPoint(A_long index, double x, double y);
  void setPopup(A_long index, A_long value);
  void setFixed(A_long index, double value);
  void setSlider(A_long index, A_long value);
  // Keyframes: atTime adjusts a copy of the stored control for a time.
  void animate(A_long index, std::function<void(A_long time, PF_ParamDef& def)> atTime);
  // The control as checkout_param hands it out: at `time`, points multiplied
  // by the downsample factors of `settings`.
  PF_ParamDef paramAt(A_long index, A_long time, const RenderSettings& settings) const;

  // ---- Frames -----------------------------------------------------------------
  // Renders one frame into `output` (reset, reusing its memory). Smart: the
  // output is the pre-render's result_rect with its origin at that rectangle's
  // left and top. Legacy: the whole downsampled layer.
  FrameResult renderFrame(const FrameOptions& options, World& output);

  // ---- Call log -----------------------------------------------------------------
  std::vector<Call> log() const;
  std::vector<Call> log(Op op) const;
  std::vector<Call> logOf(std::uint64_t command) const;
  void clearLog();
  void setLogging(bool on);          // default on
  void setSampleLogging(bool on);    // default off: one entry per subpixel_sample call
  std::uint64_t count(Op op) const;  // calls received since construction
  // Called with the refcon of every iterate call as it arrives, on the calling
  // thread, before any pixel is visited; an empty function stops watching.
  void observeIterate(std::function<void(const void* refcon)> watch);

  // ---- Balance ------------------------------------------------------------------
  // Suites acquired vs released (per name and version), checkout_param vs
  // checkin_param, checkout_layer_pixels vs checkin_layer_pixels, and checkins or
  // releases that match nothing. Pixel checkouts still out when a command ends
  // are checked in by the host, as the real host does; they count as an
  // imbalance only under requireLayerCheckin(true).
  bool balanced() const;
  std::string imbalance() const;  // empty when balanced
  void requireLayerCheckin(bool on);
  void resetBalance();

  // ---- Faults -------------------------------------------------------------------
  void failAt(Op op, std::uint64_t nth, PF_Err code);
  void failAlways(Op op, PF_Err code);
  void noWorldAt(Op op, std::uint64_t nth);  // CheckoutLayerPixels, CheckoutOutput
  void noWorldAlways(Op op);
  void withholdSuite(std::string name, A_long version, Withhold how = Withhold::Error);
  void withholdBasicSuite(bool on = true);  // in data's pica_basicP is null
  // What PF_GetPixelFormat reports for every world; nullopt = the world's depth.
  void reportPixelFormat(std::optional<PF_PixelFormat> format);
  // Smart checkouts hand out the whole layer whatever was requested, as a host
  // with the frame cached may: the worlds' origins then differ from the output's.
  void serveWholeLayer(bool on);
  void clearFaults();

  struct Impl;

 private:
  Outcome runSetup(PF_Cmd cmd);
  std::unique_ptr<Impl> impl_;
  friend class Command;
};

// The state of one command: what the host hands the entry point, and what it
// lends the effect during the command.
class Command {
 public:
  explicit Command(Host& host, const RenderSettings& settings = RenderSettings{});
  ~Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::uint64_t id() const;
  Host& host() const;
  const RenderSettings& settings() const;

  PF_InData& in();
  PF_OutData& out();
  // The command's own parameter records, filled from the host's controls at
  // the command's time; the array handed to the entry point points at them.
  PF_ParamDef& param(A_long index);
  std::vector<PF_ParamDef*>& params();
  // Puts the layer at the command's time into params[0].u.ld, as the legacy
  // render hands it.
  void attachLayer();

  // Smart-rendering records owned by the command.
  PF_PreRenderExtra* preRenderExtra(const PF_LRect& request);
  PF_PreRenderOutput& preRenderOutput();
  PF_SmartRenderExtra* smartRenderExtra(const PF_LRect& request, void* preRenderData = nullptr);
  // What checkout_output hands out; null gives a null world.
  void setOutput(World* output);
  // Declared checkouts: made by checkout_layer, served by checkout_layer_pixels.
  const std::vector<Checkout>& checkouts() const;
  void declare(const Checkout& checkout);
  void adoptCheckouts(const Command& preRender);

  // One call of the host's entry point (or of `entry`) with this command's
  // records. Pixel checkouts left out are checked in by the host afterwards.
  PF_Err run(PF_Cmd cmd, PF_LayerDef* output = nullptr, void* extra = nullptr);
  PF_Err run(PF_MainEntryFunc entry, PF_Cmd cmd, PF_LayerDef* output, void* extra);

  // While alive, this command is the calling thread's current command, as
  // during run: for calling host callbacks directly.
  class Scope {
   public:
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    friend class Command;
    explicit Scope(void* command);
    void* previous_;
  };
  [[nodiscard]] Scope enter();

  std::string imbalance() const;  // of this command alone
  std::vector<A_long> leftCheckedOut() const;

  struct Impl;

 private:
  friend class Host;
  void finish();
  std::unique_ptr<Impl> impl_;
};

}  // namespace standin

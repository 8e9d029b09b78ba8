// The host's own state: the layer, the controls, the set-up commands, the
// frame driver and the faults it is told to make.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "host/fixed.h"
#include "standin/host_impl.h"

namespace standin {
namespace {

// Works in double, so multiplying by num cannot overflow 32 bits, then rounds to the nearest unit.
// 10.0 is 655360 in 16.16; at 1/2 it becomes 327680, or 5.0. A zero denominator leaves the value
// unscaled.
PF_Fixed scaleFixed(PF_Fixed v, PF_RationalScale s) {
  if (s.den == 0) return v;
  return static_cast<PF_Fixed>(std::llround(static_cast<double>(v) * s.num / s.den));
}

// Point defaults arrive as percent of the layer (16.16); stored as layer pixels.
PF_Fixed percentOf(PF_Fixed percent, A_long length) {
  // For a layer 200 pixels wide, 50 percent is 3276800; times 200 over 100 gives 6553600, which is
  // 100.0 pixels in 16.16.
  return static_cast<PF_Fixed>(std::llround(static_cast<double>(percent) * length / 100.0));
}

}  // namespace

// ---- Host::Impl: controls -------------------------------------------------------------
void Host::Impl::appendControl(const PF_ParamDef& def) {
  // Reads the layer's size once, at this moment: a layer set later does not move points already
  // stored, so the layer has to be set before the controls are defined.
  Control c;
  c.def = def;
  PF_ParamDefUnion& u = c.def.u;
  switch (def.param_type) {
    case PF_Param_POINT: {
      // With no layer both lengths are 0, and every point default lands at (0, 0).
      const A_long w = layer ? layer->width() : 0;
      const A_long hgt = layer ? layer->height() : 0;
      u.td.x_value = percentOf(u.td.x_dephault, w);
      u.td.y_value = percentOf(u.td.y_dephault, hgt);
      break;
    }
    case PF_Param_POPUP:
      u.pd.value = u.pd.dephault;
      // The choices are copied because the incoming pointer belongs to the caller. The stored
      // pointer is then nulled, and readers get one into `names` instead.
      if (u.pd.u.namesptr != nullptr) c.names = u.pd.u.namesptr;
      u.pd.u.namesptr = nullptr;
      break;
    case PF_Param_SLIDER:
      u.sd.value = u.sd.dephault;
      break;
    case PF_Param_FIX_SLIDER:
      u.fd.value = u.fd.dephault;
      break;
    default:
      break;
  }
  controls.push_back(std::move(c));
}

PF_ParamDef Host::Impl::controlAt(A_long index, A_long time, const RenderSettings& s) const {
  // A negative index turns into a huge unsigned value in the cast, so `at` throws
  // std::out_of_range for it as well.
  const Control& c = controls.at(static_cast<std::size_t>(index));
  PF_ParamDef d = c.def;
  // Runs before the scaling below, so keyframes are written in full-resolution pixels whatever the
  // downsampling. The host's mutex is held here: a callback that calls a locking Host method would
  // deadlock.
  if (c.atTime) c.atTime(time, d);
  if (d.param_type == PF_Param_POINT) {
    d.u.td.x_value = scaleFixed(d.u.td.x_value, s.downsampleX);
    d.u.td.y_value = scaleFixed(d.u.td.y_value, s.downsampleY);
  } else if (d.param_type == PF_Param_POPUP) {
    // Set after the callback, on the returned copy, so the choices come from the control's own
    // string whatever the callback put there.
    d.u.pd.u.namesptr = c.names.empty() ? nullptr : c.names.c_str();
  }
  return d;
}

// ---- Host ---------------------------------------------------------------------------
namespace {
// The definition starts zeroed and the copy stops one byte short of the array, which keeps the
// name terminated.
Control layerControl() {
  Control c;
  c.def.param_type = PF_Param_LAYER;
  std::strncpy(c.def.name, "Layer", sizeof(c.def.name) - 1);
  return c;
}
}  // namespace

Host::Host(PF_MainEntryFunc entry, HostOptions options)
    : impl_(std::make_unique<Impl>(entry, options.threads)) {
  impl_->controls.push_back(layerControl());
}

// Defined here because Impl is incomplete in the public header, and unique_ptr needs the complete
// type to destroy it.
Host::~Host() = default;

PF_MainEntryFunc Host::entry() const { return impl_->entry; }
ThreadPool& Host::pool() { return impl_->pool; }

void Host::setLayer(std::shared_ptr<const FrameSource> source) {
  std::lock_guard lock(impl_->mu);
  impl_->layer = std::move(source);
}

void Host::setLayer(World image) { setLayer(std::make_shared<StillSource>(std::move(image))); }

A_long Host::layerWidth() const {
  std::lock_guard lock(impl_->mu);
  return impl_->layer ? impl_->layer->width() : 0;
}

A_long Host::layerHeight() const {
  std::lock_guard lock(impl_->mu);
  return impl_->layer ? impl_->layer->height() : 0;
}

// Uses a command with default settings. The out data is copied into the Outcome, since the command
// that owns it ends with this call.
Outcome Host::runSetup(PF_Cmd cmd) {
  Command c(*this);
  const PF_Err err = c.run(cmd);
  return Outcome{err, c.out()};
}

Outcome Host::about() { return runSetup(PF_Cmd_ABOUT); }
Outcome Host::globalSetup() { return runSetup(PF_Cmd_GLOBAL_SETUP); }
Outcome Host::paramsSetup() { return runSetup(PF_Cmd_PARAMS_SETUP); }

// Parameter set-up is skipped when global set-up fails, and the first error is the one returned.
PF_Err Host::applyEffect() {
  const PF_Err err = globalSetup().error;
  return err != PF_Err_NONE ? err : paramsSetup().error;
}

A_long Host::paramCount() const {
  std::lock_guard lock(impl_->mu);
  return static_cast<A_long>(impl_->controls.size());
}

// For a popup, the pointer in the returned copy leads into the host's own string; it stays good
// until that control is changed or the controls are cleared.
PF_ParamDef Host::param(A_long index) const {
  std::lock_guard lock(impl_->mu);
  const Control& c = impl_->controls.at(static_cast<std::size_t>(index));
  PF_ParamDef d = c.def;
  if (d.param_type == PF_Param_POPUP)
    d.u.pd.u.namesptr = c.names.empty() ? nullptr : c.names.c_str();
  return d;
}

void Host::defineParam(const PF_ParamDef& def) {
  std::lock_guard lock(impl_->mu);
  impl_->appendControl(def);
}

void Host::clearParams() {
  std::lock_guard lock(impl_->mu);
  impl_->controls.clear();
  impl_->controls.push_back(layerControl());
}

namespace {
// The caller holds mu for as long as it uses the reference. The type check keeps a setter from
// writing a union member that the control does not use.
Control& controlOf(Host::Impl& h, A_long index, PF_ParamType type) {
  Control& c = h.controls.at(static_cast<std::size_t>(index));
  if (c.def.param_type != type) throw std::logic_error("standin::Host: control is of another type");
  return c;
}
}  // namespace

// Stores the definition as given: unlike defineParam, it neither converts point percentages nor
// resets values to defaults. An existing control keeps its `atTime` callback.
void Host::setParam(A_long index, const PF_ParamDef& def) {
  std::lock_guard lock(impl_->mu);
  auto& controls = impl_->controls;
  if (index < 0 || static_cast<std::size_t>(index) > controls.size()) {
    throw std::out_of_range("standin::Host::setParam: index beyond the controls");
  }
  // An index equal to the count appends one control; anything beyond would leave a gap and was
  // refused above.
  if (static_cast<std::size_t>(index) == controls.size()) controls.emplace_back();
  Control& c = controls[static_cast<std::size_t>(index)];
  c.def = def;
  c.names.clear();
  if (def.param_type == PF_Param_POPUP && def.u.pd.u.namesptr != nullptr)
    c.names = def.u.pd.u.namesptr;
  // The pointer shares its union with the other types' values, so for a non-popup the same bytes
  // are put back; nulling them would damage the value.
  c.def.u.pd.u.namesptr = def.param_type == PF_Param_POPUP ? nullptr : def.u.pd.u.namesptr;
}

void Host::setPoint(A_long index, double x, double y) {
  std::lock_guard lock(impl_->mu);
  Control& c = controlOf(*impl_, index, PF_Param_POINT);
  c.def.u.td.x_value = toFixed(x);
  c.def.u.td.y_value = toFixed(y);
}

void Host::setPopup(A_long index, A_long value) {
  std::lock_guard lock(impl_->mu);
  controlOf(*impl_, index, PF_Param_POPUP).def.u.pd.value = value;
}

void Host::setFixed(A_long index, double value) {
  std::lock_guard lock(impl_->mu);
  controlOf(*impl_, index, PF_Param_FIX_SLIDER).def.u.fd.value = toFixed(value);
}

void Host::setSlider(A_long index, A_long value) {
  std::lock_guard lock(impl_->mu);
  controlOf(*impl_, index, PF_Param_SLIDER).def.u.sd.value = value;
}

// Replaces any earlier callback; an empty function ends the animation, as controlAt then hands out
// the stored values.
void Host::animate(A_long index, std::function<void(A_long, PF_ParamDef&)> atTime) {
  std::lock_guard lock(impl_->mu);
  impl_->controls.at(static_cast<std::size_t>(index)).atTime = std::move(atTime);
}

PF_ParamDef Host::paramAt(A_long index, A_long time, const RenderSettings& settings) const {
  std::lock_guard lock(impl_->mu);
  return impl_->controlAt(index, time, settings);
}

FrameResult Host::renderFrame(const FrameOptions& o, World& output) {
  FrameResult r;
  // Extents and extra records are set before this runs, so the hooks see them and can override
  // them.
  const auto run = [&](Command& c, PF_Cmd cmd, PF_LayerDef* world, void* extra) {
    if (o.adjustInData) o.adjustInData(c.in());
    if (o.beforeCommand) o.beforeCommand(cmd, c);
    return c.run(cmd, world, extra);
  };
  if (!o.smart) {
    Command cmd(*this, o);
    // The rectangle starts at (0, 0), so its right and bottom serve directly as the output's width
    // and height.
    const PF_LRect layer = cmd.impl_->layerRect();
    output.reset(o.depth, layer.right, layer.bottom, o.rowPadding, o.outputInit);
    if (o.extent) output.setExtent(*o.extent);
    if (o.prepareOutput) o.prepareOutput(output);
    // Read back from the output after the hook, which may have changed the extent, so that the in
    // data and the world agree.
    cmd.in().extent_hint = output.pf().extent_hint;
    cmd.attachLayer();
    r.request = layer;
    r.error = run(cmd, PF_Cmd_RENDER, &output.pf(), nullptr);
    r.renderCommand = cmd.id();
    return r;
  }

  Command pre(*this, o);
  r.request = o.request.value_or(pre.impl_->layerRect());
  pre.in().extent_hint = r.request;
  r.preRenderError = run(pre, PF_Cmd_SMART_PRE_RENDER, nullptr, pre.preRenderExtra(r.request));
  // Copied out of the command, so afterPreRender edits the result's copy, and that copy decides
  // the output's size below.
  r.preRender = pre.preRenderOutput();
  r.checkouts = pre.checkouts();
  r.preRenderCommand = pre.id();
  // Set before the early returns: a failed pre-render reports its own code, while a frame ended by
  // the hook reports no error and leaves the output untouched.
  r.error = r.preRenderError;
  if (r.preRenderError != PF_Err_NONE) return r;
  if (o.afterPreRender && !o.afterPreRender(r.preRender)) return r;

  // Any rectangle may come back: its size is worked out without overflow.
  const PF_LRect& rr = r.preRender.result_rect;
  // From -2147483648 to 2147483647 the 64-bit difference is 4294967295, clamped to 2147483647. An
  // inverted pair, such as 10 to 4, gives 0.
  const auto length = [](A_long from, A_long to) {
    return static_cast<A_long>(
        std::clamp<std::int64_t>(std::int64_t{to} - from, 0, std::numeric_limits<A_long>::max()));
  };
  output.reset(o.depth, length(rr.left, rr.right), length(rr.top, rr.bottom), o.rowPadding,
               o.outputInit);
  // A result of (10, 20) to (110, 70) makes a 100 by 50 world whose first pixel is layer pixel
  // (10, 20). The hook comes afterwards, so an origin it sets stands.
  output.setOrigin(rr.left, rr.top);
  if (o.prepareOutput) o.prepareOutput(output);

  const PF_LRect request = o.renderRequest.value_or(r.request);
  Command render(*this, o);
  // The render is a separate command with its own checkout list; it needs the ones declared in
  // pre-render before it runs in order to serve their pixels.
  render.adoptCheckouts(pre);
  render.setOutput(&output);
  render.in().extent_hint = request;
  r.error = run(render, PF_Cmd_SMART_RENDER, nullptr,
                render.smartRenderExtra(request, r.preRender.pre_render_data));
  r.hostCheckedIn = render.leftCheckedOut();
  r.renderCommand = render.id();
  // Called after the render has used the data, and also when the render returned an error.
  if (r.preRender.delete_pre_render_data_func != nullptr) {
    using Delete = void(PF_CALL*)(void*);
    reinterpret_cast<Delete>(r.preRender.delete_pre_render_data_func)(r.preRender.pre_render_data);
  }
  return r;
}

namespace {
void checkWorldOp(Op op) {
  if (op != Op::CheckoutLayerPixels && op != Op::CheckoutOutput) {
    throw std::invalid_argument("standin::Host: only world checkouts can give no world");
  }
}
// An `nth` of 0 stands for every call, which is why failAt and noWorldAt refuse 0 from their
// callers.
Fault onCall(Fault::Kind kind, Op op, std::uint64_t nth, PF_Err code) {
  Fault f;
  f.kind = kind;
  f.op = op;
  f.nth = nth;
  f.code = code;
  return f;
}
}  // namespace

void Host::failAt(Op op, std::uint64_t nth, PF_Err code) {
  if (nth == 0) throw std::invalid_argument("standin::Host::failAt: calls count from 1");
  impl_->arm(onCall(Fault::Kind::Error, op, nth, code));
}

void Host::failAlways(Op op, PF_Err code) { impl_->arm(onCall(Fault::Kind::Error, op, 0, code)); }

void Host::noWorldAt(Op op, std::uint64_t nth) {
  checkWorldOp(op);
  if (nth == 0) throw std::invalid_argument("standin::Host::noWorldAt: calls count from 1");
  impl_->arm(onCall(Fault::Kind::NoWorld, op, nth, PF_Err_NONE));
}

void Host::noWorldAlways(Op op) {
  checkWorldOp(op);
  impl_->arm(onCall(Fault::Kind::NoWorld, op, 0, PF_Err_NONE));
}

// Withholdings add up over calls. If one name and version is withheld twice, the earlier entry
// decides how.
void Host::withholdSuite(std::string name, A_long version, Withhold how) {
  Fault f;
  f.kind = Fault::Kind::WithheldSuite;
  f.suite = std::move(name);
  f.version = version;
  f.how = how;
  impl_->arm(std::move(f));
}

void Host::withholdBasicSuite(bool on) { impl_->setBehaviour(Fault::Kind::NoBasicSuite, on); }

// Without a value the override is removed, and the 0 passed as format goes unused.
void Host::reportPixelFormat(std::optional<PF_PixelFormat> format) {
  impl_->setBehaviour(Fault::Kind::PixelFormat, format.has_value(), format.value_or(0));
}

void Host::serveWholeLayer(bool on) { impl_->setBehaviour(Fault::Kind::WholeLayer, on); }

void Host::clearFaults() {
  std::lock_guard lock(impl_->mu);
  impl_->faults.clear();
  for (auto& a : impl_->armed) a = false;
}

// ---- Host::Impl: faults ----------------------------------------------------------------
Hit Host::Impl::arrive(Op op) {
  const auto i = static_cast<std::size_t>(op);
  // Samples are counted in shards spread over threads, so that parallel sampling does not contend
  // for one counter.
  if (op == Op::SubpixelSample) {
    countSample();
  } else {
    counts[i].fetch_add(1, std::memory_order_relaxed);
  }
  // Operations with no fault waiting leave here without taking the mutex, which keeps ordinary
  // calls cheap. The call has already been counted.
  if (!armed[i].load(std::memory_order_relaxed)) return Hit{};
  std::lock_guard lock(mu);
  Hit hit;
  for (Fault& f : faults) {
    if (f.op != op || (f.kind != Fault::Kind::Error && f.kind != Fault::Kind::NoWorld)) continue;
    // Counted even when an earlier fault has answered. With faults armed for calls 1 and 2, the
    // second fault sees 1 on the first call and fires on the second; otherwise it would fire one
    // call late.
    ++f.seen;
    // The earliest armed fault that matches wins. One with code 0 sets neither flag, so a later
    // fault can still answer the same call.
    if (!hit.fail && !hit.noWorld && (f.nth == 0 || f.seen == f.nth)) {
      // An error of code 0 is no error: the call goes through.
      hit.fail = f.kind == Fault::Kind::Error && f.code != PF_Err_NONE;
      hit.noWorld = f.kind == Fault::Kind::NoWorld;
      hit.code = f.code;
    }
  }
  return hit;
}

// The flag and the list change under one lock, so an arrival that sees the flag finds the fault
// once it gets the mutex. Other kinds are looked up directly and need no flag.
void Host::Impl::arm(Fault fault) {
  std::lock_guard lock(mu);
  if (fault.kind == Fault::Kind::Error || fault.kind == Fault::Kind::NoWorld)
    armed[static_cast<std::size_t>(fault.op)] = true;
  faults.push_back(std::move(fault));
}

// Erasing first keeps at most one fault of the kind, so switching on twice replaces the old
// format, and switching off is just the erase.
void Host::Impl::setBehaviour(Fault::Kind kind, bool on, PF_PixelFormat format) {
  std::lock_guard lock(mu);
  std::erase_if(faults, [kind](const Fault& f) { return f.kind == kind; });
  if (!on) return;
  Fault f;
  f.kind = kind;
  f.format = format;
  faults.push_back(f);
}

// The pointer leads into the vector, which arming or clearing can move or empty, so it may be used
// only while mu is held.
const Fault* Host::Impl::behaviourLocked(Fault::Kind kind) const {
  for (const Fault& f : faults)
    if (f.kind == kind) return &f;
  return nullptr;
}

std::optional<Withhold> Host::Impl::withheld(const char* name, A_long version) const {
  if (name == nullptr) return std::nullopt;
  std::lock_guard lock(mu);
  for (const Fault& f : faults) {
    if (f.kind == Fault::Kind::WithheldSuite && f.version == version && f.suite == name)
      return f.how;
  }
  return std::nullopt;
}

}  // namespace standin

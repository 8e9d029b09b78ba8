#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "host/fixed.h"
#include "standin/host_impl.h"

namespace standin {
namespace {

thread_local Command::Impl* tCurrent = nullptr;

PF_LRect intersect(const PF_LRect& a, const PF_LRect& b) {
  PF_LRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
             std::min(a.bottom, b.bottom)};
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

PF_Rect worldRect(const PF_EffectWorld& w) {
  // Wrapping: the record may come from an effect with any origin in it.
  const auto wrap = [](A_long a, A_long b) {
    return static_cast<A_long>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
  };
  return PF_Rect{w.origin_x, w.origin_y, wrap(w.origin_x, w.width), wrap(w.origin_y, w.height)};
}

PF_Fixed scaleFixed(PF_Fixed v, PF_RationalScale s) {
  if (s.den == 0) return v;
  return static_cast<PF_Fixed>(std::llround(static_cast<double>(v) * s.num / s.den));
}

// Point defaults arrive as percent of the layer (16.16); stored as layer pixels.
PF_Fixed percentOf(PF_Fixed percent, A_long length) {
  return static_cast<PF_Fixed>(std::llround(static_cast<double>(percent) * length / 100.0));
}

// ---- Interact callbacks -------------------------------------------------------
PF_Err PF_CALL addParam(PF_ProgPtr ref, PF_ParamIndex index, PF_ParamDefPtr def) {
  Command::Impl* c = commandOf(ref);
  if (c == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  Host::Impl& h = c->h;
  Call call = c->call(Op::AddParam);
  call.index = index;
  if (def != nullptr) {
    call.def = *def;
    if (def->param_type == PF_Param_POPUP && def->u.pd.u.namesptr != nullptr)
      call.text = def->u.pd.u.namesptr;
  }
  const Hit hit = h.arrive(Op::AddParam);
  PF_Err err = hit.fail ? hit.code : def == nullptr ? PF_Err_BAD_CALLBACK_PARAM : PF_Err_NONE;
  if (err == PF_Err_NONE) {
    std::lock_guard lock(h.mu);
    h.appendControl(*def);
  }
  call.result = err;
  h.record(std::move(call));
  return err;
}

PF_Err PF_CALL checkoutParam(PF_ProgPtr ref, PF_ParamIndex index, A_long what_time,
                             A_long time_step, A_u_long time_scale, PF_ParamDef* param) {
  Command::Impl* c = commandOf(ref);
  if (c == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  Host::Impl& h = c->h;
  Call call = c->call(Op::CheckoutParam);
  call.index = index;
  call.time = what_time;
  call.timeStep = time_step;
  call.timeScale = time_scale;
  const Hit hit = h.arrive(Op::CheckoutParam);
  PF_Err err = hit.fail ? hit.code : param == nullptr ? PF_Err_BAD_CALLBACK_PARAM : PF_Err_NONE;
  if (err == PF_Err_NONE) {
    PF_ParamDef d{};
    {
      std::lock_guard lock(h.mu);
      if (index < 0 || static_cast<std::size_t>(index) >= h.controls.size()) {
        err = PF_Err_INVALID_INDEX;
      } else {
        d = h.controlAt(index, what_time, c->settings);
      }
    }
    if (err == PF_Err_NONE) {
      if (d.param_type == PF_Param_LAYER) {
        auto world = c->layerWorld(c->frameAt(what_time, time_step, time_scale), c->layerRect());
        d.u.ld = world->pf();
        call.data = d.u.ld.data;
        call.rect = worldRect(d.u.ld);
        c->paramWorlds.emplace_back(param, std::move(world));
      }
      *param = d;
      call.def = d;
      c->paramsOut.insert(param);
      std::lock_guard lock(h.mu);
      ++h.ledger.params;
      ++c->ledger.params;
    }
  }
  call.result = err;
  h.record(std::move(call));
  return err;
}

PF_Err PF_CALL checkinParam(PF_ProgPtr ref, PF_ParamDef* param) {
  Command::Impl* c = commandOf(ref);
  if (c == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  Host::Impl& h = c->h;
  Call call = c->call(Op::CheckinParam);
  if (param != nullptr) {
    call.def = *param;
    call.index = param->uu.id;
  }
  const Hit hit = h.arrive(Op::CheckinParam);
  PF_Err err = hit.fail ? hit.code : param == nullptr ? PF_Err_BAD_CALLBACK_PARAM : PF_Err_NONE;
  if (err == PF_Err_NONE) {
    auto it = c->paramsOut.find(param);
    std::lock_guard lock(h.mu);
    if (it == c->paramsOut.end()) {
      ++h.ledger.strayParamCheckins;
      ++c->ledger.strayParamCheckins;
      err = PF_Err_BAD_CALLBACK_PARAM;
    } else {
      c->paramsOut.erase(it);
      --h.ledger.params;
      --c->ledger.params;
      auto w = std::find_if(c->paramWorlds.begin(), c->paramWorlds.end(),
                            [&](const auto& e) { return e.first == param; });
      if (w != c->paramWorlds.end()) c->paramWorlds.erase(w);
    }
  }
  call.result = err;
  h.record(std::move(call));
  return err;
}

// ---- Pre-render and smart-render callbacks ------------------------------------
PF_Err PF_CALL checkoutLayer(PF_ProgPtr ref, PF_ParamIndex index, A_long checkout_id,
                             const PF_RenderRequest* req, A_long what_time, A_long time_step,
                             A_u_long time_scale, PF_CheckoutResult* result) {
  Command::Impl* c = commandOf(ref);
  if (c == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  Host::Impl& h = c->h;
  Call call = c->call(Op::CheckoutLayer);
  call.index = index;
  call.checkoutId = checkout_id;
  call.time = what_time;
  call.timeStep = time_step;
  call.timeScale = time_scale;
  if (req != nullptr) call.request = *req;
  const Hit hit = h.arrive(Op::CheckoutLayer);
  PF_Err err = hit.fail                              ? hit.code
               : req == nullptr || result == nullptr ? PF_Err_BAD_CALLBACK_PARAM
                                                     : PF_Err_NONE;
  if (err == PF_Err_NONE) {
    std::lock_guard lock(h.mu);
    if (index < 0 || static_cast<std::size_t>(index) >= h.controls.size() ||
        h.controls[static_cast<std::size_t>(index)].def.param_type != PF_Param_LAYER) {
      err = PF_Err_INVALID_INDEX;
    }
  }
  if (err == PF_Err_NONE) {
    const PF_LRect layer = c->layerRect();
    const PF_LRect rect = h.serveWholeLayer ? layer : intersect(req->rect, layer);
    *result = PF_CheckoutResult{};
    result->result_rect = rect;
    result->max_result_rect = layer;
    result->par = c->settings.pixelAspect;
    Checkout decl{index, checkout_id, *req, what_time, time_step, time_scale, rect};
    auto same = std::find_if(c->checkouts.begin(), c->checkouts.end(),
                             [&](const Checkout& k) { return k.id == checkout_id; });
    if (same != c->checkouts.end()) {
      *same = decl;
    } else {
      c->checkouts.push_back(decl);
    }
    call.rect = rect;
    call.rect2 = layer;
  }
  call.result = err;
  h.record(std::move(call));
  return err;
}

PF_Err PF_CALL checkoutLayerPixels(PF_ProgPtr ref, A_long checkout_id, PF_EffectWorld** pixels) {
  Command::Impl* c = commandOf(ref);
  if (c == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  Host::Impl& h = c->h;
  Call call = c->call(Op::CheckoutLayerPixels);
  call.checkoutId = checkout_id;
  const Hit hit = h.arrive(Op::CheckoutLayerPixels);
  PF_Err err = hit.fail ? hit.code : pixels == nullptr ? PF_Err_BAD_CALLBACK_PARAM : PF_Err_NONE;
  const Checkout* decl = nullptr;
  if (err == PF_Err_NONE) {
    auto it = std::find_if(c->checkouts.begin(), c->checkouts.end(),
                           [&](const Checkout& k) { return k.id == checkout_id; });
    if (it == c->checkouts.end()) {
      err = PF_Err_BAD_CALLBACK_PARAM;
    } else {
      decl = &*it;
    }
  }
  if (err == PF_Err_NONE) {
    if (hit.noWorld) {
      *pixels = nullptr;
    } else {
      auto& world = c->pixelWorlds[checkout_id];
      if (!world)
        world = c->layerWorld(c->frameAt(decl->time, decl->timeStep, decl->timeScale), decl->rect);
      *pixels = &world->pf();
      call.data = world->data();
      call.rect = worldRect(world->pf());
    }
    ++c->pixelsOut[checkout_id];
    std::lock_guard lock(h.mu);
    ++h.ledger.pixels[checkout_id];
    ++c->ledger.pixels[checkout_id];
  }
  call.result = err;
  h.record(std::move(call));
  return err;
}

PF_Err PF_CALL checkinLayerPixels(PF_ProgPtr ref, A_long checkout_id) {
  Command::Impl* c = commandOf(ref);
  if (c == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  Host::Impl& h = c->h;
  Call call = c->call(Op::CheckinLayerPixels);
  call.checkoutId = checkout_id;
  const Hit hit = h.arrive(Op::CheckinLayerPixels);
  PF_Err err = hit.fail ? hit.code : PF_Err_NONE;
  if (err == PF_Err_NONE) {
    auto& out = c->pixelsOut[checkout_id];
    std::lock_guard lock(h.mu);
    if (out <= 0) {
      ++h.ledger.strayPixelCheckins;
      ++c->ledger.strayPixelCheckins;
      err = PF_Err_BAD_CALLBACK_PARAM;
    } else {
      --out;
      --h.ledger.pixels[checkout_id];
      --c->ledger.pixels[checkout_id];
    }
  }
  call.result = err;
  h.record(std::move(call));
  return err;
}

PF_Err PF_CALL checkoutOutput(PF_ProgPtr ref, PF_EffectWorld** output) {
  Command::Impl* c = commandOf(ref);
  if (c == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  Host::Impl& h = c->h;
  Call call = c->call(Op::CheckoutOutput);
  const Hit hit = h.arrive(Op::CheckoutOutput);
  PF_Err err = hit.fail ? hit.code : output == nullptr ? PF_Err_BAD_CALLBACK_PARAM : PF_Err_NONE;
  if (err == PF_Err_NONE) {
    *output = hit.noWorld || c->output == nullptr ? nullptr : &c->output->pf();
    if (*output != nullptr) {
      call.data = (*output)->data;
      call.rect = worldRect(**output);
    }
  }
  call.result = err;
  h.record(std::move(call));
  return err;
}

}  // namespace

// ---- Names and descriptions ---------------------------------------------------
const char* opName(Op op) {
  static constexpr std::array<const char*, kOpCount> kNames{"Command",
                                                            "AcquireSuite",
                                                            "ReleaseSuite",
                                                            "GetPixelFormat",
                                                            "UpdateParamUI",
                                                            "AddParam",
                                                            "CheckoutParam",
                                                            "CheckinParam",
                                                            "Copy",
                                                            "Fill",
                                                            "Sprintf",
                                                            "Sqrt",
                                                            "CheckoutLayer",
                                                            "CheckoutLayerPixels",
                                                            "CheckinLayerPixels",
                                                            "CheckoutOutput",
                                                            "Iterate",
                                                            "SubpixelSample"};
  return kNames[static_cast<std::size_t>(op)];
}

std::string describe(const Call& c) {
  std::ostringstream s;
  auto rect = [&s](const char* name, const PF_Rect& r) {
    s << ' ' << name << "={" << r.left << ',' << r.top << ',' << r.right << ',' << r.bottom << '}';
  };
  s << '#' << c.command << ' ' << opName(c.op);
  switch (c.op) {
    case Op::Command:
      s << " cmd=" << c.cmd;
      break;
    case Op::AcquireSuite:
    case Op::ReleaseSuite:
      s << " \"" << c.suite << "\" v" << c.version;
      break;
    case Op::AddParam:
    case Op::UpdateParamUI:
    case Op::CheckoutParam:
    case Op::CheckinParam:
      s << " index=" << c.index << " type=" << c.def.param_type;
      if (c.op == Op::CheckoutParam) s << " time=" << c.time;
      break;
    case Op::CheckoutLayer:
      s << " index=" << c.index << " id=" << c.checkoutId << " time=" << c.time;
      rect("request", c.request.rect);
      break;
    case Op::CheckoutLayerPixels:
    case Op::CheckinLayerPixels:
      s << " id=" << c.checkoutId;
      break;
    case Op::Copy:
      rect("src", c.rect);
      rect("dst", c.rect2);
      break;
    case Op::Fill:
    case Op::Iterate:
      rect("area", c.rect);
      break;
    case Op::Sprintf:
      s << " \"" << c.text << '"';
      break;
    case Op::Sqrt:
      s << ' ' << c.number;
      break;
    case Op::SubpixelSample:
      s << " x=" << c.x << " y=" << c.y;
      break;
    default:
      break;
  }
  s << " -> " << c.result;
  return s.str();
}

// ---- Shared pieces --------------------------------------------------------------
Command::Impl* commandOf(PF_ProgPtr ref) {
  auto* c = static_cast<Command::Impl*>(ref);
  return c != nullptr && c->magic == kCommandMagic ? c : nullptr;
}

Command::Impl* currentCommand() { return tCurrent; }

CurrentCommand::CurrentCommand(Command::Impl* c) : previous_(tCurrent) { tCurrent = c; }
CurrentCommand::~CurrentCommand() { tCurrent = previous_; }

void WorldPool::Return::operator()(World* w) const {
  std::lock_guard lock(pool->mu_);
  pool->free_.emplace_back(w);
}

WorldPool::Handle WorldPool::take(Depth depth, A_long width, A_long height, A_long rowPadding,
                                  Init init) {
  const std::size_t need = (static_cast<std::size_t>(width) * bytesPerPixel(depth) + rowPadding) *
                           static_cast<std::size_t>(height);
  std::unique_ptr<World> w;
  {
    std::lock_guard lock(mu_);
    auto best = free_.end();
    for (auto it = free_.begin(); it != free_.end(); ++it) {
      if ((*it)->capacity() >= need &&
          (best == free_.end() || (*it)->capacity() < (*best)->capacity())) {
        best = it;
      }
    }
    if (best == free_.end() && !free_.empty()) best = free_.end() - 1;
    if (best != free_.end()) {
      w = std::move(*best);
      free_.erase(best);
    }
  }
  if (!w) w = std::make_unique<World>();
  w->reset(depth, width, height, rowPadding, init);
  w->guardReads();  // an effect touching the guards or padding is reported at once
  return Handle(w.release(), Return{this});
}

std::string Ledger::report(bool countHostCheckins) const {
  std::ostringstream s;
  const char* sep = "";
  auto item = [&]() -> std::ostringstream& {
    s << sep;
    sep = "; ";
    return s;
  };
  for (const auto& [key, n] : suites) {
    if (n > 0)
      item() << "suite \"" << key.first << "\" v" << key.second << ": " << n << " not released";
    if (n < 0)
      item() << "suite \"" << key.first << "\" v" << key.second << ": released " << -n
             << " more than acquired";
  }
  if (strayReleases != 0) item() << strayReleases << " release(s) of suites the host does not have";
  if (params != 0) item() << params << " checkout_param(s) not checked in";
  if (strayParamCheckins != 0)
    item() << strayParamCheckins << " checkin_param(s) of records not checked out";
  for (const auto& [id, n] : pixels) {
    if (n != 0)
      item() << "checkout id " << id << ": " << n << " checkout_layer_pixels not checked in";
  }
  if (strayPixelCheckins != 0)
    item() << strayPixelCheckins << " checkin_layer_pixels of ids not checked out";
  if (countHostCheckins) {
    for (const auto& [cmd, id] : hostCheckedIn) {
      item() << "checkout id " << id << " left to the host by command #" << cmd;
    }
  }
  return s.str();
}

// ---- Host::Impl ---------------------------------------------------------------------
Hit Host::Impl::arrive(Op op) {
  const auto i = static_cast<std::size_t>(op);
  if (op == Op::SubpixelSample) {
    countSample();
  } else {
    counts[i].fetch_add(1, std::memory_order_relaxed);
  }
  if (!armed[i].load(std::memory_order_relaxed)) return Hit{};
  std::lock_guard lock(mu);
  Hit hit;
  for (FaultRule& f : faults) {
    if (f.op != op) continue;
    ++f.seen;
    if (!hit.fail && !hit.noWorld && (f.nth == 0 || f.seen == f.nth)) {
      hit.fail = !f.noWorld;
      hit.noWorld = f.noWorld;
      hit.code = f.code;
    }
  }
  return hit;
}

void Host::Impl::record(Call&& c) {
  if (!logging()) return;
  std::lock_guard lock(mu);
  calls.push_back(std::move(c));
}

void Host::Impl::countSample() {
  // Thread ids are aligned addresses: mix them so threads land on different shards.
  thread_local const std::size_t shard =
      static_cast<std::size_t>(
          (std::hash<std::thread::id>{}(std::this_thread::get_id()) * 0x9E3779B97F4A7C15ull) >>
          58) %
      std::tuple_size_v<decltype(sampleShards)>;
  sampleShards[shard].n.fetch_add(1, std::memory_order_relaxed);
}

std::optional<SuiteRule> Host::Impl::withheldSuite(const char* name, A_long version) const {
  if (name == nullptr) return std::nullopt;
  std::lock_guard lock(mu);
  for (const SuiteRule& r : withheld) {
    if (r.version == version && r.name == name) return r;
  }
  return std::nullopt;
}

void Host::Impl::appendControl(const PF_ParamDef& def) {
  Control c;
  c.def = def;
  PF_ParamDefUnion& u = c.def.u;
  switch (def.param_type) {
    case PF_Param_POINT: {
      const A_long w = layer ? layer->width() : 0;
      const A_long hgt = layer ? layer->height() : 0;
      u.td.x_value = percentOf(u.td.x_dephault, w);
      u.td.y_value = percentOf(u.td.y_dephault, hgt);
      break;
    }
    case PF_Param_POPUP:
      u.pd.value = u.pd.dephault;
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
  const Control& c = controls.at(static_cast<std::size_t>(index));
  PF_ParamDef d = c.def;
  if (c.atTime) c.atTime(time, d);
  if (d.param_type == PF_Param_POINT) {
    d.u.td.x_value = scaleFixed(d.u.td.x_value, s.downsampleX);
    d.u.td.y_value = scaleFixed(d.u.td.y_value, s.downsampleY);
  } else if (d.param_type == PF_Param_POPUP) {
    d.u.pd.u.namesptr = c.names.empty() ? nullptr : c.names.c_str();
  }
  return d;
}

// ---- Host ---------------------------------------------------------------------------
namespace {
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

Outcome Host::runSetup(PF_Cmd cmd) {
  Command c(*this);
  const PF_Err err = c.run(cmd);
  return Outcome{err, c.out()};
}

Outcome Host::about() { return runSetup(PF_Cmd_ABOUT); }
Outcome Host::globalSetup() { return runSetup(PF_Cmd_GLOBAL_SETUP); }
Outcome Host::paramsSetup() { return runSetup(PF_Cmd_PARAMS_SETUP); }

PF_Err Host::applyEffect() {
  const PF_Err err = globalSetup().error;
  return err != PF_Err_NONE ? err : paramsSetup().error;
}

A_long Host::paramCount() const {
  std::lock_guard lock(impl_->mu);
  return static_cast<A_long>(impl_->controls.size());
}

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
Control& controlOf(Host::Impl& h, A_long index, PF_ParamType type) {
  Control& c = h.controls.at(static_cast<std::size_t>(index));
  if (c.def.param_type != type) throw std::logic_error("standin::Host: control is of another type");
  return c;
}
}  // namespace

void Host::setParam(A_long index, const PF_ParamDef& def) {
  std::lock_guard lock(impl_->mu);
  auto& controls = impl_->controls;
  if (index < 0 || static_cast<std::size_t>(index) > controls.size()) {
    throw std::out_of_range("standin::Host::setParam: index beyond the controls");
  }
  if (static_cast<std::size_t>(index) == controls.size()) controls.emplace_back();
  Control& c = controls[static_cast<std::size_t>(index)];
  c.def = def;
  c.names.clear();
  if (def.param_type == PF_Param_POPUP && def.u.pd.u.namesptr != nullptr)
    c.names = def.u.pd.u.namesptr;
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
  if (!o.smart) {
    Command cmd(*this, o);
    const PF_LRect layer = cmd.impl_->layerRect();
    output.reset(o.depth, layer.right, layer.bottom, o.rowPadding, o.outputInit);
    if (o.extent) output.setExtent(*o.extent);
    cmd.in().extent_hint = output.pf().extent_hint;
    cmd.attachLayer();
    if (o.adjustInData) o.adjustInData(cmd.in());
    r.request = layer;
    r.error = cmd.run(PF_Cmd_RENDER, &output.pf(), nullptr);
    r.renderCommand = cmd.id();
    return r;
  }

  Command pre(*this, o);
  r.request = o.request.value_or(pre.impl_->layerRect());
  pre.in().extent_hint = r.request;
  if (o.adjustInData) o.adjustInData(pre.in());
  r.preRenderError = pre.run(PF_Cmd_SMART_PRE_RENDER, nullptr, pre.preRenderExtra(r.request));
  r.preRender = pre.preRenderOutput();
  r.checkouts = pre.checkouts();
  r.preRenderCommand = pre.id();
  if (r.preRenderError != PF_Err_NONE) {
    r.error = r.preRenderError;
    return r;
  }

  const PF_LRect& rr = r.preRender.result_rect;
  output.reset(o.depth, std::max(0, rr.right - rr.left), std::max(0, rr.bottom - rr.top),
               o.rowPadding, o.outputInit);
  output.setOrigin(rr.left, rr.top);

  Command render(*this, o);
  render.adoptCheckouts(pre);
  render.setOutput(&output);
  render.in().extent_hint = r.request;
  if (o.adjustInData) o.adjustInData(render.in());
  r.error = render.run(PF_Cmd_SMART_RENDER, nullptr,
                       render.smartRenderExtra(r.request, r.preRender.pre_render_data));
  r.hostCheckedIn = render.leftCheckedOut();
  r.renderCommand = render.id();
  if (r.preRender.delete_pre_render_data_func != nullptr) {
    using Delete = void(PF_CALL*)(void*);
    reinterpret_cast<Delete>(r.preRender.delete_pre_render_data_func)(r.preRender.pre_render_data);
  }
  return r;
}

std::vector<Call> Host::log() const {
  std::lock_guard lock(impl_->mu);
  return impl_->calls;
}

std::vector<Call> Host::log(Op op) const {
  std::lock_guard lock(impl_->mu);
  std::vector<Call> out;
  std::copy_if(impl_->calls.begin(), impl_->calls.end(), std::back_inserter(out),
               [op](const Call& c) { return c.op == op; });
  return out;
}

std::vector<Call> Host::logOf(std::uint64_t command) const {
  std::lock_guard lock(impl_->mu);
  std::vector<Call> out;
  std::copy_if(impl_->calls.begin(), impl_->calls.end(), std::back_inserter(out),
               [command](const Call& c) { return c.command == command; });
  return out;
}

void Host::clearLog() {
  std::lock_guard lock(impl_->mu);
  impl_->calls.clear();
}

void Host::setLogging(bool on) { impl_->logOn = on; }
void Host::setSampleLogging(bool on) { impl_->logSamples = on; }

std::uint64_t Host::count(Op op) const {
  if (op == Op::SubpixelSample) {
    std::uint64_t n = 0;
    for (const auto& s : impl_->sampleShards) n += s.n.load(std::memory_order_relaxed);
    return n;
  }
  return impl_->counts[static_cast<std::size_t>(op)].load(std::memory_order_relaxed);
}

void Host::observeIterate(std::function<void(const void*)> watch) {
  std::lock_guard lock(impl_->mu);
  impl_->iterateWatch = std::move(watch);
}

bool Host::balanced() const { return imbalance().empty(); }

std::string Host::imbalance() const {
  std::lock_guard lock(impl_->mu);
  return impl_->ledger.report(impl_->strictPixels);
}

void Host::requireLayerCheckin(bool on) {
  std::lock_guard lock(impl_->mu);
  impl_->strictPixels = on;
}

void Host::resetBalance() {
  std::lock_guard lock(impl_->mu);
  impl_->ledger = Ledger{};
}

namespace {
void arm(Host::Impl& h, FaultRule rule) {
  std::lock_guard lock(h.mu);
  h.faults.push_back(rule);
  h.armed[static_cast<std::size_t>(rule.op)] = true;
}
void checkWorldOp(Op op) {
  if (op != Op::CheckoutLayerPixels && op != Op::CheckoutOutput) {
    throw std::invalid_argument("standin::Host: only world checkouts can give no world");
  }
}
}  // namespace

void Host::failAt(Op op, std::uint64_t nth, PF_Err code) {
  if (nth == 0) throw std::invalid_argument("standin::Host::failAt: calls count from 1");
  arm(*impl_, FaultRule{op, nth, code, false});
}

void Host::failAlways(Op op, PF_Err code) { arm(*impl_, FaultRule{op, 0, code, false}); }

void Host::noWorldAt(Op op, std::uint64_t nth) {
  checkWorldOp(op);
  if (nth == 0) throw std::invalid_argument("standin::Host::noWorldAt: calls count from 1");
  arm(*impl_, FaultRule{op, nth, PF_Err_NONE, true});
}

void Host::noWorldAlways(Op op) {
  checkWorldOp(op);
  arm(*impl_, FaultRule{op, 0, PF_Err_NONE, true});
}

void Host::withholdSuite(std::string name, A_long version, Withhold how) {
  std::lock_guard lock(impl_->mu);
  impl_->withheld.push_back(SuiteRule{std::move(name), version, how});
}

void Host::withholdBasicSuite(bool on) { impl_->noBasicSuite = on; }

void Host::reportPixelFormat(std::optional<PF_PixelFormat> format) {
  std::lock_guard lock(impl_->mu);
  impl_->reportedFormat = format;
}

void Host::serveWholeLayer(bool on) { impl_->serveWholeLayer = on; }

void Host::clearFaults() {
  std::lock_guard lock(impl_->mu);
  impl_->faults.clear();
  impl_->withheld.clear();
  impl_->reportedFormat.reset();
  impl_->noBasicSuite = false;
  for (auto& a : impl_->armed) a = false;
}

// ---- Command --------------------------------------------------------------------------
Command::Impl::Impl(Host& hst, const RenderSettings& s)
    : host(hst), h(*hst.impl_), settings(s), id(h.nextCommand.fetch_add(1)) {
  basic = basicSuite();
  utils = utilCallbacks();
  std::lock_guard lock(h.mu);
  const A_long fullWidth = h.layer ? h.layer->width() : 0;
  const A_long fullHeight = h.layer ? h.layer->height() : 0;
  layerWidth = downsampledLength(fullWidth, s.downsampleX);
  layerHeight = downsampledLength(fullHeight, s.downsampleY);

  in.inter.checkout_param = &checkoutParam;
  in.inter.checkin_param = &checkinParam;
  in.inter.add_param = &addParam;
  in.utils = &utils;
  in.effect_ref = this;
  in.quality = 1;
  in.version = PF_SpecVersion{13, 28};
  in.num_params = static_cast<A_long>(h.controls.size());
  in.current_time = s.time;
  in.time_step = s.timeStep;
  in.local_time_step = s.localTimeStep;
  in.time_scale = s.timeScale;
  in.field = PF_Field_FRAME;
  in.width = fullWidth;
  in.height = fullHeight;
  in.extent_hint = layerRect();
  in.downsample_x = s.downsampleX;
  in.downsample_y = s.downsampleY;
  in.pixel_aspect_ratio = s.pixelAspect;
  in.pica_basicP = h.noBasicSuite ? nullptr : &basic;

  paramStore.reserve(h.controls.size());
  for (std::size_t i = 0; i < h.controls.size(); ++i) {
    paramStore.push_back(h.controlAt(static_cast<A_long>(i), s.time, s));
  }
  for (PF_ParamDef& p : paramStore) paramPtrs.push_back(&p);
}

FrameRequest Command::Impl::frameAt(A_long time, A_long timeStep, A_u_long timeScale) const {
  FrameRequest req{time,          timeStep, timeScale, settings.downsampleX, settings.downsampleY,
                   settings.depth};
  req.pool = &h.pool;
  req.threads = settings.threads;
  return req;
}

WorldPool::Handle Command::Impl::layerWorld(const FrameRequest& req, const PF_LRect& rect) {
  std::shared_ptr<const FrameSource> source;
  {
    std::lock_guard lock(h.mu);
    source = h.layer;
  }
  const A_long w = std::max(0, rect.right - rect.left);
  const A_long ht = std::max(0, rect.bottom - rect.top);
  auto world =
      h.worlds.take(settings.depth, w, ht, settings.rowPadding, source ? Init::Keep : Init::Poison);
  world->setOrigin(rect.left, rect.top);
  if (source && w > 0 && ht > 0) source->draw(req, *world);
  return world;
}

Call Command::Impl::call(Op op) const {
  Call c;
  c.op = op;
  c.command = id;
  return c;
}

Command::Command(Host& host, const RenderSettings& settings)
    : impl_(std::make_unique<Impl>(host, settings)) {}

Command::~Command() {
  finish();
  impl_->magic = 0;
}

std::uint64_t Command::id() const { return impl_->id; }
Host& Command::host() const { return impl_->host; }
const RenderSettings& Command::settings() const { return impl_->settings; }
PF_InData& Command::in() { return impl_->in; }
PF_OutData& Command::out() { return impl_->out; }
PF_ParamDef& Command::param(A_long index) {
  return impl_->paramStore.at(static_cast<std::size_t>(index));
}
std::vector<PF_ParamDef*>& Command::params() { return impl_->paramPtrs; }

void Command::attachLayer() {
  Impl& c = *impl_;
  c.attached = c.layerWorld(c.frameAt(c.settings.time, c.settings.timeStep, c.settings.timeScale),
                            c.layerRect());
  c.paramStore.at(0).u.ld = c.attached->pf();
}

PF_PreRenderExtra* Command::preRenderExtra(const PF_LRect& request) {
  Impl& c = *impl_;
  c.preIn = PF_PreRenderInput{};
  c.preIn.output_request.rect = request;
  c.preIn.output_request.field = PF_Field_FRAME;
  c.preIn.output_request.channel_mask = 0xF;
  c.preIn.bitdepth = bitDepth(c.settings.depth);
  c.preOut = PF_PreRenderOutput{};
  c.preCb = PF_PreRenderCallbacks{};
  c.preCb.checkout_layer = &checkoutLayer;
  c.preExtra = PF_PreRenderExtra{&c.preIn, &c.preOut, &c.preCb};
  return &c.preExtra;
}

PF_PreRenderOutput& Command::preRenderOutput() { return impl_->preOut; }

PF_SmartRenderExtra* Command::smartRenderExtra(const PF_LRect& request, void* preRenderData) {
  Impl& c = *impl_;
  c.smartIn = PF_SmartRenderInput{};
  c.smartIn.output_request.rect = request;
  c.smartIn.output_request.field = PF_Field_FRAME;
  c.smartIn.output_request.channel_mask = 0xF;
  c.smartIn.bitdepth = bitDepth(c.settings.depth);
  c.smartIn.pre_render_data = preRenderData;
  c.smartCb = PF_SmartRenderCallbacks{&checkoutLayerPixels, &checkinLayerPixels, &checkoutOutput};
  c.smartExtra = PF_SmartRenderExtra{&c.smartIn, &c.smartCb};
  return &c.smartExtra;
}

void Command::setOutput(World* output) { impl_->output = output; }
const std::vector<Checkout>& Command::checkouts() const { return impl_->checkouts; }
void Command::declare(const Checkout& checkout) { impl_->checkouts.push_back(checkout); }
void Command::adoptCheckouts(const Command& preRender) {
  impl_->checkouts = preRender.impl_->checkouts;
}

PF_Err Command::run(PF_Cmd cmd, PF_LayerDef* output, void* extra) {
  return run(impl_->h.entry, cmd, output, extra);
}

PF_Err Command::run(PF_MainEntryFunc entry, PF_Cmd cmd, PF_LayerDef* output, void* extra) {
  if (entry == nullptr) throw std::logic_error("standin::Command::run: no entry point");
  Impl& c = *impl_;
  if (cmd == PF_Cmd_PARAMS_SETUP) c.host.clearParams();
  c.h.arrive(Op::Command);
  PF_Err err;
  {
    CurrentCommand current(&c);
    err = entry(cmd, &c.in, &c.out, c.paramPtrs.data(), output, extra);
  }
  finish();
  Call call = c.call(Op::Command);
  call.cmd = cmd;
  call.result = err;
  c.h.record(std::move(call));
  return err;
}

void Command::finish() {
  Impl& c = *impl_;
  std::lock_guard lock(c.h.mu);
  for (auto& [id, n] : c.pixelsOut) {
    if (n <= 0) continue;
    c.h.ledger.pixels[id] -= n;
    c.ledger.pixels[id] -= n;
    c.h.ledger.hostCheckedIn.emplace_back(c.id, id);
    c.ledger.hostCheckedIn.emplace_back(c.id, id);
    c.leftCheckedOut.push_back(id);
    n = 0;
  }
}

Command::Scope::Scope(void* command) : previous_(tCurrent) {
  tCurrent = static_cast<Command::Impl*>(command);
}
Command::Scope::~Scope() { tCurrent = static_cast<Command::Impl*>(previous_); }
Command::Scope Command::enter() { return Scope(impl_.get()); }

std::string Command::imbalance() const {
  std::lock_guard lock(impl_->h.mu);
  return impl_->ledger.report(impl_->h.strictPixels);
}

std::vector<A_long> Command::leftCheckedOut() const { return impl_->leftCheckedOut; }

}  // namespace standin

// One command: the records the host hands the entry point and what it lends
// the effect during the command; the thread's current command.
#include <algorithm>
#include <stdexcept>

#include "standin/host_impl.h"

namespace standin {
namespace {
// One slot per thread, so commands running on different threads do not see each other as current.
thread_local Command::Impl* tCurrent = nullptr;
}  // namespace

PF_Rect worldRect(const PF_EffectWorld& w) {
  // Adds as unsigned, because signed overflow would be undefined behaviour: an origin of
  // 2147483647 with a width of 1 gives -2147483648 for the right edge.
  const auto wrap = [](A_long a, A_long b) {
    return static_cast<A_long>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
  };
  return PF_Rect{w.origin_x, w.origin_y, wrap(w.origin_x, w.width), wrap(w.origin_y, w.height)};
}

// Turns the reference the effect passes back into its command, or null when the reference is null
// or the magic does not match. The magic is read through the pointer, so a non-null reference must
// point at readable memory.
Command::Impl* commandOf(PF_ProgPtr ref) {
  auto* c = static_cast<Command::Impl*>(ref);
  return c != nullptr && c->magic == kCommandMagic ? c : nullptr;
}

Command::Impl* currentCommand() { return tCurrent; }

// Remembers the command that was current before, so nested commands on one thread unwind in order.
CurrentCommand::CurrentCommand(Command::Impl* c) : previous_(tCurrent) { tCurrent = c; }
CurrentCommand::~CurrentCommand() { tCurrent = previous_; }

// Runs as the deleter of a Handle: the world goes back to the free list instead of being
// destroyed. It holds a plain pointer to the pool, so the pool must outlive its handles.
void WorldPool::Return::operator()(World* w) const {
  std::lock_guard lock(pool->mu_);
  pool->free_.emplace_back(w);
}

// Hands out a recycled world if there is one. The smallest free world that is large enough wins:
// with 800, 4000 and 1200 bytes free, a need of 1000 takes the 1200.
WorldPool::Handle WorldPool::take(Depth depth, A_long width, A_long height, A_long rowPadding,
                                  Init init) {
  // Padding counts for each row: 100 pixels of 8 bytes with 16 bytes of padding make 816 bytes,
  // and 50 such rows 40800.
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
    // Nothing free is large enough, so the last free world is reused all the same; a new one is
    // made only when the list is empty.
    if (best == free_.end() && !free_.empty()) best = free_.end() - 1;
    if (best != free_.end()) {
      w = std::move(*best);
      free_.erase(best);
    }
  }
  if (!w) w = std::make_unique<World>();
  // The world has left the free list by now, so it is prepared without holding the pool's lock.
  w->reset(depth, width, height, rowPadding, init);
  w->guardReads();  // an effect touching the guards or padding is reported at once
  return Handle(w.release(), Return{this});
}

// ---- Command --------------------------------------------------------------------------
Command::Impl::Impl(Host& hst, const RenderSettings& s)
    : host(hst), h(*hst.impl_), settings(s), id(h.nextCommand.fetch_add(1)) {
  basic = basicSuite();
  utils = utilCallbacks();
  // Held to the end of the constructor, so the layer, the controls and the fault setting all come
  // from one state of the host.
  std::lock_guard lock(h.mu);
  const A_long fullWidth = h.layer ? h.layer->width() : 0;
  const A_long fullHeight = h.layer ? h.layer->height() : 0;
  layerWidth = downsampledLength(fullWidth, s.downsampleX);
  layerHeight = downsampledLength(fullHeight, s.downsampleY);

  in.inter = interactCallbacks();
  in.utils = &utils;
  // Callbacks get this pointer back as their reference and resolve it with commandOf, so the Impl
  // must keep its address; Command owns it through a unique_ptr.
  in.effect_ref = this;
  in.quality = 1;
  in.version = PF_SpecVersion{13, 28};
  in.num_params = static_cast<A_long>(h.controls.size());
  in.current_time = s.time;
  in.time_step = s.timeStep;
  in.local_time_step = s.localTimeStep;
  in.time_scale = s.timeScale;
  in.field = PF_Field_FRAME;
  // The size reported here is the full-resolution one even when the settings downsample. A layer
  // 1920 wide at 1/2 gives 1920 here and 960 in layerWidth.
  in.width = fullWidth;
  in.height = fullHeight;
  in.extent_hint = layerRect();
  in.downsample_x = s.downsampleX;
  in.downsample_y = s.downsampleY;
  in.pixel_aspect_ratio = s.pixelAspect;
  in.pica_basicP = h.behaviourLocked(Fault::Kind::NoBasicSuite) != nullptr ? nullptr : &basic;

  paramStore.reserve(h.controls.size());
  for (std::size_t i = 0; i < h.controls.size(); ++i) {
    paramStore.push_back(h.controlAt(static_cast<A_long>(i), s.time, s));
  }
  // Addresses are taken only once paramStore is complete, since a later reallocation would leave
  // them dangling.
  for (PF_ParamDef& p : paramStore) paramPtrs.push_back(&p);
}

FrameRequest Command::Impl::frameAt(A_long time, A_long timeStep, A_u_long timeScale) const {
  FrameRequest req{time,          timeStep, timeScale, settings.downsampleX, settings.downsampleY,
                   settings.depth};
  req.pool = &h.pool;
  req.threads = settings.threads;
  return req;
}

// Draws the part of the layer given by rect into a pooled world. Without a layer the world keeps
// its Poison fill; with one it starts as Keep, because the source is about to write the pixels.
WorldPool::Handle Command::Impl::layerWorld(const FrameRequest& req, const PF_LRect& rect) {
  std::shared_ptr<const FrameSource> source;
  {
    std::lock_guard lock(h.mu);
    // Sharing ownership lets the drawing go on without the mutex, even if the host's layer is
    // replaced meanwhile.
    source = h.layer;
  }
  // An inverted rectangle becomes an empty world, not a negative size.
  const A_long w = std::max(0, rect.right - rect.left);
  const A_long ht = std::max(0, rect.bottom - rect.top);
  auto world =
      h.worlds.take(settings.depth, w, ht, settings.rowPadding, source ? Init::Keep : Init::Poison);
  // Must come before draw, which reads the origin to know which part of the layer is wanted.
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

// Settles checkouts made outside run, for example under enter(), before the magic is cleared.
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

// The world stays owned by the command while parameter 0 describes its pixels. A second call draws
// afresh and lets go of the earlier world. Throws std::out_of_range if there are no parameters.
void Command::attachLayer() {
  Impl& c = *impl_;
  c.attached = c.layerWorld(c.frameAt(c.settings.time, c.settings.timeStep, c.settings.timeScale),
                            c.layerRect());
  c.paramStore.at(0).u.ld = c.attached->pf();
}

namespace {
// Both smart commands ask for the whole frame's four channels at the depth.
template <typename Input>
Input smartInput(const PF_LRect& request, Depth depth) {
  Input in{};
  in.output_request.rect = request;
  in.output_request.field = PF_Field_FRAME;
  in.output_request.channel_mask = 0xF;
  in.bitdepth = bitDepth(depth);
  return in;
}
}  // namespace

// The returned record and all it points to live in the command, so they last as long as it does.
// Another call clears the output and reuses the same storage.
PF_PreRenderExtra* Command::preRenderExtra(const PF_LRect& request) {
  Impl& c = *impl_;
  c.preIn = smartInput<PF_PreRenderInput>(request, c.settings.depth);
  c.preOut = PF_PreRenderOutput{};
  c.preCb = preRenderCallbacks();
  c.preExtra = PF_PreRenderExtra{&c.preIn, &c.preOut, &c.preCb};
  return &c.preExtra;
}

PF_PreRenderOutput& Command::preRenderOutput() { return impl_->preOut; }

PF_SmartRenderExtra* Command::smartRenderExtra(const PF_LRect& request, void* preRenderData) {
  Impl& c = *impl_;
  c.smartIn = smartInput<PF_SmartRenderInput>(request, c.settings.depth);
  c.smartIn.pre_render_data = preRenderData;
  c.smartCb = smartRenderCallbacks();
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
  // Set-up adds the parameters anew, so those of an earlier set-up are dropped first.
  if (cmd == PF_Cmd_PARAMS_SETUP) c.host.clearParams();
  c.h.arrive(Op::Command);
  PF_Err err;
  {
    // The inner block ends the current-command scope as soon as the entry point returns, so the
    // settling and recording below run outside it.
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

// Takes back the layer pixels the effect left checked out. If id 3 was checked out twice and
// checked in once, n is 1: the ledger's count for 3 drops by 1, the pair of command and id is
// noted, and the id joins leftCheckedOut.
void Command::finish() {
  Impl& c = *impl_;
  for (auto& held : c.pixelsOut) {
    const A_long id = held.first;  // named, not bound: lambdas may capture it
    std::int64_t& n = held.second;
    if (n <= 0) continue;
    book(c, [&](Ledger& l) {
      l.pixels[id] -= n;
      l.hostCheckedIn.emplace_back(c.id, id);
    });
    c.leftCheckedOut.push_back(id);
    // Zeroed last, since the booking reads n. It also makes a repeated call, such as the one in
    // the destructor after run, find nothing more to settle.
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

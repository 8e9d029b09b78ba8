// Inside of the stand-in host, shared by its translation units only.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "host/suite_handler.h"
#include "standin/host.h"
#include "standin/thread_pool.h"

namespace standin {

// Worlds the host lends out, kept for reuse so frames do not allocate.
class WorldPool {
 public:
  struct Return {
    WorldPool* pool;
    void operator()(World* w) const;
  };
  using Handle = std::unique_ptr<World, Return>;
  Handle take(Depth depth, A_long width, A_long height, A_long rowPadding, Init init);

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<World>> free_;
};

// Outstanding acquisitions and checkouts, and checkins that matched nothing.
struct Ledger {
  std::map<std::pair<std::string, A_long>, std::int64_t> suites;  // acquired - released
  std::int64_t strayReleases = 0;
  std::int64_t params = 0;
  std::int64_t strayParamCheckins = 0;
  std::map<A_long, std::int64_t> pixels;  // by checkout id
  std::int64_t strayPixelCheckins = 0;
  std::vector<std::pair<std::uint64_t, A_long>> hostCheckedIn;  // (command, checkout id)
  std::string report(bool countHostCheckins) const;
};

struct Control {
  PF_ParamDef def{};
  std::string names;  // popup choices, owned here
  std::function<void(A_long, PF_ParamDef&)> atTime;
};

// Every way the stand-in misbehaves on purpose, armed through the Host's
// fault calls and all forgotten by clearFaults().
struct Fault {
  enum class Kind : std::uint8_t {
    Error,          // `op` returns `code` at its nth call (0: every call) and writes nothing
    NoWorld,        // a world checkout (`op`) succeeds with a null world, nth as above
    WithheldSuite,  // AcquireSuite of `suite` version `version` fails as `how` says
    NoBasicSuite,   // the in data's pica_basicP is null
    PixelFormat,    // PF_GetPixelFormat reports `format` for every world
    WholeLayer,     // smart checkouts hand out the whole layer whatever was requested
  };
  Kind kind = Kind::Error;
  Op op = Op::Command;
  std::uint64_t nth = 0;
  PF_Err code = PF_Err_NONE;
  std::string suite;
  A_long version = 0;
  Withhold how = Withhold::Error;
  PF_PixelFormat format = 0;
  std::uint64_t seen = 0;  // calls of `op` since the fault was armed
};

// What an arriving call meets.
struct Hit {
  bool fail = false;
  bool noWorld = false;
  PF_Err code = PF_Err_NONE;
};

struct Host::Impl {
  Impl(PF_MainEntryFunc e, int threads) : entry(e), pool(threads) {}

  // Counts a call and reports the fault it meets, if any.
  Hit arrive(Op op);
  void record(Call&& c);
  bool logging() const { return logOn.load(std::memory_order_relaxed); }
  // Whether a call of `op` is recorded at all (subpixel samples only on request).
  bool logs(Op op) const {
    return logging() && (op != Op::SubpixelSample || logSamples.load(std::memory_order_relaxed));
  }
  void countSample();

  // Faults; the caller holds mu for the *Locked ones.
  void arm(Fault fault);
  void setBehaviour(Fault::Kind kind, bool on, PF_PixelFormat format = 0);
  const Fault* behaviourLocked(Fault::Kind kind) const;
  std::optional<Withhold> withheld(const char* name, A_long version) const;
  void appendControl(const PF_ParamDef& def);  // caller holds mu
  PF_ParamDef controlAt(A_long index, A_long time,
                        const RenderSettings& s) const;  // caller holds mu

  PF_MainEntryFunc entry;
  ThreadPool pool;
  WorldPool worlds;

  mutable std::mutex mu;  // guards everything below that is not atomic
  std::shared_ptr<const FrameSource> layer;
  std::deque<Control> controls;  // stable addresses: popup names are lent out
  std::vector<Call> calls;
  Ledger ledger;
  bool strictPixels = false;
  std::vector<Fault> faults;
  std::function<void(const void*)> iterateWatch;

  std::array<std::atomic<bool>, kOpCount> armed{};  // an Error or NoWorld fault waits on the op
  std::array<std::atomic<std::uint64_t>, kOpCount> counts{};
  struct alignas(64) Shard {
    std::atomic<std::uint64_t> n{0};
  };
  std::array<Shard, 64> sampleShards{};  // subpixel_sample calls, spread over threads
  std::atomic<bool> logOn{true};
  std::atomic<bool> logSamples{false};
  std::atomic<std::uint64_t> nextCommand{1};
};

inline constexpr std::uint64_t kCommandMagic = 0x434d4e44'73746e64ull;

struct Command::Impl {
  Impl(Host& host, const RenderSettings& s);

  std::uint64_t magic = kCommandMagic;
  Host& host;
  Host::Impl& h;
  RenderSettings settings;
  std::uint64_t id;
  A_long layerWidth = 0;  // downsampled
  A_long layerHeight = 0;

  PF_InData in{};
  PF_OutData out{};
  SPBasicSuite basic{};
  PF_UtilCallbacks utils{};
  std::vector<PF_ParamDef> paramStore;
  std::vector<PF_ParamDef*> paramPtrs;
  WorldPool::Handle attached{nullptr, {nullptr}};

  // checkout_param of the layer: the worlds lent, by the record they went into.
  std::multiset<const PF_ParamDef*> paramsOut;
  std::vector<std::pair<const PF_ParamDef*, WorldPool::Handle>> paramWorlds;

  std::vector<Checkout> checkouts;
  std::map<A_long, WorldPool::Handle> pixelWorlds;
  std::map<A_long, std::int64_t> pixelsOut;
  World* output = nullptr;

  PF_PreRenderInput preIn{};
  PF_PreRenderOutput preOut{};
  PF_PreRenderCallbacks preCb{};
  PF_PreRenderExtra preExtra{};
  PF_SmartRenderInput smartIn{};
  PF_SmartRenderCallbacks smartCb{};
  PF_SmartRenderExtra smartExtra{};

  Ledger ledger;
  std::vector<A_long> leftCheckedOut;

  FrameRequest frameAt(A_long time, A_long timeStep, A_u_long timeScale) const;
  PF_LRect layerRect() const { return PF_LRect{0, 0, layerWidth, layerHeight}; }
  WorldPool::Handle layerWorld(const FrameRequest& req, const PF_LRect& rect);
  Call call(Op op) const;
};

// The command behind an effect reference, or null when it is not one.
Command::Impl* commandOf(PF_ProgPtr ref);
// The command running on this thread, or null.
Command::Impl* currentCommand();

// Makes `c` the thread's current command for a scope.
class CurrentCommand {
 public:
  explicit CurrentCommand(Command::Impl* c);
  ~CurrentCommand();
  CurrentCommand(const CurrentCommand&) = delete;
  CurrentCommand& operator=(const CurrentCommand&) = delete;

 private:
  Command::Impl* previous_;
};

// Books one change on the host's ledger and the command's alike.
template <typename Change>
void book(Command::Impl& c, Change&& change) {
  std::lock_guard lock(c.h.mu);
  change(c.h.ledger);
  change(c.ledger);
}

// The opening and closing every host operation shares: the command behind the
// call (none: `outside` is the answer), the call counted, an armed fault met,
// and the call recorded with its result. `receive(call)` notes the arguments
// before a fault can answer; `body(call, hit)` does the work unless a fault
// answered first and returns the code. A body that takes nothing serves a
// call whose log is off without building its record (subpixel samples).
template <typename Receive, typename Body>
PF_Err serve(Op op, Command::Impl* c, Receive&& receive, Body&& body,
             PF_Err outside = PF_Err_BAD_CALLBACK_PARAM) {
  if (c == nullptr) return outside;
  Host::Impl& h = c->h;
  constexpr bool kBare = std::is_invocable_v<Body&>;
  if constexpr (kBare) {
    if (!h.logs(op)) {
      const Hit hit = h.arrive(op);
      return hit.fail ? hit.code : body();
    }
  }
  Call call = c->call(op);
  receive(call);
  const Hit hit = h.arrive(op);
  PF_Err err = hit.code;
  if (!hit.fail) {
    if constexpr (kBare) {
      err = body();
    } else {
      err = body(call, hit);
    }
  }
  call.result = err;
  h.record(std::move(call));
  return err;
}

// For the routines that also serve outside any command (the pixel format, the
// ANSI routines): there the body runs and nothing is counted or recorded.
template <typename Receive, typename Body>
PF_Err serveAnywhere(Op op, Command::Impl* c, Receive&& receive, Body&& body) {
  if (c != nullptr) return serve(op, c, receive, body);
  Call call;
  call.op = op;
  receive(call);
  return body(call, Hit{});
}

// The host's callback tables, one group to a file.
const PF_InteractCallbacks& interactCallbacks();    // interact_callbacks.cpp
const PF_PreRenderCallbacks& preRenderCallbacks();  // smart_callbacks.cpp
const PF_SmartRenderCallbacks& smartRenderCallbacks();
const SPBasicSuite& basicSuite();  // suites.cpp
const PF_UtilCallbacks& utilCallbacks();
const void* servedSuite(const char* name, std::int32_t version);
template <typename P>
const typename DepthSuites<P>::Sampling& samplingSuite();  // sampling.cpp
template <typename P>
const typename DepthSuites<P>::Iterate& iterateSuite();  // iterate.cpp
PF_Err PF_CALL copyWorld(PF_ProgPtr ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_r,
                         PF_Rect* dst_r);  // copy_fill.cpp
PF_Err PF_CALL fillWorld(PF_ProgPtr ref, const PF_Pixel* color, const PF_Rect* dst_rect,
                         PF_EffectWorld* world);
int PF_CALL ansiSprintf(A_char* buffer, const A_char* format, ...);  // ansi.cpp
A_FpLong PF_CALL ansiSqrt(A_FpLong v);

// Shared geometry of the host's own pixel work.
template <typename P>
constexpr Depth kDepth = PixelTraits<P>::depth;

// Notes on a call which suite of which depth served it.
template <typename Suite, typename P>
void noteSuite(Call& call) {
  call.suite = suiteId<Suite>.name;
  call.version = suiteId<Suite>.version;
  call.depth = kDepth<P>;
}
template <typename P>
P* rowOf(const PF_EffectWorld& w, A_long y) {
  return reinterpret_cast<P*>(static_cast<std::byte*>(w.data) +
                              static_cast<std::ptrdiff_t>(y) * w.rowbytes);
}
inline PF_Rect whole(const PF_EffectWorld& w) { return PF_Rect{0, 0, w.width, w.height}; }
// The world in layer pixels; wrapping, as the record may come from an effect
// with any origin in it.
PF_Rect worldRect(const PF_EffectWorld& w);

// Parallel row loop for host-side pixel work on the command's share of the pool.
template <typename Body>
void forRows(Command::Impl& c, A_long rows, std::size_t bytes, Body&& body) {
  constexpr std::size_t kParallelBytes = std::size_t{1} << 20;
  if (bytes < kParallelBytes) {
    body(0, rows);
    return;
  }
  c.h.pool.run(rows, c.settings.threads, [&](std::int64_t b, std::int64_t e) {
    body(static_cast<A_long>(b), static_cast<A_long>(e));
  });
}

}  // namespace standin

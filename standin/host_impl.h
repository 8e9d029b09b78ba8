// Inside of the stand-in host, shared by its translation units only.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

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

struct FaultRule {
  Op op;
  std::uint64_t nth;  // 0 = every call
  PF_Err code;
  bool noWorld;
  std::uint64_t seen = 0;
};

struct SuiteRule {
  std::string name;
  A_long version;
  Withhold how;
};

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
  void countSample();

  std::optional<SuiteRule> withheldSuite(const char* name, A_long version) const;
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
  std::vector<FaultRule> faults;
  std::vector<SuiteRule> withheld;
  std::optional<PF_PixelFormat> reportedFormat;
  std::atomic<bool> serveWholeLayer{false};
  std::function<void(const void*)> iterateWatch;

  std::array<std::atomic<bool>, kOpCount> armed{};
  std::array<std::atomic<std::uint64_t>, kOpCount> counts{};
  struct alignas(64) Shard {
    std::atomic<std::uint64_t> n{0};
  };
  std::array<Shard, 64> sampleShards{};  // subpixel_sample calls, spread over threads
  std::atomic<bool> logOn{true};
  std::atomic<bool> logSamples{false};
  std::atomic<bool> noBasicSuite{false};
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

// The host's callback tables (host_suites.cpp).
const SPBasicSuite& basicSuite();
const PF_UtilCallbacks& utilCallbacks();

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

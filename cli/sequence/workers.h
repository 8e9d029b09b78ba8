// The reading and writing around the render, on a crew of threads that
// shares the thread budget with it: frames are decoded ahead of the render
// and results encoded behind it, and the render takes the threads of the
// budget no task is using. So the process keeps to about --threads cores,
// and a few frames are in flight whatever the sequence's length.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/io/image_io.h"
#include "cli/sequence/frames.h"
#include "standin/world.h"

namespace cli {

using Clock = std::chrono::steady_clock;
using Nanos = std::atomic<std::int64_t>;

// Nanoseconds since `t0`.
inline std::int64_t since(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
}

// Busy time of each stage, summed over its threads.
struct Timing {
  Nanos read{0};
  Nanos render{0};
  Nanos write{0};
};

// OpenImageIO's and OpenEXR's own pools: none, every file is decoded and
// encoded on the thread that asks, so the crew is the whole budget.
void keepLibraryThreadsInBudget();

// Threads for reading and writing tasks, and the budget of threads they
// share with the render: a task runs on one thread of the budget.
class Crew {
 public:
  explicit Crew(int budget);
  // Tasks not started are dropped: their futures hold a broken promise.
  ~Crew();
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  template <typename F>
  auto submit(F f) -> std::future<decltype(f())> {
    auto task = std::make_shared<std::packaged_task<decltype(f())()>>(std::move(f));
    auto future = task->get_future();
    {
      std::lock_guard lock(mu_);
      tasks_.emplace_back([task] { (*task)(); });
    }
    cv_.notify_all();
    return future;
  }

  // Held while the render runs: every thread of the budget no task is
  // using, one at least; no task starts until it is released.
  class Render {
   public:
    explicit Render(Crew& crew);
    ~Render();
    Render(const Render&) = delete;
    Render& operator=(const Render&) = delete;
    int threads() const { return threads_; }

   private:
    Crew& crew_;
    int threads_ = 0;
  };

 private:
  void work();
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  int free_ = 0;                // threads of the budget unused
  bool renderWaiting_ = false;  // the render goes first
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

// Frame-sized objects kept once freed and handed out again, so the next
// frame's buffers are neither mapped nor faulted in afresh. Never more are
// kept than were once in use at the same time, so the pipeline's bound on
// frames in flight bounds them too. Thread-safe; what was taken may outlive
// the Spares.
template <typename T>
class Spares {
 public:
  Spares() : state_(std::make_shared<State>()) {}

  // A spare, or a new T when none is left; it comes back when its last
  // holder lets go.
  std::shared_ptr<T> take() {
    std::unique_ptr<T> t;
    {
      std::lock_guard lock(state_->mu);
      if (!state_->free.empty()) {
        t = std::move(state_->free.back());
        state_->free.pop_back();
      }
    }
    if (!t) t = std::make_unique<T>();
    return std::shared_ptr<T>(t.release(), [s = state_](T* p) { s->giveBack(p); });
  }

 private:
  struct State {
    std::mutex mu;
    std::vector<std::unique_ptr<T>> free;
    void giveBack(T* p) noexcept {
      std::unique_ptr<T> t(p);
      std::lock_guard lock(mu);
      try {
        free.push_back(std::move(t));
      } catch (...) {  // no room to keep it: freed instead
      }
    }
  };
  std::shared_ptr<State> state_;
};

// Frames in flight: `ahead` rendered frames' pictures decoded beyond the
// one being rendered, and `behind` results queued to be written.
struct InFlight {
  std::size_t ahead = 0;
  std::size_t behind = 1;
  bool operator==(const InFlight&) const = default;
};

// What one frame in flight holds, bytes: a decoded picture (the file's
// pixels and the layer made of them), the render's output and what the
// render of a frame holds besides, and a file waiting to be written (its
// pixels in the output's own layout, nothing else of the frame).
struct FrameBytes {
  std::uint64_t picture = 0;
  std::uint64_t result = 0;
  std::uint64_t rendering = 0;    // the host's own copies while a frame renders
  std::uint64_t output = 0;       // a file's pixels as written
  std::size_t readsPerFrame = 1;  // 2 with Frame Offset
};

// Frames in flight for `threads` (N) and `memory`: at most (N+1)/2 each
// way, so the crew has work for every thread; fewer where their buffers
// would pass `memory`, writes before reads, as encoding is the slowest
// stage; never fewer than the render needs to make progress (the frame
// being rendered, its output and one write), whatever `memory` says.
InFlight framesInFlight(int threads, std::uint64_t memory, const FrameBytes& bytes);
// The bytes held with `inFlight`.
std::uint64_t bytesInFlight(const InFlight& inFlight, const FrameBytes& bytes);

// Decodes frames ahead of the render on the crew. `in`, `nanos` and `crew`
// must outlive the loader; its destructor waits for every decode asked for.
class Loader {
 public:
  // A frame as the file holds it, and the layer the module sees of it.
  struct Frame {
    std::shared_ptr<const Plate> plate;
    std::shared_ptr<const standin::World> layer;
  };
  Loader(const FramePattern& in, const ImageInfo& info, standin::Depth depth, PF_RationalScale ds,
         Nanos& nanos, Crew& crew)
      : in_(in), info_(info), depth_(depth), ds_(ds), nanos_(nanos), crew_(crew) {}
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;
  ~Loader();

  // Starts decoding `frame` unless it is already held or on its way.
  std::shared_future<Frame> get(long frame);
  // Forgets every frame not in `frames`; frames still used elsewhere live on.
  void keepOnly(const std::set<long>& frames);

 private:
  const FramePattern& in_;
  ImageInfo info_;
  standin::Depth depth_;
  PF_RationalScale ds_;
  Nanos& nanos_;
  Crew& crew_;
  std::map<long, std::shared_future<Frame>> loads_;
  Spares<Plate> plates_;
  Spares<standin::World> layers_;
};

// Encodes results on the crew, `pending` at most queued. `nanos` and `crew`
// must outlive the writer; its destructor waits for every write queued.
class Writer {
 public:
  Writer(Nanos& nanos, Crew& crew, std::size_t pending)
      : nanos_(nanos), crew_(crew), pending_(std::max<std::size_t>(pending, 1)) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer();

  // Queues the write of one file, first waiting while the queue is full;
  // throws the Failure of an earlier write. `written` runs on the writing
  // thread once the file is in place.
  void push(std::function<void()> write, std::function<void()> written);
  // Waits for every queued write; throws the first write's Failure.
  void finish();

 private:
  void drainOne();
  Nanos& nanos_;
  Crew& crew_;
  std::size_t pending_;
  std::deque<std::future<void>> queued_;
};

}  // namespace cli

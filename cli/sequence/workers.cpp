/*
 * Runs decoding and encoding as tasks on a fixed crew of threads and lends the render the part of
 * the budget that is idle. Tasks and render draw on the same count, free_, under one mutex, and a
 * waiting render holds back new tasks. Loader keeps a shared future for each frame and Writer a
 * queue of futures, oldest first; a task's failure surfaces when its future is read. Their
 * destructors wait for the futures they still hold, so both must go before the Crew.
 */
#include "cli/sequence/workers.h"

#include <OpenImageIO/imageio.h>

#include "cli/io/pixels.h"
#include "cli/io/plate.h"
#include "cli/shared/errors.h"
#include "cli/shared/signals.h"

namespace cli {

void keepLibraryThreadsInBudget() {
  OIIO::attribute("threads", 1);
  OIIO::attribute("exr_threads", -1);
}

// With ahead 1, behind 1, one read per frame, picture 100, result 50, rendering 20 and output 40,
// this is 200 + 50 + 20 + 80 = 350.
std::uint64_t bytesInFlight(const InFlight& f, const FrameBytes& b) {
  // The frames of the steps loaded (the one rendered and those ahead), the
  // output rendered into and the render's copies, each queued file and the
  // one made while the queue is full.
  return std::uint64_t(f.ahead + 1) * b.readsPerFrame * b.picture + b.result + b.rendering +
         std::uint64_t(f.behind + 1) * b.output;
}

// Starts from the minimum of 0 ahead and 1 behind, which is not held against `memory`, and adds
// one write, then one read, per pass until neither fits. 8 threads cap each way at 4.
InFlight framesInFlight(int threads, std::uint64_t memory, const FrameBytes& bytes) {
  const std::size_t cap = std::size_t(std::max(threads, 1) + 1) / 2;
  InFlight f;
  for (bool grew = true; grew;) {
    grew = false;
    for (std::size_t InFlight::*way : {&InFlight::behind, &InFlight::ahead}) {
      InFlight more = f;
      ++(more.*way);
      if (more.*way <= cap && bytesInFlight(more, bytes) <= memory) {
        f = more;
        grew = true;
      }
    }
  }
  return f;
}

Crew::Crew(int budget) : free_(std::max(budget, 1)) {
  // free_ holds still during this loop, as no task can be submitted before the constructor ends.
  for (int i = 0; i < free_; ++i) threads_.emplace_back([this] { work(); });
}

Crew::~Crew() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
    tasks_.clear();
  }
  cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void Crew::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock,
             [this] { return closing_ || (!renderWaiting_ && free_ > 0 && !tasks_.empty()); });
    if (closing_) return;
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    --free_;
    lock.unlock();
    task();
    lock.lock();
    ++free_;
    cv_.notify_all();
  }
}

Crew::Render::Render(Crew& crew) : crew_(crew) {
  std::unique_lock lock(crew_.mu_);
  crew_.renderWaiting_ = true;
  crew_.cv_.wait(lock, [this] { return crew_.free_ > 0; });
  // The share is fixed here: with a budget of 8 and 3 tasks running the render gets 5, and threads
  // those tasks free later do not join it.
  threads_ = crew_.free_;
  crew_.free_ = 0;
  crew_.renderWaiting_ = false;
}

Crew::Render::~Render() {
  {
    std::lock_guard lock(crew_.mu_);
    crew_.free_ += threads_;
  }
  crew_.cv_.notify_all();
}

// Tasks use this object's members, so they must end first. wait, unlike get, does not rethrow a
// failed decode in the destructor.
Loader::~Loader() {
  for (auto& [frame, f] : loads_) f.wait();
}

// loads_ has no lock, so get and keepOnly must be called from one thread.
std::shared_future<Loader::Frame> Loader::get(long frame) {
  auto it = loads_.find(frame);
  if (it != loads_.end()) return it->second;
  auto task = crew_.submit([this, frame]() -> Frame {
    const auto t0 = Clock::now();
    const std::string path = in_.at(frame);
    const std::shared_ptr<Plate> plate = plates_.take();
    readPlate(path, *plate);
    const std::string differs = layoutDifference(info_, plate->info);
    if (!differs.empty()) {
      fail(Exit::Input, "input '" + path + "' does not match the sequence: " + differs);
    }
    const std::shared_ptr<standin::World> layer = layers_.take();
    layerWorld(*plate, channelMap(info_.spec), depth_, ds_, *layer);
    nanos_ += since(t0);
    return Frame{plate, layer};
  });
  return loads_.emplace(frame, task.share()).first->second;
}

void Loader::keepOnly(const std::set<long>& frames) {
  for (auto it = loads_.begin(); it != loads_.end();) {
    it = frames.count(it->first) != 0 ? std::next(it) : loads_.erase(it);
  }
}

Writer::~Writer() {
  for (auto& w : queued_) w.wait();
}

void Writer::push(std::function<void()> write, std::function<void()> written) {
  while (queued_.size() >= pending_) drainOne();
  queued_.push_back(crew_.submit([this, write = std::move(write), written = std::move(written)]() {
    const InterruptHold hold;  // a file in place is logged before an interrupt ends the run
    const auto t0 = Clock::now();
    write();
    nanos_ += since(t0);
    if (written) written();
  }));
}

void Writer::finish() {
  while (!queued_.empty()) drainOne();
}

// The future leaves the queue before get can throw, so each failure is reported once.
void Writer::drainOne() {
  std::future<void> f = std::move(queued_.front());
  queued_.pop_front();
  f.get();
}

}  // namespace cli

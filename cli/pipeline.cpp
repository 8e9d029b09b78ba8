/*
 * Runs decoding and encoding on std::async threads beside the caller's loop. Loader maps frame
 * numbers to shared futures, so a frame asked for again while held is not decoded twice; Writer
 * keeps a queue of futures and drains it from the front. A worker's exception stays in its future
 * until get rethrows it. The map and the queue have no lock, so each object belongs to one calling
 * thread.
 */
#include "cli/pipeline.h"

#include <OpenImageIO/imageio.h>

#include "cli/errors.h"
#include "cli/pixels.h"
#include "cli/plate.h"

namespace cli {

void setLibraryThreads(int threads) { OIIO::attribute("threads", threads); }

// The tasks use this object's members, so they must end first. wait, unlike get, does not rethrow
// a failed decode.
Loader::~Loader() {
  for (auto& [frame, f] : loads_) f.wait();
}

std::shared_future<Loader::Frame> Loader::get(long frame) {
  auto it = loads_.find(frame);
  if (it != loads_.end()) return it->second;
  auto task = std::async(std::launch::async, [this, frame]() -> Frame {
    const auto t0 = Clock::now();
    const std::string path = in_.at(frame);
    auto plate = std::make_shared<const Plate>(readPlate(path));
    const std::string differs = layoutDifference(info_, plate->info);
    if (!differs.empty()) {
      fail(Exit::Input, "input '" + path + "' does not match the sequence: " + differs);
    }
    Frame world{plate, std::make_shared<const standin::World>(
                           layerWorld(*plate, channelMap(info_.spec), depth_, ds_))};
    nanos_ += since(t0);
    return world;
  });
  return loads_.emplace(frame, task.share()).first->second;
}

// Dropping the last future of a std::async task still running blocks until that task ends.
void Loader::keepOnly(const std::set<long>& frames) {
  for (auto it = loads_.begin(); it != loads_.end();) {
    it = frames.count(it->first) != 0 ? std::next(it) : loads_.erase(it);
  }
}

Writer::~Writer() {
  for (auto& w : pending_) w.wait();
}

void Writer::push(std::string path, Image image, const ImageInfo& info,
                  std::function<void()> written) {
  push(
      [path = std::move(path), image = std::move(image), info]() { writeImage(path, image, info); },
      std::move(written));
}

void Writer::push(std::function<void()> write, std::function<void()> written) {
  while (pending_.size() >= kPending) drainOne();
  // At most kPending writes, each holding its image, are in flight: a fifth push waits for the
  // oldest.
  pending_.push_back(std::async(std::launch::async,
                                [this, write = std::move(write), written = std::move(written)]() {
                                  const auto t0 = Clock::now();
                                  write();
                                  // Counts the write alone. When write throws, neither the time
                                  // nor the written callback follows.
                                  nanos_ += since(t0);
                                  if (written) written();
                                }));
}

void Writer::finish() {
  while (!pending_.empty()) drainOne();
}

void Writer::drainOne() {
  // Moved out of the queue before get, which may throw: a future already read must not stay behind
  // for the destructor to wait on.
  std::future<void> f = std::move(pending_.front());
  pending_.pop_front();
  f.get();
}

}  // namespace cli

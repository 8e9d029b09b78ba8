#include "cli/pipeline.h"

#include <OpenImageIO/imageio.h>

#include "cli/errors.h"
#include "cli/pixels.h"

namespace cli {

void setLibraryThreads(int threads) { OIIO::attribute("threads", threads); }

Loader::~Loader() {
  for (auto& [frame, f] : loads_) f.wait();
}

std::shared_future<Loader::Frame> Loader::get(long frame) {
  auto it = loads_.find(frame);
  if (it != loads_.end()) return it->second;
  auto task = std::async(std::launch::async, [this, frame]() -> Frame {
    const auto t0 = Clock::now();
    const std::string path = in_.at(frame);
    ImageInfo seen;
    const Image image = readImage(path, &seen);
    if (seen.width != info_.width || seen.height != info_.height) {
      fail(Exit::Input, "input '" + path + "' is " + std::to_string(seen.width) + "x" +
                            std::to_string(seen.height) + ", the sequence is " +
                            std::to_string(info_.width) + "x" + std::to_string(info_.height));
    }
    auto world = std::make_shared<const standin::World>(layerWorld(image, depth_, ds_, ds_));
    nanos_ += since(t0);
    return world;
  });
  return loads_.emplace(frame, task.share()).first->second;
}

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
  while (pending_.size() >= kPending) drainOne();
  pending_.push_back(
      std::async(std::launch::async, [this, path = std::move(path), image = std::move(image), info,
                                      written = std::move(written)]() {
        const auto t0 = Clock::now();
        writeImage(path, image, info);
        nanos_ += since(t0);
        if (written) written();
      }));
}

void Writer::finish() {
  while (!pending_.empty()) drainOne();
}

void Writer::drainOne() {
  std::future<void> f = std::move(pending_.front());
  pending_.pop_front();
  f.get();
}

}  // namespace cli

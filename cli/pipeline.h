// The reading and writing around the render: frames are decoded ahead of
// it and results encoded behind it, on their own threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "cli/frames.h"
#include "cli/image_io.h"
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

// The threads of OpenImageIO's own pool for decoding and encoding.
void setLibraryThreads(int threads);

// Decodes frames ahead of the render on their own threads. `in` and `nanos`
// must outlive the loader; its destructor waits for every decode started.
class Loader {
 public:
  // A frame as the file holds it, and the layer the module sees of it.
  struct Frame {
    std::shared_ptr<const Plate> plate;
    std::shared_ptr<const standin::World> layer;
  };
  Loader(const FramePattern& in, const ImageInfo& info, standin::Depth depth, PF_RationalScale ds,
         Nanos& nanos)
      : in_(in), info_(info), depth_(depth), ds_(ds), nanos_(nanos) {}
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
  std::map<long, std::shared_future<Frame>> loads_;
};

// Encodes results on their own threads, a few at a time. `nanos` must
// outlive the writer; its destructor waits for every write started.
class Writer {
 public:
  explicit Writer(Nanos& nanos) : nanos_(nanos) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer();

  // Queues a frame, first waiting while the queue is full; throws the
  // Failure of an earlier write. `written` runs on the writing thread once
  // the file is in place.
  void push(std::string path, Image image, const ImageInfo& info,
            std::function<void()> written = {});
  // Queues any write of one file, as push does.
  void push(std::function<void()> write, std::function<void()> written);
  // Waits for every queued write; throws the first write's Failure.
  void finish();

 private:
  static constexpr std::size_t kPending = 4;
  void drainOne();
  Nanos& nanos_;
  std::deque<std::future<void>> pending_;
};

}  // namespace cli

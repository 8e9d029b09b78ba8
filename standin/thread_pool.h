// A persistent pool of worker threads that splits a range of work items
// (rows) between the calling thread and up to `participants - 1` workers.
// Several callers may run jobs at once; each job is finished when run returns.
// Threads are started once, in the constructor, never per job.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace standin {

class ThreadPool {
 public:
  // threads: the most threads one job can use, the caller included; 0 = one
  // per hardware thread.
  explicit ThreadPool(int threads = 0);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int size() const { return static_cast<int>(workers_.size()) + 1; }

  // Calls body(begin, end) on disjoint chunks covering [0, count); returns when
  // every chunk is done. participants: 0 or more than size() = size(). body
  // must not throw.
  template <typename Body>
  void run(std::int64_t count, int participants, Body&& body) {
    using B = std::remove_reference_t<Body>;
    runTask(count, participants,
            Task{[](void* ctx, std::int64_t b, std::int64_t e) { (*static_cast<B*>(ctx))(b, e); },
                 const_cast<void*>(static_cast<const void*>(&body))});
  }

 private:
  struct Task {
    void (*fn)(void*, std::int64_t, std::int64_t);
    void* ctx;
  };
  struct Job;
  void runTask(std::int64_t count, int participants, Task task);
  void workerLoop();
  Job* pick();
  static void work(Job& job);

  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable left_;
  std::deque<Job*> jobs_;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace standin

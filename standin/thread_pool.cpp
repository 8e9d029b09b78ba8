/*
 * Shares a range of items between the calling thread and the workers. runTask builds a Job on its
 * own stack, lists its address, wakes workers and then takes chunks itself until none are left.
 * The mutex guards the job list, the helper counts and the stop flag, while chunks are claimed
 * through an atomic counter.
 */
#include "standin/thread_pool.h"

#include <algorithm>
#include <atomic>

namespace standin {

struct ThreadPool::Job {
  Task task;
  std::int64_t count;
  std::int64_t chunk;
  int maxHelpers;
  int helpers = 0;  // guarded by the pool's mutex
  std::atomic<std::int64_t> next{0};
};

ThreadPool::ThreadPool(int threads) {
  // hardware_concurrency may return 0. The caller counts as one thread, so one worker fewer is
  // started.
  if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  workers_.reserve(static_cast<std::size_t>(threads - 1));
  for (int i = 1; i < threads; ++i) workers_.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& t : workers_) t.join();
}

void ThreadPool::work(Job& job) {
  for (;;) {
    // With count 10 and chunk 3 the claims start at 0, 3, 6 and 9, the last cut to [9, 10).
    const std::int64_t b = job.next.fetch_add(job.chunk, std::memory_order_relaxed);
    if (b >= job.count) return;
    job.task.fn(job.task.ctx, b, std::min(b + job.chunk, job.count));
  }
}

ThreadPool::Job* ThreadPool::pick() {
  for (Job* j : jobs_) {
    if (j->helpers < j->maxHelpers && j->next.load(std::memory_order_relaxed) < j->count) return j;
  }
  return nullptr;
}

void ThreadPool::workerLoop() {
  std::unique_lock lock(mu_);
  for (;;) {
    Job* job = nullptr;
    wake_.wait(lock, [&] { return stop_ || (job = pick()) != nullptr; });
    if (stop_) return;
    // Raised under the lock that pick ran under, so runTask cannot miss this helper.
    ++job->helpers;
    lock.unlock();
    work(*job);
    lock.lock();
    if (--job->helpers == 0) left_.notify_all();
  }
}

void ThreadPool::runTask(std::int64_t count, int participants, Task task) {
  if (count <= 0) return;
  if (participants <= 0 || participants > size()) participants = size();
  // A few chunks per participant keeps threads busy when rows cost unevenly.
  const std::int64_t chunk = std::max<std::int64_t>(1, count / (participants * 4));
  if (participants == 1 || count <= chunk) {
    task.fn(task.ctx, 0, count);
    return;
  }
  Job job{task, count, chunk, participants - 1};
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(&job);
  }
  if (participants - 1 >= static_cast<int>(workers_.size())) {
    wake_.notify_all();
  } else {
    for (int i = 1; i < participants; ++i) wake_.notify_one();
  }
  work(job);
  std::unique_lock lock(mu_);
  // Unlisted first, so no new helper can join. The wait is needed because helpers may still be
  // running their last chunk and using this stack frame.
  jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
  left_.wait(lock, [&] { return job.helpers == 0; });
}

}  // namespace standin

#include "cli/shared/signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

namespace cli {
namespace {

// How long an interrupt waits for the writes under way before it removes
// their files regardless: a stuck file system must not keep a farm's job alive.
constexpr auto kWriteGrace = std::chrono::seconds(20);

// Signal disposition is process-wide, and so is what an interrupt must
// clean: the one shared record, guarded by its mutex.
struct Registry {
  std::mutex mu;
  std::condition_variable cv;
  std::set<std::string> live;       // temporary files that exist now
  int holds = 0;                    // InterruptHolds alive
  bool stopping = false;            // a signal arrived: no new temporary file
  Log log{LogFormat::Text, false};  // where the interrupt is said
  bool closed = false;              // the signal thread is told to end
  mode_t fileMode = 0644;           // what a new file gets under the umask
};

Registry& registry() {
  static Registry r;
  return r;
}

sigset_t handledSignals() {
  sigset_t set;
  sigemptyset(&set);
  // SIGPIPE blocked too: a write to a pipe whose reader is gone fails with
  // EPIPE instead of ending the process there and then, files half written.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&set, sig);
  return set;
}

void handleSignals(sigset_t set) {
  Registry& r = registry();
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  std::unique_lock lock(r.mu);
  if (r.closed) return;
  r.stopping = true;
  r.cv.wait_for(lock, kWriteGrace, [&] { return r.live.empty() && r.holds == 0; });
  for (const std::string& path : r.live) ::unlink(path.c_str());
  r.log.interrupted(sig);
  // The default action, so the parent sees the signal as the cause.
  ::signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

}  // namespace

SignalThread::SignalThread() {
  Registry& r = registry();
  const mode_t mask = ::umask(0);
  ::umask(mask);
  r.fileMode = 0666 & ~mask;
  const sigset_t set = handledSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  thread_ = std::thread(handleSignals, set);
}

SignalThread::~SignalThread() {
  awaitEndIfInterrupted();
  {
    std::lock_guard lock(registry().mu);
    registry().closed = true;
  }
  ::pthread_kill(thread_.native_handle(), SIGHUP);
  thread_.join();
}

void SignalThread::awaitEndIfInterrupted() {
  Registry& r = registry();
  std::unique_lock lock(r.mu);
  if (!r.stopping) return;
  r.cv.wait(lock, [] { return false; });
}

void SignalThread::awaitEnd() {
  Registry& r = registry();
  std::unique_lock lock(r.mu);
  for (;;) r.cv.wait(lock);
}

void SignalThread::reportTo(const Log& log) {
  std::lock_guard lock(registry().mu);
  registry().log = log;
}

bool interrupted() {
  std::lock_guard lock(registry().mu);
  return registry().stopping;
}

std::string createRemovedOnInterrupt(const std::function<std::string()>& create) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  if (r.stopping) throw Interrupted();
  std::string path = create();
  r.live.insert(path);
  return path;
}

void forgetOnInterrupt(const std::string& path) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.live.erase(path);
  r.cv.notify_all();
}

InterruptHold::InterruptHold() {
  std::lock_guard lock(registry().mu);
  ++registry().holds;
}

InterruptHold::~InterruptHold() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  --r.holds;
  r.cv.notify_all();
}

mode_t newFileMode() {
  std::lock_guard lock(registry().mu);
  return registry().fileMode;
}

}  // namespace cli

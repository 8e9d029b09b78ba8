#include "cli/temp_files.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "cli/errors.h"

namespace cli {
namespace fs = std::filesystem;
namespace {

constexpr const char* kTag = "ferrowisp";
// How long an interrupt waits for the writes under way before it removes
// their files regardless: a stuck file system must not keep a farm's job alive.
constexpr auto kWriteGrace = std::chrono::seconds(20);

// Signal disposition is process-wide, and so is what an interrupt must
// clean: the one shared record, guarded by its mutex.
struct Registry {
  std::mutex mu;
  std::condition_variable cv;
  std::set<std::string> live;       // temporary files that exist now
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
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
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
  r.cv.wait_for(lock, kWriteGrace, [&] { return r.live.empty(); });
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

bool isDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// When process `pid` started, in seconds since the epoch; 0 when unknown.
std::time_t startOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name may hold spaces and parentheses: fields count from the last ')'.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  unsigned long long ticks = 0;
  for (int i = 3; i <= 22 && fields >> field; ++i)
    if (i == 22) ticks = std::strtoull(field.c_str(), nullptr, 10);
  std::ifstream all("/proc/stat");
  std::time_t boot = 0;
  for (std::string key; all >> key;) {
    if (key == "btime") {
      all >> boot;
      break;
    }
  }
  const long hz = ::sysconf(_SC_CLK_TCK);
  if (ticks == 0 || boot == 0 || hz <= 0) return 0;
  return boot + std::time_t(ticks / (unsigned long long)hz);
}

// Whether the process that wrote a temporary file, last modified at
// `written`, may still be writing it: its id is in use by a process that
// started before then. A process started well after was given a dead
// one's id; "well": a shared folder's clock may be off from this one's.
bool writerMayLive(pid_t pid, std::time_t written) {
  constexpr std::time_t kClockSkew = 3600;  // seconds
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  const std::time_t started = startOf(pid);
  return started == 0 || started <= written + kClockSkew;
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

void SignalThread::reportTo(const Log& log) {
  std::lock_guard lock(registry().mu);
  registry().log = log;
}

bool interrupted() {
  std::lock_guard lock(registry().mu);
  return registry().stopping;
}

std::string tempHostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
  std::string host;
  for (const char* c = name; *c != '\0' && *c != '.'; ++c) {
    const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                       (*c >= '0' && *c <= '9') || *c == '-' || *c == '_';
    host += plain ? *c : '-';
  }
  return host.empty() ? "host" : host;
}

TempFile::TempFile(const std::string& target) : target_(target) {
  const fs::path t(target);
  const fs::path dir = t.has_parent_path() ? t.parent_path() : fs::path(".");
  std::string hidden(1, '.');  // built piecewise: GCC 12 warns falsely on "." + string
  hidden += t.filename().string();
  hidden += '.';
  hidden += kTag;
  hidden += '.';
  hidden += tempHostName();
  hidden += '.';
  hidden += std::to_string(::getpid());
  hidden += ".XXXXXX";
  std::string path = (dir / hidden).string();
  Registry& r = registry();
  int fd = -1;
  {
    std::lock_guard lock(r.mu);
    if (r.stopping) throw Interrupted();
    fd = ::mkstemp(path.data());
    if (fd < 0) fail(Exit::Output, "cannot write '" + target + "': " + std::strerror(errno));
    r.live.insert(path);
  }
  path_ = std::move(path);
  ::fchmod(fd, r.fileMode);  // mkstemp's 0600 would outlive the rename
  ::close(fd);
}

TempFile::~TempFile() {
  if (!committed_) ::unlink(path_.c_str());
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.live.erase(path_);
  r.cv.notify_all();
}

void TempFile::commit() {
  if (::rename(path_.c_str(), target_.c_str()) != 0) {
    fail(Exit::Output, "cannot write '" + target_ + "': " + std::strerror(errno));
  }
  committed_ = true;
}

int removeDeadLeftovers(const std::string& folder) {
  const std::string host = tempHostName();
  std::error_code ec;
  int removed = 0;
  for (const auto& e : fs::directory_iterator(folder.empty() ? "." : folder, ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() < 2 || name[0] != '.') continue;
    // From the right: random part, process id, host, tag.
    std::vector<std::string> fields;
    std::size_t end = name.size();
    while (fields.size() < 4) {
      const std::size_t dot = name.rfind('.', end - 1);
      if (dot == std::string::npos || dot == 0) break;
      fields.push_back(name.substr(dot + 1, end - dot - 1));
      end = dot;
    }
    if (fields.size() < 4 || fields[0].size() != 6 || !isDigits(fields[1]) || fields[2] != host ||
        fields[3] != kTag || fields[1].size() > 9) {
      continue;
    }
    const pid_t pid = pid_t(std::stol(fields[1]));
    struct stat st {};
    if (pid <= 0 || ::stat(e.path().c_str(), &st) != 0 || writerMayLive(pid, st.st_mtime)) continue;
    if (::unlink(e.path().c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace cli

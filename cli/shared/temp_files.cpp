#include "cli/shared/temp_files.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "cli/shared/errors.h"
#include "cli/shared/signals.h"

namespace cli {
namespace fs = std::filesystem;
namespace {

constexpr const char* kTag = "ferrowisp";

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

// The longest file name the folder takes, in bytes.
std::size_t nameLimit(const fs::path& dir) {
  const long max = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  return max > 0 ? std::size_t(max) : 255;
}

}  // namespace

std::string tempFileName(const std::string& name, const std::string& tail, std::size_t limit) {
  // What the name gives up is its end: its start is what a person knows it by.
  std::string hidden(1, '.');
  const std::size_t room = limit > tail.size() + 1 ? limit - tail.size() - 1 : 1;
  std::size_t keep = std::min(name.size(), room);
  // Not within a UTF-8 character: the name stays one a listing shows.
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
    --keep;
  hidden.append(name, 0, keep);
  hidden += tail;
  return hidden;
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
  std::string tail(1, '.');  // built piecewise: GCC 12 warns falsely on "." + string
  tail += kTag;
  tail += '.';
  tail += tempHostName();
  tail += '.';
  tail += std::to_string(::getpid());
  tail += ".XXXXXX";
  const std::string hidden = tempFileName(t.filename().string(), tail, nameLimit(dir));
  const mode_t mode = newFileMode();
  path_ = createRemovedOnInterrupt([&] {
    std::string path = (dir / hidden).string();
    const int fd = ::mkstemp(path.data());
    if (fd < 0) fail(Exit::Output, "cannot write '" + target + "': " + std::strerror(errno));
    ::fchmod(fd, mode);  // mkstemp's 0600 would outlive the rename
    ::close(fd);
    return path;
  });
}

TempFile::~TempFile() {
  if (!committed_) ::unlink(path_.c_str());
  forgetOnInterrupt(path_);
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

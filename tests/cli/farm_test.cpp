// `ferrowisp render` as a render farm runs it: interrupted, killed and
// restarted, many at once in one folder.
#include "tests/cli/cli_support.h"

namespace {

using namespace cli_test;

// The host field of the renderer's temporary file names.
std::string tempHost() {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  std::string host;
  for (const char* c = name; *c != '\0' && *c != '.'; ++c)
    host += std::isalnum(static_cast<unsigned char>(*c)) || *c == '-' || *c == '_' ? *c : '-';
  return host.empty() ? "host" : host;
}

std::string tempName(const std::string& output, const std::string& host, long pid) {
  return "." + output + ".ferrowisp." + host + "." + std::to_string(pid) + ".Ab12Cd";
}

std::set<std::string> hiddenIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const std::string& n : filesIn(dir))
    if (n[0] == '.') names.insert(n);
  return names;
}

// Waits, without a time limit the machine's load could break, for the
// program to create its first file in `dir` or to end.
void awaitFirstFile(pid_t pid, const fs::path& dir) {
  const auto running = [pid] {
    siginfo_t info{};
    return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
  };
  while (fs::is_empty(dir) && running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void writePlates(const fs::path& dir, int frames, int size) {
  const Picture plate = texture(size, size);
  for (int f = 1; f <= frames; ++f)
    save(dir / ("p." + std::to_string(f) + ".exr"), plate, OIIO::TypeDesc::FLOAT, 4);
}

// Each signal, sent the moment the first temporary file appears (the
// narrowest window): the run ends by that signal, and every output is whole.
TEST_F(Cli, EachInterruptEndsByItsSignalLeavingOnlyWholeFrames) {
  writePlates(dir, 20, 192);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  std::vector<Program> programs;
  std::vector<pid_t> pids;
  for (int sig : signals) {
    const fs::path out = dir / ("out" + std::to_string(sig));
    fs::create_directories(out);
    fs::create_directories(root / "logs" / std::to_string(sig));
    programs.emplace_back(root / "logs" / std::to_string(sig));
    pids.push_back(programs.back().start(
        {"render", at("p.%d.exr"), (out / "r.%d.exr").string(), "--frames", "1-20"}));
    ASSERT_GT(pids.back(), 0);
  }
  for (std::size_t i = 0; i < std::size(signals); ++i) {
    awaitFirstFile(pids[i], dir / ("out" + std::to_string(signals[i])));
    ::kill(pids[i], signals[i]);
  }
  for (std::size_t i = 0; i < std::size(signals); ++i) {
    const Outcome r = programs[i].wait(pids[i]);
    SCOPED_TRACE("signal " + std::to_string(signals[i]));
    // A run that finished before the signal came is fine too.
    if (r.exitCode != 0) {
      EXPECT_EQ(r.signal, signals[i]) << r.err;
      EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
    }
    const fs::path out = dir / ("out" + std::to_string(signals[i]));
    EXPECT_EQ(hiddenIn(out), std::set<std::string>{}) << "a temporary file was left";
    for (const std::string& name : filesIn(out))
      EXPECT_TRUE(load(out / name).ok) << name << " is damaged";
  }
}

// A run killed outright leaves its temporary files; the next run in that
// folder removes them, and only them: a live process's files and another
// machine's stay, since a render there may still be writing them.
TEST_F(Cli, RunAfterAKilledOneRemovesOnlyDeadRunsLeftovers) {
  writePlates(dir, 12, 96);
  fs::create_directories(dir / "out");
  const std::vector<std::string> args{"render", at("p.%d.exr"), (dir / "out" / "r.%d.exr").string(),
                                      "--frames", "1-12"};
  Program killed(root / "logs");
  const pid_t pid = killed.start(args);
  ASSERT_GT(pid, 0);
  awaitFirstFile(pid, dir / "out");
  ::kill(pid, SIGKILL);
  killed.wait(pid);

  const std::string host = tempHost();
  const std::string dead = tempName("r.1.exr", host, pid);
  const std::string live = tempName("r.2.exr", host, ::getpid());
  const std::string elsewhere = tempName("r.3.exr", host + "-other", pid);
  for (const std::string& name : {dead, live, elsewhere, std::string(".r.4.exr.notes")})
    std::ofstream(dir / "out" / name) << "half a frame";

  const Outcome r = ferrowisp(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(hiddenIn(dir / "out"), (std::set<std::string>{live, elsewhere, ".r.4.exr.notes"}));
  for (int f = 1; f <= 12; ++f)
    EXPECT_TRUE(load(dir / "out" / ("r." + std::to_string(f) + ".exr")).ok) << "frame " << f;
}

}  // namespace

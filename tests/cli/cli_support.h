// Running the built `ferrowisp` program as a user runs it, and the fixture
// images its tests write and read back.
#pragma once

#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/test_paths.h"

// Runs the program as a child process with its output sent to log files, then reads those files
// back once the child has ended, so no pipe has to be drained meanwhile. A run is therefore a
// start followed by a wait on the same log directory. Alongside this are float RGBA pictures that
// can be generated, saved and reloaded through OpenImageIO, and helpers that turn a wire segment
// into arguments. The test fixture at the end ties them together under one temporary directory per
// test.
extern char** environ;

namespace cli_test {

namespace fs = std::filesystem;

// ---- Running the program ----------------------------------------------------
struct Outcome {
  int exitCode = -1;  // -1 when ended by a signal
  int signal = 0;     // the signal that ended it, or 0
  std::string out;
  std::string err;
};

// A file that cannot be opened gives an empty string, the same as an empty file.
inline std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Starts `all` (its first the program's path) with standard input
// /dev/null, standard output and error as `streams` sets them; -1 when it
// cannot start.
template <typename Streams>
pid_t spawn(std::vector<std::string> all, const Streams& streams) {
  // These pointers lead into the strings of `all`, which is taken by value so that it stays alive
  // and unchanged until the spawn call returns.
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  streams(fa);
  pid_t pid = -1;
  // Unlike posix_spawnp this does not search PATH, so the first string must be a real path, also
  // for a launcher (/bin/sh, not sh). The child inherits the test's environment.
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

class Program {
 public:
  // `launcher`: a command line that runs the program, its path and arguments
  // following (as `sh -c SCRIPT`, where "$0" "$@" are the program's).
  explicit Program(const fs::path& logs, std::vector<std::string> launcher = {})
      : logs_(logs), launcher_(std::move(launcher)) {}

  pid_t start(const std::vector<std::string>& args) {
    std::vector<std::string> all = launcher_;
    all.push_back(besideTestProgram("ferrowisp"));
    all.insert(all.end(), args.begin(), args.end());
    const fs::path out = logs_ / "stdout", err = logs_ / "stderr";
    return spawn(all, [&](posix_spawn_file_actions_t& fa) {
      // Truncating keeps an earlier run's text out of this one's. The file names are fixed, so
      // programs running at once need a log directory each.
      posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    });
  }

  Outcome wait(pid_t pid) {
    Outcome r;
    int status = 0;
    // A pid of -1 or a failed waitpid takes neither branch: exitCode stays -1 and signal 0, which
    // tells a failed start from a death by signal.
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
      r.exitCode = WEXITSTATUS(status);
    else if (pid > 0 && WIFSIGNALED(status))
      r.signal = WTERMSIG(status);
    r.out = slurp(logs_ / "stdout");
    r.err = slurp(logs_ / "stderr");
    return r;
  }

  Outcome run(const std::vector<std::string>& args) { return wait(start(args)); }

 private:
  fs::path logs_;
  std::vector<std::string> launcher_;
};

// ---- Fixture images -----------------------------------------------------------
// Float RGBA, as the files hold them after reading.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<float> px;
  Picture() = default;
  // Starts as opaque white; flat() and load() rely on the alpha of 1 they do not set.
  Picture(int w, int h) : width(w), height(h), px(std::size_t(w) * std::size_t(h) * 4, 1.0f) {}
  float* at(int x, int y) {
    // Rows are stored one after another, four floats a pixel: at width 10, (3, 2) starts at (2 *
    // 10 + 3) * 4 = 92. There is no bounds check.
    return &px[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
  }
  const float* at(int x, int y) const {
    return &px[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
  }
};

// Smooth texture on the 8-bit grid, a different phase on every frame.
inline Picture texture(int w, int h, int frame = 0) {
  Picture p(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float* c = p.at(x, y);
      // Snaps to a multiple of 1/255, so that storing at 8 bits loses nothing: 0.5 becomes
      // 128/255. The amplitudes below keep every channel within 0.1 to 0.9, so nothing clips.
      const auto level = [](double v) { return float(std::round(v * 255.0) / 255.0); };
      c[0] = level(0.5 + 0.4 * std::sin(x * 0.23 + frame * 1.7));
      c[1] = level(0.5 + 0.35 * std::cos(y * 0.19 - frame * 0.9));
      c[2] = level(0.45 + 0.3 * std::sin((x + y) * 0.11 + frame));
      c[3] = 1.0f;
    }
  }
  return p;
}

inline Picture flat(int w, int h, float level) {
  Picture p(w, h);
  for (std::size_t i = 0; i < p.px.size(); i += 4) p.px[i] = p.px[i + 1] = p.px[i + 2] = level;
  return p;
}

inline void save(const fs::path& path, const Picture& p,
                 OIIO::TypeDesc type = OIIO::TypeDesc::UINT8, int channels = 3, int bits = 0) {
  auto out = OIIO::ImageOutput::create(path.string());
  // A failed ASSERT only returns from save(), and needs it to be void; the calling test goes on
  // unless it checks for itself.
  ASSERT_TRUE(out) << OIIO::geterror();
  OIIO::ImageSpec header(p.width, p.height, channels, type);
  if (bits != 0) header.attribute("oiio:BitsPerSample", bits);  // DPX's 10 and 12
  ASSERT_TRUE(out->open(path.string(), header)) << out->geterror();
  // The stride steps over four floats a pixel whatever `channels` is, so 3 channels leave out
  // alpha. More than 4 would read into the next pixel.
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, p.px.data(), 4 * sizeof(float)))
      << out->geterror();
  ASSERT_TRUE(out->close());
}

struct Loaded {
  Picture picture;
  OIIO::ImageSpec header;
  std::string format;
  bool ok = false;
};

inline Loaded load(const fs::path& path) {
  Loaded l;
  auto in = OIIO::ImageInput::open(path.string());
  if (!in) return l;
  l.header = in->spec();
  l.format = in->format_name();
  const int n = l.header.nchannels;
  std::vector<float> raw(std::size_t(l.header.width) * std::size_t(l.header.height) *
                         std::size_t(n));
  // Opening is not enough for `ok`: the pixels must be read too. The picture is filled in either
  // way, so check `ok` first.
  l.ok = in->read_image(0, 0, 0, n, OIIO::TypeDesc::FLOAT, raw.data());
  l.picture = Picture(l.header.width, l.header.height);
  for (std::size_t i = 0; i < std::size_t(l.header.width) * std::size_t(l.header.height); ++i) {
    // Channels past the fourth are dropped and absent ones stay 1: an RGB file gets opaque alpha,
    // a one-channel file only its red.
    for (int c = 0; c < std::min(n, 4); ++c)
      l.picture.px[i * 4 + std::size_t(c)] = raw[i * std::size_t(n) + std::size_t(c)];
  }
  return l;
}

// ---- The wire -----------------------------------------------------------------
struct Segment {
  double ax, ay, bx, by;
  // Distance of a pixel position from the segment, ends included.
  double distance(double x, double y) const {
    const double dx = bx - ax, dy = by - ay;
    // Projects the point onto the line and clamps to the ends: for (0,0) to (10,0), the point
    // (13,4) gives t = 1.3, clamped to 1, and a distance of 5. The ends must differ, as their
    // squared distance is the divisor.
    const double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(x - (ax + t * dx), y - (ay + t * dy));
  }
  std::vector<std::string> args(double thickness) const {
    std::ostringstream a, b, t;
    // Streams print six significant digits by default, so 1234.5678 is passed as 1234.57.
    a << ax << ',' << ay;
    b << bx << ',' << by;
    t << thickness;
    return {"--point-a", a.str(), "--point-b", b.str(), "--thickness", t.str()};
  }
};

inline bool samePixel(const float* a, const float* b) {
  // Exact, with no tolerance; a NaN channel never matches, even itself.
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
}

// Argument-dependent lookup does not find this for vectors of std::string, so callers need `using
// namespace cli_test`.
inline std::vector<std::string> operator+(std::vector<std::string> a,
                                          const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The command line of a run, for a trace.
inline std::string commandLine(const std::vector<std::string>& args) {
  // Arguments are joined unquoted, so one holding spaces cannot be told from several.
  std::string line = "ferrowisp";
  for (const std::string& a : args) line += " " + a;
  return line;
}

inline std::set<std::string> filesIn(const fs::path& dir) {
  std::set<std::string> names;
  // Not recursive, but names of subdirectories are included. The set makes comparisons independent
  // of directory order.
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping returns before `root` is set, yet TearDown still runs; hence its check for an empty
    // root.
    if (!fs::exists(besideTestProgram("ferrowisp")))
      GTEST_SKIP() << "the ferrowisp program is not built here";
    // The process id and test name keep tests running in parallel processes apart.
    root = fs::temp_directory_path() /
           ("ferrowisp_cli_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "logs");
    // Kept apart from the logs, so that listing it shows no captured output.
    dir = root / "work";
    fs::create_directories(dir);
  }
  void TearDown() override {
    if (!root.empty()) fs::remove_all(root);
  }
  std::string at(const std::string& name) const { return (dir / name).string(); }
  Outcome ferrowisp(const std::vector<std::string>& args) {
    return Program(root / "logs").run(args);
  }
  // Independent runs at once: starting the program costs more than most runs.
  // `launchers[i]`, when given, runs run i (see Program).
  std::vector<Outcome> ferrowispAll(const std::vector<std::vector<std::string>>& runs,
                                    const std::vector<std::vector<std::string>>& launchers = {}) {
    std::vector<Program> programs;
    std::vector<pid_t> pids;
    // Every program is started before the first is waited for, which is what makes the runs
    // overlap.
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const fs::path logs = root / "logs" / std::to_string(i);
      fs::create_directories(logs);
      programs.emplace_back(logs, i < launchers.size() ? launchers[i] : std::vector<std::string>{});
      pids.push_back(programs.back().start(runs[i]));
    }
    std::vector<Outcome> outcomes;
    // Waits in the order of `runs`, not of finishing, so outcome i belongs to run i.
    for (std::size_t i = 0; i < runs.size(); ++i) outcomes.push_back(programs[i].wait(pids[i]));
    return outcomes;
  }

  fs::path root;
  fs::path dir;
};

}  // namespace cli_test

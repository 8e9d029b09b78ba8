// `ferrowisp render` as a render farm runs it: interrupted, killed and
// restarted, many at once in one folder.
#include <pty.h>
#include <sys/ioctl.h>

#include "cli/sequence/workers.h"
#include "cli/shared/signals.h"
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
// narrowest window): the run ends by that signal, every output is whole, and
// the interrupt's line is the last, and every output in place is named by
// its frame's line before it.
TEST_F(Cli, EachInterruptEndsByItsSignalLeavingOnlyWholeFrames) {
  writePlates(dir, 20, 192);
  struct Case {
    int signal;
    const char* format;  // the log's, text or JSON, holds for the interrupt's line too
    std::vector<std::string> more = {};
  };
  const Case cases[] = {
      {.signal = SIGINT, .format = "text"},
      {.signal = SIGTERM, .format = "text"},
      {.signal = SIGHUP, .format = "text"},
      {.signal = SIGINT, .format = "json"},
      // One thread reads, renders and writes: the interrupt comes mid-frame.
      {.signal = SIGINT, .format = "text", .more = {"--threads", "1"}},
  };
  const auto name = [](std::size_t i) { return "case" + std::to_string(i); };
  std::vector<Program> programs;
  std::vector<pid_t> pids;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const fs::path out = dir / ("out" + name(i));
    fs::create_directories(out);
    fs::create_directories(root / "logs" / name(i));
    programs.emplace_back(root / "logs" / name(i));
    std::vector<std::string> args{"render",       at("p.%d.exr"), (out / "r.%d.exr").string(),
                                  "--frames",     "1-20",         "--log-format",
                                  cases[i].format};
    args.insert(args.end(), cases[i].more.begin(), cases[i].more.end());
    pids.push_back(programs.back().start(args));
    ASSERT_GT(pids.back(), 0);
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    awaitFirstFile(pids[i], dir / ("out" + name(i)));
    ::kill(pids[i], cases[i].signal);
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const Outcome r = programs[i].wait(pids[i]);
    SCOPED_TRACE("signal " + std::to_string(c.signal) + " " + c.format + " " + name(i));
    const bool json = std::string(c.format) == "json";
    // Standard error is a file here: no bar, so no blank line to end one.
    std::vector<std::string> lines;
    std::istringstream in(r.err);
    for (std::string l; std::getline(in, l);) {
      EXPECT_FALSE(l.empty()) << r.err;
      if (json) {
        EXPECT_TRUE(l.front() == '{' && l.back() == '}') << l;
      }
      lines.push_back(l);
    }
    // A run that finished before the signal came is fine too.
    if (r.exitCode != 0) {
      EXPECT_EQ(r.signal, c.signal) << r.err;
      ASSERT_FALSE(lines.empty());
      const std::string last =
          json ? "{\"event\":\"interrupted\",\"signal\":" + std::to_string(c.signal) + ","
               : "ferrowisp: interrupted";
      EXPECT_EQ(lines.back().rfind(last, 0), 0u) << r.err;
      EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
    }
    const fs::path out = dir / ("out" + name(i));
    EXPECT_EQ(hiddenIn(out), std::set<std::string>{}) << "a temporary file was left";
    for (const std::string& file : filesIn(out)) {
      EXPECT_TRUE(load(out / file).ok) << file << " is damaged";
      EXPECT_NE(r.err.find((out / file).string()), std::string::npos)
          << file << " is in place but not in the log:\n"
          << r.err;
    }
  }
}

// A log whose reader is gone (a farm's log collector that died, `2>&1 |
// head`): the run stops as on an interrupt, ending by SIGPIPE as a pipe's
// writer does, and leaves only whole frames, no temporary file. Standard
// error is a pipe whose read end is closed before the program starts, so
// its first line fails.
TEST_F(Cli, ALogWhoseReaderIsGoneEndsTheRunLeavingOnlyWholeFrames) {
  writePlates(dir, 12, 256);
  const fs::path out = dir / "out";
  fs::create_directories(out);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  std::vector<std::string> all{besideTestProgram("ferrowisp"),
                               "render",
                               at("p.%d.exr"),
                               (out / "r.%d.exr").string(),
                               "--frames",
                               "1-12",
                               "--threads",
                               "8"};
  const pid_t pid = spawn(all, [&](posix_spawn_file_actions_t& fa) {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, ends[1], 2);
  });
  ::close(ends[1]);
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGPIPE);
  EXPECT_EQ(hiddenIn(out), std::set<std::string>{}) << "a temporary file was left";
  for (const std::string& file : filesIn(out)) EXPECT_TRUE(load(out / file).ok) << file;
}

// The window the run above hits only now and then, held open: the signal
// comes the moment a file is in place, and its frame's line is still said,
// before the interrupt's, however long the saying takes.
TEST(Interrupt, AFileInPlaceIsLoggedBeforeTheInterruptEndsTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const cli::SignalThread signals;
        cli::Nanos nanos{0};
        cli::Crew crew(2);
        cli::Writer writer(nanos, crew, 1);
        writer.push([] { ::kill(::getpid(), SIGTERM); },
                    [] {
                      std::this_thread::sleep_for(std::chrono::milliseconds(300));
                      std::fputs("frame logged\n", stderr);
                    });
        writer.finish();
        std::this_thread::sleep_for(std::chrono::seconds(30));  // the signal thread ends it
        std::exit(0);
      },
      testing::KilledBySignal(SIGTERM), "frame logged\nferrowisp: interrupted");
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
  // Its id now taken by a process started after it was written: the test itself.
  const std::string reused =
      tempName("r.5.exr", host, ::getpid())
          .replace(tempName("r.5.exr", host, ::getpid()).size() - 6, 6, "Zz34Yx");
  for (const std::string& name : {dead, live, elsewhere, reused, std::string(".r.4.exr.notes")})
    std::ofstream(dir / "out" / name) << "half a frame";
  const auto longAgo = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(dir / "out" / reused, longAgo);

  const Outcome r = ferrowisp(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(hiddenIn(dir / "out"), (std::set<std::string>{live, elsewhere, ".r.4.exr.notes"}));
  for (int f = 1; f <= 12; ++f)
    EXPECT_TRUE(load(dir / "out" / ("r." + std::to_string(f) + ".exr")).ok) << "frame " << f;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Resuming a shot: what exists is kept or refused, and a dry run says what
// a render would read and write without writing anything.
TEST_F(Cli, ResumeOptionsKeepRefuseOrOnlyDescribe) {
  for (long f = 1; f <= 4; ++f)
    save(at("p." + std::to_string(f) + ".png"), texture(24, 24, int(f)));
  const char* folders[] = {"skip", "refuse", "fresh", "dry", "done"};
  for (const char* f : folders) fs::create_directories(dir / f);
  const Picture kept = flat(24, 24, 128.0f / 255.0f);  // on the 8-bit grid
  save(dir / "skip" / "o.2.png", kept);
  save(dir / "refuse" / "o.2.png", kept);
  for (long f = 1; f <= 4; ++f) save(dir / "done" / ("o." + std::to_string(f) + ".png"), kept);
  const auto run = [&](const char* folder, std::vector<std::string> more) {
    return std::vector<std::string>{"render", at("p.%d.png"), (dir / folder / "o.%d.png").string(),
                                    "--frames", "1-4"} +
           more;
  };
  const std::vector<Outcome> r = ferrowispAll({
      run("skip", {"--skip-existing"}),
      run("refuse", {"--no-clobber"}),
      run("fresh", {"--no-clobber"}),
      run("dry",
          {"--dry-run", "--style", "frame-offset", "--frame-offset", "-1", "--thickness", "3"}),
      run("done", {"--skip-existing"}),
  });
  const std::set<std::string> all{"o.1.png", "o.2.png", "o.3.png", "o.4.png"};

  ASSERT_EQ(r[0].exitCode, 0) << r[0].err;
  EXPECT_NE(r[0].err.find("frame 2 already written"), std::string::npos) << r[0].err;
  EXPECT_EQ(filesIn(dir / "skip"), all);
  EXPECT_EQ(load(dir / "skip" / "o.2.png").picture.px, kept.px) << "an existing frame was redone";
  EXPECT_NE(load(dir / "skip" / "o.3.png").picture.px, kept.px);

  EXPECT_EQ(r[1].exitCode, 4) << r[1].err;
  // Named as an input is: "output 'PATH' exists", with the exit status of an output.
  EXPECT_EQ(r[1].err.rfind("ferrowisp: error: output '" + (dir / "refuse" / "o.2.png").string() +
                               "' exists: --no-clobber refuses",
                           0),
            0u)
      << r[1].err;
  EXPECT_EQ(filesIn(dir / "refuse"), std::set<std::string>{"o.2.png"}) << "rendered anyway";

  EXPECT_EQ(r[2].exitCode, 0) << r[2].err;
  EXPECT_EQ(filesIn(dir / "fresh"), all);

  ASSERT_EQ(r[3].exitCode, 0) << r[3].err;
  EXPECT_TRUE(filesIn(dir / "dry").empty()) << "a dry run wrote files";
  const std::vector<std::string> lines = linesOf(r[3].out);
  ASSERT_EQ(lines.size(), 4u) << r[3].out;
  for (long f = 1; f <= 4; ++f) {
    const std::string& l = lines[std::size_t(f - 1)];
    EXPECT_EQ(
        l.rfind("frame " + std::to_string(f) + ": read " + at("p." + std::to_string(f) + ".png"),
                0),
        0u)
        << l;
    EXPECT_NE(l.find("write " + (dir / "dry" / ("o." + std::to_string(f) + ".png")).string()),
              std::string::npos)
        << l;
    EXPECT_NE(l.find(f == 1 ? "frame 0 transparent (past the ends)"
                            : at("p." + std::to_string(f - 1) + ".png")),
              std::string::npos)
        << l;
    for (const char* control : {"Removal Style frame-offset", "Thickness 3", "Frame Offset -1",
                                "Point A 12,18", "Slope 0.5"})
      EXPECT_NE(l.find(control), std::string::npos) << control << " in " << l;
  }

  EXPECT_EQ(r[4].exitCode, 0) << r[4].err;
  EXPECT_NE(r[4].err.find("nothing to render"), std::string::npos) << r[4].err;
}

// Standard error of the program run with `args`, read from a pipe.
std::string stderrThroughAPipe(const std::vector<std::string>& args) {
  std::vector<std::string> all{besideTestProgram("ferrowisp")};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; rc == 0 && (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    text.append(buf, std::size_t(n));
  ::close(fds[0]);
  if (rc == 0) ::waitpid(pid, nullptr, 0);
  return text;
}

// On a terminal 60 columns wide: the bar, redrawn in place, never wider
// than the terminal, no frame lines, and its last figures those of --stats.
TEST_F(Cli, ProgressBarFitsTheTerminalAndAgreesWithTheStatistics) {
  for (long f = 1; f <= 4; ++f)
    save(at("p." + std::to_string(f) + ".png"), texture(24, 24, int(f)));
  int master = -1, slave = -1;
  winsize size{};
  size.ws_col = 60;
  size.ws_row = 20;
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0)
    GTEST_SKIP() << "no pseudo-terminal on this machine";
  std::vector<std::string> all{besideTestProgram("ferrowisp"),
                               "render",
                               at("p.%d.png"),
                               at("o.%d.png"),
                               "--frames",
                               "1-4",
                               "--stats"};
  const fs::path stdoutFile = root / "logs" / "stdout";
  const pid_t pid = spawn(all, [&](posix_spawn_file_actions_t& fa) {
    posix_spawn_file_actions_addopen(&fa, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&fa, slave, 2);
    posix_spawn_file_actions_addclose(&fa, master);
  });
  ::close(slave);
  ASSERT_GT(pid, 0);
  std::string shown;
  char buf[4096];
  for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) shown.append(buf, std::size_t(n));
  ::close(master);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;

  std::vector<std::string> draws;
  std::string d;
  for (char c : shown + "\r") {
    if (c == '\r' || c == '\n') {
      const std::size_t clear = d.find("\x1b[K");
      if (clear != std::string::npos) d.erase(clear, 3);
      if (!d.empty()) draws.push_back(d);
      d.clear();
    } else {
      d += c;
    }
  }
  ASSERT_FALSE(draws.empty()) << shown;
  for (const std::string& line : draws) {
    EXPECT_LT(line.size(), 60u) << line;
    EXPECT_EQ(line.rfind("[", 0), 0u) << "not the bar: " << line;
  }
  const std::string& last = draws.back();
  EXPECT_NE(last.find("] 4/4 frames"), std::string::npos) << last;
  const std::string stats = slurp(root / "logs" / "stdout");
  const std::size_t in = stats.find(" s: ");
  ASSERT_NE(in, std::string::npos) << stats;
  // The bar shows one decimal, the statistics two: the same figure rounded.
  const std::size_t unit = last.find(" fps");
  ASSERT_NE(unit, std::string::npos) << last;
  const std::size_t number = last.rfind(' ', unit - 1) + 1;
  EXPECT_NEAR(std::stod(last.substr(number, unit - number)), std::stod(stats.substr(in + 4)),
              0.0501 + 0.005)
      << last << " / " << stats;
}

// With standard error going to a file or a pipe, as on a farm: a line per
// frame, as text or as JSON objects, and the failure in the same form.
TEST_F(Cli, LogsAFinishedFrameALineWhereNoTerminalShowsABar) {
  for (long f = 1; f <= 3; ++f)
    save(at("p." + std::to_string(f) + ".png"), texture(24, 24, int(f)));
  const auto run = [&](const char* out, std::vector<std::string> more) {
    return std::vector<std::string>{"render", at("p.%d.png"), at(out), "--frames", "1-3"} + more;
  };
  const std::vector<Outcome> r = ferrowispAll({
      run("t.%d.png", {"--stats"}),
      run("j.%d.png", {"--log-format", "JSON"}),
      run("q.%d.png", {"--quiet"}),
      {"render", at("missing.png"), at("e.png"), "--log-format", "json"},
      {"render", at("p.%d.png"), at("u.%d.png"), "--frames", "1-3", "--log-format=json",
       "--thicknes", "3"},
      {"render", at("p.1.png"), at("still.png")},
      {"render", at("p.1.png"), at("still-j.png"), "--log-format", "json"},
  });
  ASSERT_EQ(r[0].exitCode, 0) << r[0].err;
  std::vector<std::string> lines = linesOf(r[0].err);
  std::sort(lines.begin(), lines.end());  // frames are written on several threads
  ASSERT_EQ(lines.size(), 3u) << r[0].err;
  for (long f = 1; f <= 3; ++f) {
    const std::string& l = lines[std::size_t(f - 1)];
    const std::string head =
        "ferrowisp: frame " + std::to_string(f) + " " + at("t." + std::to_string(f) + ".png") + " ";
    EXPECT_EQ(l.rfind(head, 0), 0u) << l;
    EXPECT_EQ(l.substr(l.size() - 2), " s") << l;
  }
  EXPECT_EQ(r[0].out.rfind("3 frames 24x24 in ", 0), 0u) << r[0].out;

  ASSERT_EQ(r[1].exitCode, 0) << r[1].err;
  EXPECT_TRUE(r[1].out.empty()) << r[1].out;
  lines = linesOf(r[1].err);
  ASSERT_EQ(lines.size(), 4u) << r[1].err;
  std::set<std::string> frames;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i].rfind("{\"event\":\"frame\",\"frame\":", 0), 0u) << lines[i];
    frames.insert(lines[i].substr(0, lines[i].find(",\"seconds\"")));
  }
  for (long f = 1; f <= 3; ++f) {
    const std::string expected = "{\"event\":\"frame\",\"frame\":" + std::to_string(f) +
                                 ",\"output\":\"" + at("j." + std::to_string(f) + ".png") + "\"";
    EXPECT_EQ(frames.count(expected), 1u) << expected;
  }
  EXPECT_EQ(lines[3].rfind("{\"event\":\"done\",\"frames\":3,\"width\":24,\"height\":24,", 0), 0u)
      << lines[3];
  EXPECT_EQ(lines[3].back(), '}');

  EXPECT_EQ(r[2].exitCode, 0) << r[2].err;
  EXPECT_TRUE(r[2].err.empty()) << r[2].err;

  const std::string piped =
      stderrThroughAPipe({"render", at("p.%d.png"), at("pipe.%d.png"), "--frames", "1-3"});
  lines = linesOf(piped);
  std::sort(lines.begin(), lines.end());
  ASSERT_EQ(lines.size(), 3u) << piped;
  for (long f = 1; f <= 3; ++f)
    EXPECT_EQ(lines[std::size_t(f - 1)].rfind("ferrowisp: frame " + std::to_string(f) + " " +
                                                  at("pipe." + std::to_string(f) + ".png") + " ",
                                              0),
              0u)
        << piped;

  EXPECT_EQ(r[4].exitCode, 2);
  EXPECT_EQ(r[4].err,
            "{\"event\":\"error\",\"exit\":2,\"message\":\"unknown option --thicknes of "
            "ferrowisp render: did you mean --thickness?\"}\n");

  EXPECT_EQ(r[3].exitCode, 3);
  EXPECT_EQ(r[3].err, "{\"event\":\"error\",\"exit\":3,\"message\":\"input '" + at("missing.png") +
                          "' does not exist\"}\n");

  // A still image has no frame number: its line names the file instead.
  ASSERT_EQ(r[5].exitCode, 0) << r[5].err;
  lines = linesOf(r[5].err);
  ASSERT_EQ(lines.size(), 1u) << r[5].err;
  EXPECT_EQ(lines[0].rfind("ferrowisp: image " + at("p.1.png") + " " + at("still.png") + " ", 0),
            0u)
      << lines[0];
  ASSERT_EQ(r[6].exitCode, 0) << r[6].err;
  lines = linesOf(r[6].err);
  ASSERT_EQ(lines.size(), 2u) << r[6].err;
  EXPECT_EQ(lines[0].rfind("{\"event\":\"frame\",\"input\":\"" + at("p.1.png") +
                               "\",\"output\":\"" + at("still-j.png") + "\",\"seconds\":",
                           0),
            0u)
      << lines[0];
}

}  // namespace

namespace {

using namespace cli_test;

// What a farm records beside a job: which program and which module rendered it.
TEST_F(Cli, VersionNamesTheProgramAndTheModule) {
  const Outcome r = ferrowisp({"--version"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> lines = linesOf(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0], "ferrowisp 1.10.0");
  EXPECT_EQ(
      lines[1].rfind("module " + besideTestProgram(FERROWISP_MODULE_FILE) + " 1.10.0 release", 0),
      0u)
      << lines[1];
  const Outcome missing = ferrowisp({"--version", "--module", at("none.so")});
  EXPECT_EQ(missing.exitCode, 5);
  EXPECT_EQ(linesOf(missing.out), std::vector<std::string>{"ferrowisp 1.10.0"});
}

}  // namespace

namespace {

using namespace cli_test;

// A shot resumed after a full disk, a killed copy or junk under an
// output's name: only the outputs that are the image this run writes, read
// to their end, are kept; every other is rendered again, and one note names
// those frames.
TEST_F(Cli, SkipExistingKeepsOnlyWholeOutputsOfThisRunsLayout) {
  for (long f = 1; f <= 7; ++f)
    save(at("p." + std::to_string(f) + ".exr"), texture(64, 48, int(f)), OIIO::TypeDesc::HALF, 4);
  const std::vector<std::string> args{"render", at("p.%d.exr"), at("o.%d.exr"), "--frames",
                                      "1-7",    "--log-format", "json"};
  ASSERT_EQ(ferrowisp(args).exitCode, 0);
  std::map<long, std::string> rendered;
  for (long f = 1; f <= 7; ++f) rendered[f] = slurp(dir / ("o." + std::to_string(f) + ".exr"));
  const std::string& bytes = rendered[2];
  std::ofstream(dir / "o.2.exr", std::ios::binary | std::ios::trunc);  // a full disk's
  std::ofstream(dir / "o.3.exr", std::ios::binary) << std::string(bytes.size(), 'j');
  std::ofstream(dir / "o.4.exr", std::ios::binary | std::ios::trunc)
      << bytes.substr(0, bytes.size() / 2);
  save(dir / "o.5.exr", texture(32, 48), OIIO::TypeDesc::HALF, 4);   // another size
  save(dir / "o.6.exr", texture(64, 48), OIIO::TypeDesc::FLOAT, 4);  // another format
  const auto keptTime = fs::last_write_time(dir / "o.1.exr");
  fs::remove(dir / "o.7.exr");

  const Outcome r = ferrowisp(args + std::vector<std::string>{"--skip-existing"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (long f = 1; f <= 7; ++f)
    EXPECT_EQ(slurp(dir / ("o." + std::to_string(f) + ".exr")), rendered[f]) << "frame " << f;
  EXPECT_EQ(fs::last_write_time(dir / "o.1.exr"), keptTime) << "a whole output was rendered again";
  EXPECT_NE(r.err.find("frame 1 already written, not rendered again"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the output of 5 frames (2 to 6) ('" + at("o.2.exr") +
                       "' and more) exists but is not a whole image"),
            std::string::npos)
      << r.err;
  std::set<long> frames;
  for (const std::string& l : linesOf(r.err)) {
    const std::string key = "{\"event\":\"frame\",\"frame\":";
    if (l.rfind(key, 0) == 0) frames.insert(std::stol(l.substr(key.size())));
  }
  EXPECT_EQ(frames, (std::set<long>{2, 3, 4, 5, 6, 7}));
}

// A view is no plate: twice as wide side by side, and RGB whatever alpha
// the plate's layout adds (Fade on an RGB plate, a band at the edge).
// The views a run wrote are whole outputs of that run, kept on resume.
TEST_F(Cli, SkipExistingKeepsTheViewsItWrote) {
  for (long f = 1; f <= 2; ++f) save(at("p." + std::to_string(f) + ".png"), texture(64, 48));
  struct Case {
    const char* name;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"difference of a fade", {"--view", "difference", "--style", "fade"}},
      {"side by side", {"--view", "side-by-side"}},
      {"side by side of a fade", {"--view", "side-by-side", "--style", "fade"}},
      {"difference at the edge, half size",
       {"--view", "difference", "--point-a", "0,5", "--point-b", "40,5", "--downsample", "2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = at(std::string(c.name) + ".%d.png");
    const std::vector<std::string> args =
        std::vector<std::string>{"render", at("p.%d.png"), out, "--frames", "1-2"} + c.options;
    ASSERT_EQ(ferrowisp(args).exitCode, 0);
    const auto written = fs::last_write_time(at(std::string(c.name) + ".1.png"));
    const Outcome r = ferrowisp(args + std::vector<std::string>{"--skip-existing"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("every output exists; nothing to render"), std::string::npos) << r.err;
    EXPECT_EQ(fs::last_write_time(at(std::string(c.name) + ".1.png")), written);
  }
}

// What a farm job leaves out or asks of the names: the frames, read from
// the sequence on disk; the output folders, made; the outputs, renumbered;
// -j for --threads; and a memory budget too small for any read-ahead still
// renders every frame, the same bytes as the default.
TEST_F(Cli, FarmConveniencesRenderWhatTheyName) {
  for (long f = 1001; f <= 1004; ++f)
    save(at("p." + std::to_string(f) + ".png"), texture(32, 24, int(f)));
  const std::vector<std::string> wire{"--point-a", "2,3", "--point-b", "30,20"};
  const std::vector<Outcome> r = ferrowispAll({
      std::vector<std::string>{"render", at("p.####.png"), at("ref/o.####.png"), "--frames",
                               "1001-1004", "--create-dir"} +
          wire,
      std::vector<std::string>{"render", at("p.####.png"), at("disk/o.####.png"), "--create-dir",
                               "-j", "2", "--memory", "1K"} +
          wire,
      std::vector<std::string>{"render", at("p.####.png"), at("none/o.####.png")} + wire,
      std::vector<std::string>{"render", at("p.####.png"), at("dry/o.####.png"), "--create-dir",
                               "--out-offset", "-1000", "--dry-run"} +
          wire,
      std::vector<std::string>{"render", at("p.####.png"), at("renum/o.%d.png"), "--create-dir",
                               "--frames", "1002-1003", "--out-offset", "-1000"} +
          wire,
      {"render", at("p.####.png"), at("x/o.####.png"), "--memory", "lots"},
  });
  ASSERT_EQ(r[0].exitCode, 0) << r[0].err;
  ASSERT_EQ(r[1].exitCode, 0) << r[1].err;
  EXPECT_NE(r[1].err.find("--frames left out: frames 1001 to 1004"), std::string::npos) << r[1].err;
  EXPECT_NE(r[1].err.find("--memory 1 MB: 0 frame(s) decoded ahead and 1 written behind"),
            std::string::npos)
      << r[1].err;
  EXPECT_EQ(filesIn(dir / "disk"), filesIn(dir / "ref"));
  for (long f = 1001; f <= 1004; ++f) {
    const std::string name = "o." + std::to_string(f) + ".png";
    EXPECT_EQ(slurp(dir / "disk" / name), slurp(dir / "ref" / name)) << name;
  }

  EXPECT_EQ(r[2].exitCode, 4);
  EXPECT_NE(r[2].err.find("does not exist (--create-dir makes it)"), std::string::npos) << r[2].err;

  ASSERT_EQ(r[3].exitCode, 0) << r[3].err;
  EXPECT_FALSE(fs::exists(dir / "dry")) << "a dry run made a folder";
  const std::vector<std::string> lines = linesOf(r[3].out);
  ASSERT_EQ(lines.size(), 4u) << r[3].out;
  EXPECT_EQ(
      lines[0].rfind(
          "frame 1001: read " + at("p.1001.png") + "; write " + at("dry/o.0001.png") + ";", 0),
      0u)
      << lines[0];

  ASSERT_EQ(r[4].exitCode, 0) << r[4].err;
  EXPECT_EQ(filesIn(dir / "renum"), (std::set<std::string>{"o.2.png", "o.3.png"}));
  EXPECT_EQ(slurp(dir / "renum" / "o.2.png"), slurp(dir / "ref" / "o.1002.png"));

  EXPECT_EQ(r[5].exitCode, 2);
  EXPECT_NE(r[5].err.find("--memory 'lots'"), std::string::npos) << r[5].err;
}

// A frame whose header is whole but whose pixels are cut is found when it is
// read: the run ends there with an input's exit status and a message naming
// the frame and its file, the frames before it written and whole; once the
// plate is mended, --skip-existing renders only the rest.
TEST_F(Cli, ADamagedFramesPixelsEndTheRunNamingItAndResumeRendersTheRest) {
  for (long f = 1; f <= 6; ++f)
    save(at("p." + std::to_string(f) + ".exr"), texture(64, 48, int(f)), OIIO::TypeDesc::FLOAT, 4);
  const std::string good = slurp(dir / "p.4.exr");
  std::ofstream(dir / "p.4.exr", std::ios::binary | std::ios::trunc)
      << good.substr(0, good.size() * 3 / 4);
  const std::vector<std::string> args{
      "render", at("p.%d.exr"), at("o.%d.exr"), "--frames", "1-6", "-j", "1"};
  const Outcome r = ferrowisp(args);
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_NE(r.err.find("ferrowisp: error: cannot read input '" + at("p.4.exr") + "'"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("(read for frame 4; the frames before it are written: once the input is "
                       "mended, --skip-existing renders the rest)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(filesIn(dir).count("o.4.exr"), 0u);
  for (long f = 1; f <= 3; ++f)
    EXPECT_TRUE(load(dir / ("o." + std::to_string(f) + ".exr")).ok) << "frame " << f;

  std::ofstream(dir / "p.4.exr", std::ios::binary | std::ios::trunc) << good;
  const Outcome again = ferrowisp(args + std::vector<std::string>{"--skip-existing"});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(again.err.find("3 frames (1 to 3) already written"), std::string::npos) << again.err;
  for (long f = 1; f <= 6; ++f)
    EXPECT_TRUE(load(dir / ("o." + std::to_string(f) + ".exr")).ok) << "frame " << f;
}

}  // namespace

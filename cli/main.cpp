// ferrowisp: renders images and sequences through the effect module the way
// the host does, for trying a fix on a frame and for pipelines.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cli/commands/about_command.h"
#include "cli/commands/command.h"
#include "cli/io/image_io.h"
#include "cli/sequence/workers.h"
#include "cli/shared/errors.h"
#include "cli/shared/large_blocks.h"
#include "cli/shared/log.h"
#include "cli/shared/signals.h"

namespace {

int report(const cli::Log& log, cli::Exit exit, const std::string& message) {
  // A failure that follows an interrupt is its echo: the signal ends the run.
  cli::SignalThread::awaitEndIfInterrupted();
  log.error(static_cast<int>(exit), message);
  return static_cast<int>(exit);
}

// The one guard: every failure becomes its exit status and one line.
template <typename F>
int guarded(const cli::Log& log, F run) {
  try {
    run();
  } catch (const cli::Interrupted&) {
    cli::SignalThread::awaitEndIfInterrupted();
    return report(log, cli::Exit::Internal, "interrupted");
  } catch (const cli::Failure& f) {
    return report(log, f.exit(), f.what());
  } catch (const std::bad_alloc&) {
    return report(log, cli::Exit::Internal, "out of memory");
  } catch (const std::exception& e) {
    return report(log, cli::Exit::Internal, std::string("internal error: ") + e.what());
  }
  // The error flag too: a line flushed as it was written (--stats) has
  // nothing left to fail here.
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    if (errno == EPIPE) {
      cli::stopOnBrokenPipe();
      cli::SignalThread::awaitEnd();
    }
    return report(log, cli::Exit::Output, "cannot write to standard output");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  cli::useLargeBlocks();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const cli::LogFormat format = cli::logFormatAsked(args);
  // Before any thread: from here on a library's own lines reach the log.
  const cli::StrayOutput stray(format == cli::LogFormat::Json);
  const cli::SignalThread signals;
  cli::keepLibraryThreadsInBudget();
  cli::quietLibraryDebugging();

  CLI::App app{"Ferrowisp wire removal, rendered through the effect module as the host renders it.",
               "ferrowisp"};
  app.require_subcommand(0, 1);
  cli::ProgramOptions program;
  cli::addProgramOptions(app, program);
  std::vector<std::unique_ptr<cli::Command>> commands;
  commands.push_back(cli::renderCommand(app, program));
  commands.push_back(cli::demoCommand(app, program));
  commands.push_back(cli::fitCommand(app, program));
  commands.push_back(cli::trackCommand(app));
  commands.push_back(cli::aboutCommand(app, program));

  // A job asking for JSON gets its command-line mistakes in JSON too.
  cli::Log log(format, false, &stray);
  if (const std::optional<std::string> mistake = cli::usageMistake(app, args))
    return report(log, cli::Exit::Usage, *mistake);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return report(log, cli::Exit::Usage,
                  std::string(e.what()) + " (see " + cli::helpFor(app, args) + ")");
  }

  return guarded(log, [&] {
    if (program.version) return cli::runVersion(program.module);
    for (const std::unique_ptr<cli::Command>& c : commands) {
      if (c->parsed()) return c->run(log);
    }
    // A job whose arguments were lost must not succeed.
    std::fputs(app.help().c_str(), stdout);
    cli::fail(cli::Exit::Usage,
              "give a command: render, fit, track, demo or about (see "
              "ferrowisp --help)");
  });
}

// The program's commands: each registers its own subcommand and options
// (in named groups, so --help reads in sections) and runs once they are
// parsed. main.cpp makes one of each and runs the one given.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/shared/log.h"
#include "cli/shared/options.h"

namespace CLI {
class App;
}

namespace cli {

struct ControlValues;

// What the program and every command take.
struct ProgramOptions {
  std::string module;  // the effect module file; default the one beside the program
  bool version = false;
};

class Command {
 public:
  virtual ~Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  bool parsed() const;
  // Runs the command; throws a Failure for anything it cannot do. A command
  // that logs in another format or more quietly replaces `log`.
  virtual void run(Log& log) = 0;

 protected:
  Command(CLI::App& program, const char* name, const char* description);
  CLI::App& app() { return *app_; }

 private:
  CLI::App* app_;
};

// The program's own options (--module, --version).
void addProgramOptions(CLI::App& program, ProgramOptions& options);
// --module, for a command that loads the module.
void addModuleOption(CLI::App& command, ProgramOptions& options);

std::unique_ptr<Command> renderCommand(CLI::App& program, ProgramOptions& options);
std::unique_ptr<Command> fitCommand(CLI::App& program, ProgramOptions& options);
std::unique_ptr<Command> trackCommand(CLI::App& program);
std::unique_ptr<Command> demoCommand(CLI::App& program, ProgramOptions& options);
std::unique_ptr<Command> aboutCommand(CLI::App& program, ProgramOptions& options);

// --thickness, --slope and --mirror-blend, in `group` of the help: the
// controls render sets and fit keeps as given, both checking them in
// Effect::setControls against the ranges the module declares. `fitted`:
// one left out is the fit's choice, not the module's default.
void addBandControls(CLI::App& command, ControlValues& into, const char* group, bool fitted);

// The format --log-format asks for among `args`, before they are parsed,
// for the program's own mistakes; text when none or another.
LogFormat logFormatAsked(const std::vector<std::string>& args);

// Where the help for what `args` ask lies: "ferrowisp render --help" for
// a command they name, else "ferrowisp --help".
std::string helpFor(const CLI::App& program, const std::vector<std::string>& args);

// An option misspelt or given twice, or a command misspelt, said before the
// parser's own words; none when the words are fine.
std::optional<std::string> usageMistake(const CLI::App& program,
                                        const std::vector<std::string>& args);

}  // namespace cli

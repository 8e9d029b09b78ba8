/*
 * Holds what the commands share on the command line: their base class, the options several of them
 * take, and checks on the raw words. logFormatAsked, helpFor and usageMistake look at the words
 * themselves, so they work without a finished parse. commandNamed finds the command,
 * optionSpellings lists what may be typed, and usageMistake compares the words against both.
 */
#include "cli/commands/command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>

#include "cli/effect/effect.h"
#include "cli/shared/text.h"
#include "cli/shared/usage.h"
#include "params/control_names.h"

namespace cli {

// CLI11 gives the new subcommand to the program to own, so app_ is a plain pointer and the program
// must outlive the Command.
Command::Command(CLI::App& program, const char* name, const char* description)
    : app_(program.add_subcommand(name, description)) {}

bool Command::parsed() const { return app_->parsed(); }

void addProgramOptions(CLI::App& program, ProgramOptions& o) {
  // CLI11 writes the variable only when the option is given, so this default has to be in place
  // before parsing. A subcommand's own --module can write to the same string.
  o.module = defaultModulePath();
  addModuleOption(program, o);
  program.add_flag("--version", o.version, "Print this program's version and the module's");
}

void addModuleOption(CLI::App& command, ProgramOptions& o) {
  command
      .add_option("--module", o.module,
                  "The effect module file to load (default: the one installed or built beside this "
                  "program)")
      ->type_name("FILE");
}

void addBandControls(CLI::App& command, ControlValues& into, const char* group, bool fitted) {
  const auto help = [&](ParamId id, const char* range, const char* byDefault) {
    return std::string(controlName(id).name) + ": " + range +
           (fitted ? " (default: fitted to go with those given)"
                   : " (default " + std::string(byDefault) + ")");
  };
  addText(command, "--thickness", "VALUE", into.thickness,
          help(ParamId::Thickness, "0 to 100", "2"), group);
  addText(command, "--slope", "VALUE", into.slope,
          help(ParamId::Slope, "0 to 1, or 0% to 100%", "0.5"), group);
  addText(command, "--mirror-blend", "VALUE", into.mirrorBlend,
          help(ParamId::MirrorBlend, "0 to 1, or 0% to 100%", "0.25"), group);
}

namespace {

// The names of each option `sub` and the program take, with their dashes;
// `single`: only those that take one value or none.
std::vector<std::vector<std::string>> optionSpellings(const CLI::App& app, const CLI::App* sub,
                                                      bool single) {
  std::vector<std::vector<std::string>> options;
  for (const CLI::App* a : {&app, sub}) {
    if (a == nullptr) continue;
    for (const CLI::Option* o : a->get_options()) {
      // Positionals have no dashes to misspell. With single set, options that may take several
      // values are skipped too, since repeating those is no mistake.
      if (!o->nonpositional() || (single && o->get_items_expected_max() > 1)) continue;
      std::vector<std::string>& names = options.emplace_back();
      for (const std::string& l : o->get_lnames()) names.push_back("--" + l);
      for (const std::string& n : o->get_snames()) names.push_back("-" + n);
    }
  }
  return options;
}

// The command `args` name (the first word that is one of `app`'s), and
// in `after` the index of the word after it; null when none is named.
const CLI::App* commandNamed(const CLI::App& app, const std::vector<std::string>& args,
                             std::size_t& after) {
  std::vector<std::string> commands;
  // The filter that accepts everything is needed: without one, CLI11 returns only the subcommands
  // already parsed.
  for (const CLI::App* c : app.get_subcommands([](const CLI::App*) { return true; }))
    commands.push_back(c->get_name());
  // The index moves on before the comparison, so it ends up just past the command: for --module x
  // fit a.png it is 3. With no command found it equals the number of words.
  for (after = 0; after < args.size();) {
    const std::string& a = args[after++];
    if (std::find(commands.begin(), commands.end(), a) != commands.end())
      return app.get_subcommand(a);
  }
  return nullptr;
}

}  // namespace

std::string helpFor(const CLI::App& app, const std::vector<std::string>& args) {
  std::size_t after = 0;
  const CLI::App* sub = commandNamed(app, args, after);
  return sub != nullptr ? "ferrowisp " + sub->get_name() + " --help" : "ferrowisp --help";
}

LogFormat logFormatAsked(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // 13 is the length of --log-format= with its equals sign. In the two-word form, a last word
    // with nothing after it gives no value.
    const std::string value = a.rfind("--log-format=", 0) == 0             ? a.substr(13)
                              : a == "--log-format" && i + 1 < args.size() ? args[i + 1]
                                                                           : "";
    if (lowerCase(value) == "json") return LogFormat::Json;
  }
  return LogFormat::Text;
}

std::optional<std::string> usageMistake(const CLI::App& app, const std::vector<std::string>& args) {
  std::size_t first = 0;
  const CLI::App* sub = commandNamed(app, args, first);
  std::vector<std::string> commands;
  for (const CLI::App* c : app.get_subcommands([](const CLI::App*) { return true; }))
    commands.push_back(c->get_name());
  const std::string where = sub != nullptr ? "ferrowisp " + sub->get_name() : "ferrowisp";
  std::vector<std::string> all;
  for (const std::vector<std::string>& o : optionSpellings(app, sub, false))
    all.insert(all.end(), o.begin(), o.end());
  for (const std::string& a : args) {
    // A lone dash and a negative number such as -5 count as values, not options. The cast keeps
    // isalpha defined for bytes above 127.
    const bool option =
        a.size() > 1 && a[0] == '-' && (std::isalpha((unsigned char)a[1]) || a[1] == '-');
    if (a == "--") break;  // what follows is no option
    if (!option || a == "-h" || a == "--help") continue;
    // The word --slope=0.5 is looked up as --slope; without an equals sign the whole word is kept.
    const std::string name = a.substr(0, a.find('='));
    if (std::find(all.begin(), all.end(), name) != all.end()) continue;
    const std::optional<std::string> meant = nearestName(name, all);
    return "unknown option " + name + " of " + where +
           (meant ? ": did you mean " + *meant + "?" : " (see " + where + " --help)");
  }
  if (sub == nullptr) {
    // Only the first word without a dash is tried as a misspelt command; the loop stops there
    // whether or not a near name is found.
    for (const std::string& a : args) {
      if (a.empty() || a[0] == '-') continue;
      if (const std::optional<std::string> meant = nearestName(a, commands))
        return "'" + a + "' is not a command of ferrowisp: did you mean " + *meant + "?";
      break;
    }
  }
  // Repeats are counted only after the command, so one --module before it and one after it are not
  // a repeat. With no command this list is empty and nothing is counted.
  const std::vector<std::string> after(args.begin() + std::ptrdiff_t(first), args.end());
  if (const auto twice = repeatedOption(after, optionSpellings(app, sub, true))) {
    const std::vector<std::string>& s = twice->spellings;
    std::string names = s.front();
    // Three spellings join as --a, --b and --c.
    for (std::size_t i = 1; i < s.size(); ++i) names += (i + 1 == s.size() ? " and " : ", ") + s[i];
    return names + (s.size() > 1 ? " are one option, given " : " is given ") +
           std::to_string(twice->times) + " times: give it once";
  }
  return std::nullopt;
}

}  // namespace cli

/*
 * Thin wrappers that bind options to the caller's variables. The parser writes through those
 * references while it parses, so the variables must outlive it.
 */
#include "cli/shared/options.h"

#include <CLI/CLI.hpp>

namespace cli {

// `into` stays empty unless the option is given, which lets a command tell an absent option from
// an empty value.
void addText(CLI::App& command, const char* name, const char* type,
             std::optional<std::string>& into, const std::string& help, const char* group) {
  command
      .add_option_function<std::string>(
          name, [&into](const std::string& v) { into = v; }, help)
      ->type_name(type)
      ->group(group);
}

void addRequired(CLI::App& command, const char* name, const char* type, std::string& into,
                 const std::string& help, const char* group) {
  CLI::Option* o = command.add_option(name, into, help)->required()->type_name(type);
  if (group != nullptr) o->group(group);
}

void addFlag(CLI::App& command, const char* name, bool& into, const std::string& help,
             const char* group) {
  command.add_flag(name, into, help)->group(group);
}

void addRepeated(CLI::App& command, const char* name, const char* type,
                 std::vector<std::string>& into, const std::string& help, const char* group) {
  // Without allow_extra_args(false), a vector option would go on taking the words after its value,
  // positional arguments among them.
  command.add_option(name, into, help)->type_name(type)->allow_extra_args(false)->group(group);
}

}  // namespace cli

// Registering a command's options. Only this file's source, command.cpp and
// main.cpp include the parser's header: it costs some seconds to build in
// every file that does.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace cli {

// An option whose value is kept as typed, checked when the command runs, so
// every mistake gets the same one-line message; `group`: its section of the help.
void addText(CLI::App& command, const char* name, const char* type,
             std::optional<std::string>& into, const std::string& help, const char* group);

// An argument (a name without dashes) or option that must be given, kept as
// typed; `group` null: the help's default section.
void addRequired(CLI::App& command, const char* name, const char* type, std::string& into,
                 const std::string& help, const char* group = nullptr);

// A flag, in `group` of the help.
void addFlag(CLI::App& command, const char* name, bool& into, const std::string& help,
             const char* group);

// An option that may be given several times, one value each, kept as typed.
void addRepeated(CLI::App& command, const char* name, const char* type,
                 std::vector<std::string>& into, const std::string& help, const char* group);

}  // namespace cli

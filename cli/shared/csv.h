// Comma-separated text as the command line's files and options hold it.
#pragma once

#include <string>
#include <vector>

namespace cli {

// `s` without spaces, tabs and carriage returns at either end.
std::string trim(const std::string& s);

// The comma-separated fields of `line`, each trimmed; one field at least.
std::vector<std::string> fields(const std::string& line);

}  // namespace cli

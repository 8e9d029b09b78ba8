// Comma-separated text as the command line's files and options hold it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// `s` without spaces, tabs and carriage returns at either end.
std::string trim(const std::string& s);

// The comma-separated fields of `line`, each trimmed; one field at least.
// With `most` above 0 there are no more than `most`, the last holding the
// rest of the line, its commas included.
std::vector<std::string> fields(const std::string& line, std::size_t most = 0);

// A line of a CSV file that holds data: where it is (from 1, for messages)
// and its trimmed fields.
struct CsvLine {
  int number = 0;
  std::vector<std::string> fields;
};

struct Csv {
  std::optional<CsvLine> header;
  std::vector<CsvLine> lines;
};

// The lines of CSV `text`, split as fields(line, most) splits them. A UTF-8
// byte-order mark at the start is skipped, and so are blank lines and lines
// starting with '#'. The first other line is the header when it reads as one:
// words, each field empty or starting with a letter, and no control byte.
// Any other first line is data, for the caller to take or refuse.
Csv readCsv(const std::string& text, std::size_t most = 0);

// The whole of the file at `path`. Throws an input Failure, "cannot read
// WHAT 'PATH'", for a file that cannot be opened or read, or a folder.
std::string readTextFile(const std::string& path, const std::string& what);

}  // namespace cli

/*
 * Splits comma-separated text into numbered lines of trimmed fields, and loads whole text files.
 * readCsv cuts the text at newlines, has fields split each line that holds data, and asks
 * readsAsHeader about the first of them. Quotes have no special meaning, so a quoted comma still
 * separates.
 */
#include "cli/shared/csv.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "cli/shared/errors.h"

namespace cli {
namespace {

bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A header names its columns: "frame,ax,ay,bx,by". A first line of numbers
// behind a stray byte is data gone wrong, never a header to skip.
bool readsAsHeader(const std::vector<std::string>& cols, const std::string& line) {
  for (const char c : line) {
    // Unsigned, so that UTF-8 bytes above 0x7f are not negative and do not count as control bytes.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 && c != '\t' && c != '\r') return false;
    if (u == 0x7f) return false;
  }
  // front() is valid because fields returns at least one entry, even for an empty line.
  if (cols.front().empty()) return false;
  for (const std::string& f : cols)
    if (!f.empty() && !letter(f.front())) return false;
  return true;
}

}  // namespace

std::string trim(const std::string& s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  std::size_t b = 0, e = s.size();
  while (b < e && space(s[b])) ++b;
  while (e > b && space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::vector<std::string> fields(const std::string& line, std::size_t most) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    // Once only the last allowed field is left, commas are no longer looked for: with `most` 2,
    // "a,b,c" gives "a" and "b,c".
    const std::size_t comma =
        most != 0 && out.size() + 1 == most ? std::string::npos : line.find(',', start);
    out.push_back(
        trim(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

Csv readCsv(const std::string& text, std::size_t most) {
  static constexpr char kBom[] = "\xEF\xBB\xBF";
  Csv csv;
  std::size_t at = text.compare(0, 3, kBom) == 0 ? 3 : 0;
  int number = 0;
  bool first = true;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = trim(text.substr(at, end - at));
    at = end + 1;
    // Counted before blank lines and comments are skipped, so the number matches the line in the
    // file.
    ++number;
    if (line.empty() || line[0] == '#') continue;
    CsvLine l{number, fields(line, most)};
    if (first && readsAsHeader(l.fields, line)) {
      csv.header = std::move(l);
    } else {
      csv.lines.push_back(std::move(l));
    }
    first = false;
  }
  return csv;
}

std::string readTextFile(const std::string& path, const std::string& what) {
  const auto cannot = [&](const std::string& why) {
    fail(Exit::Input, "cannot read " + what + " '" + path + "'" + why);
  };
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) cannot(": it does not exist");
  if (std::filesystem::is_directory(path, ec)) cannot(": it is a directory");
  std::ifstream f(path, std::ios::binary);
  if (!f) cannot("");
  std::string text;
  char block[1 << 16];
  // The last, short block makes read fail but still has bytes to keep: 70000 bytes come as 65536
  // and then 4464.
  while (f.read(block, sizeof block) || f.gcount() > 0) {
    text.append(block, std::size_t(f.gcount()));
    if (!f) break;
  }
  if (f.bad()) cannot("");
  return text;
}

}  // namespace cli

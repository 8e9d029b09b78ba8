// The progress line's width from COLUMNS when standard error is no
// terminal: the whole value as a number, or the fallback.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "cli/shared/progress.h"

namespace {

// COLUMNS as the test sets it, put back as it was.
class Columns {
 public:
  Columns() {
    if (const char* c = ::getenv("COLUMNS")) saved_ = c;
  }
  ~Columns() {
    if (saved_) {
      ::setenv("COLUMNS", saved_->c_str(), 1);
    } else {
      ::unsetenv("COLUMNS");
    }
  }
  Columns(const Columns&) = delete;
  Columns& operator=(const Columns&) = delete;

 private:
  std::optional<std::string> saved_;
};

TEST(TerminalWidth, ColumnsIsReadWholeOrNotAtAll) {
  if (::isatty(STDERR_FILENO)) GTEST_SKIP() << "standard error is a terminal: its width wins";
  const Columns restore;
  struct Case {
    const char* columns;  // nullptr: unset
    int width;
  };
  const Case cases[] = {
      {"120", 120}, {"+132", 132}, {nullptr, 80},       {"", 80}, {"0", 80}, {"-40", 80},
      {"100x", 80}, {"7 0", 80},   {"99999999999", 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns ? c.columns : "unset");
    if (c.columns) {
      ::setenv("COLUMNS", c.columns, 1);
    } else {
      ::unsetenv("COLUMNS");
    }
    EXPECT_EQ(cli::terminalWidth(80), c.width);
  }
}

}  // namespace

// The one kind of failure the renderer reports: a message for one line on
// standard error, and the exit status that tells scripts what went wrong.
#pragma once

#include <stdexcept>
#include <string>

namespace cli {

enum class Exit : int {
  Ok = 0,
  Internal = 1,  // a fault of the renderer itself
  Usage = 2,     // the command line: options, values, patterns, ranges
  Input = 3,     // an input file or track
  Output = 4,    // writing a result
  Module = 5,    // the module file
  Effect = 6,    // an error code from the module
};

class Failure : public std::runtime_error {
 public:
  Failure(Exit exit, const std::string& message) : std::runtime_error(message), exit_(exit) {}
  Exit exit() const { return exit_; }

 private:
  Exit exit_;
};

[[noreturn]] inline void fail(Exit exit, const std::string& message) {
  throw Failure(exit, message);
}

}  // namespace cli

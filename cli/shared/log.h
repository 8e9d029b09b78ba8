// Every line a render writes on standard error but its progress bar: notes,
// one line per finished frame, the final statistics and the error, as text
// for a person or as JSON objects, one a line, for a queue manager.
#pragma once

#include <string>

namespace cli {

enum class LogFormat { Text, Json };
// "text" or "json", any case; throws a usage Failure.
LogFormat parseLogFormat(const std::string& text);

struct RunStats {
  long frames = 0;
  int width = 0;
  int height = 0;
  double seconds = 0;  // wall time of the render, reading and writing included
  double reading = 0;  // busy seconds of each stage, summed over its threads
  double rendering = 0;
  double writing = 0;
  double fitting = 0;  // of render --fit; 0 without
  double fps() const { return seconds > 0 ? double(frames) / seconds : 0; }
};

// Safe to use from several threads: every line is written in one call.
class Log {
 public:
  // quiet: no notes and no frame lines. Frame lines are written when the
  // format is JSON or standard error is not a terminal (where a bar is drawn).
  Log(LogFormat format, bool quiet);

  LogFormat format() const { return format_; }
  bool framesLogged() const { return frames_; }

  void note(const std::string& text) const;
  // A frame whose output is in place, `seconds` after its render began.
  void frame(long frame, const std::string& output, double seconds) const;
  // The same of an image without frame numbers, named by its input.
  void image(const std::string& input, const std::string& output, double seconds) const;
  // JSON: the statistics line on standard error. Text: only when asked
  // (--stats), on standard output.
  void done(const RunStats& stats, bool asked) const;
  // The one line of a failure, with its exit status.
  void error(int exit, const std::string& message) const;
  // The one line of a run ended by signal `sig`, even when quiet, and the
  // last: standard error stays locked after it, so only a caller about to
  // end the process (the signal thread) may write it.
  void interrupted(int sig) const;

 private:
  LogFormat format_;
  bool quiet_;
  bool frames_;
};

// `text` as a JSON string, quotes included.
std::string jsonString(const std::string& text);

}  // namespace cli

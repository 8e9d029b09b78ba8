// Every line a render writes on standard error but its progress bar: notes,
// one line per finished frame, the final statistics and the error, as text
// for a person or as JSON objects, one a line, for a queue manager.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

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

// What the libraries print on standard error of their own accord (an
// image library's "error:" line before it reports the error to us) would
// break a log of JSON lines. While this lives and captures, standard error
// (descriptor 2) is a pipe: a log given it writes to the standard error the
// process was started with and, before each of its lines, turns what the
// pipe holds into "library" events, so they keep their place among ours.
// The pipe never blocks a writer: past its megabyte, unread lines are lost.
// Built before any thread that may print; one per process.
class StrayOutput {
 public:
  explicit StrayOutput(bool capture);
  // The lines still held, as events; then standard error as it was.
  ~StrayOutput();
  StrayOutput(const StrayOutput&) = delete;
  StrayOutput& operator=(const StrayOutput&) = delete;

  bool capturing() const { return read_ >= 0; }
  // Where the log writes: the process's own standard error.
  std::FILE* stream() const { return stream_; }
  // The lines written to descriptor 2 since the last call, without their
  // newlines; never blocks.
  std::vector<std::string> drain() const;

 private:
  int read_ = -1;
  int saved_ = -1;  // descriptor 2 as the process was given it
  std::FILE* stream_ = stderr;
};

// Safe to use from several threads: every line is written in one call.
class Log {
 public:
  // quiet: no notes and no frame lines. Frame lines are written when the
  // format is JSON or standard error is not a terminal (where a bar is drawn).
  // `stray`, when given, outlives the log and its copies.
  Log(LogFormat format, bool quiet, const StrayOutput* stray = nullptr);
  // The same stream and capture, another format or quietness.
  Log reformatted(LogFormat format, bool quiet) const { return Log(format, quiet, stray_); }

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
  // A line a library printed on standard error, as a "library" event.
  void library(const std::string& text) const;

 private:
  void write(const std::string& text) const;
  std::string libraryLine(const std::string& text) const;
  std::FILE* stream() const { return stray_ ? stray_->stream() : stderr; }

  LogFormat format_;
  bool quiet_;
  bool frames_;
  const StrayOutput* stray_ = nullptr;
};

// `text` as a JSON string, quotes included.
std::string jsonString(const std::string& text);

// After a write to the log or standard output failed with EPIPE (its
// reader is gone; SIGPIPE is blocked, signals.h): a SIGPIPE to the process,
// so the run stops as on SIGINT, its temporary files removed, and ends by
// SIGPIPE as it would have at that write. Returns at once; the signal
// thread does the rest.
void stopOnBrokenPipe();

}  // namespace cli

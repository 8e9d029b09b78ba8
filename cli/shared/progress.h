// The progress bar of a sequence on standard error: frames done, frames per
// second and time left, as wide as the terminal. Drawn only on a terminal.
#pragma once

#include <chrono>
#include <mutex>

namespace cli {

class Progress {
 public:
  using Clock = std::chrono::steady_clock;
  // `start`: when the render began, the same instant the statistics count from.
  Progress(long total, bool wanted, Clock::time_point start);
  ~Progress();  // ends the bar's line
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // One more frame written; from any thread.
  void advance();
  // The last drawing, with the wall time the statistics report, and the
  // end of its line, so notes after it start lines of their own.
  void finish(double seconds);

 private:
  void draw(double seconds, bool last);
  long total_;
  bool on_;
  bool drawn_ = false;
  long done_ = 0;
  Clock::time_point start_;
  Clock::time_point lastDraw_{};
  std::mutex mu_;
};

// The width of the terminal on standard error; `fallback` when unknown.
int terminalWidth(int fallback);

}  // namespace cli

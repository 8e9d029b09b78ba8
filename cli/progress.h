// The progress bar of a sequence on standard error: frames done, frames per
// second and time left. Silent when standard error is not a terminal.
#pragma once

#include <chrono>

namespace cli {

class Progress {
 public:
  Progress(long total, bool wanted);
  ~Progress();  // ends the bar's line
  void advance(long done);

 private:
  void draw(long done, bool last);
  using Clock = std::chrono::steady_clock;
  long total_;
  bool on_;
  bool drawn_ = false;
  Clock::time_point start_ = Clock::now();
  Clock::time_point lastDraw_{};
};

}  // namespace cli

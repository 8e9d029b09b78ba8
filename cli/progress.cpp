/*
 * Draws a one-line bar on standard error, returning to the line's start for each redraw. The
 * constructor decides once whether to draw and shows an empty bar; the destructor ends the line if
 * one was drawn.
 */
#include "cli/progress.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace cli {

Progress::Progress(long total, bool wanted)
    : total_(total), on_(wanted && total > 1 && ::isatty(STDERR_FILENO)) {
  if (on_) draw(0, false);
}

Progress::~Progress() {
  if (drawn_) std::fputc('\n', stderr);
}

void Progress::advance(long done) {
  if (!on_) return;
  const auto now = Clock::now();
  // Redraws at most every 100 ms, but lets the final count through so the bar ends full.
  if (done < total_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  draw(done, done >= total_);
}

void Progress::draw(long done, bool last) {
  lastDraw_ = Clock::now();
  const double seconds = std::chrono::duration<double>(lastDraw_ - start_).count();
  const double fps = seconds > 0 && done > 0 ? done / seconds : 0;
  constexpr int kWidth = 30;
  // Rounds down: 7 of 20 frames fills 10 of 30 places. done must not exceed total_, or the count
  // of dots would fall below zero.
  const int filled = total_ > 0 ? int(kWidth * done / total_) : 0;
  std::string bar(std::size_t(filled), '#');
  bar.append(std::size_t(kWidth - filled), '.');
  char left[32] = "--:--";
  if (fps > 0) {
    // 40 of 100 frames in 20 s is 2 fps, so 60 frames leave 0:30. The last draw shows the time
    // taken instead.
    const long s = last ? long(seconds + 0.5) : long((total_ - done) / fps + 0.5);
    std::snprintf(left, sizeof left, "%ld:%02ld", s / 60, s % 60);
  }
  std::fprintf(stderr, "\r[%s] %ld/%ld frames  %.1f fps  %s %s   ", bar.c_str(), done, total_, fps,
               left, last ? "taken" : "left");
  std::fflush(stderr);
  drawn_ = true;
}

}  // namespace cli

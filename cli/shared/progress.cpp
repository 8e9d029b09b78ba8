/*
 * Redraws one terminal line in place as frames finish. The mutex guards the count and the drawing
 * state, and finish() turns drawing off, so later calls to advance() only count.
 */
#include "cli/shared/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/shared/numbers.h"

namespace cli {

// A terminal may report zero columns, which counts as unknown; COLUMNS is tried next, then the
// fallback.
int terminalWidth(int fallback) {
  winsize ws{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  if (const char* c = std::getenv("COLUMNS")) {
    int v = 0;
    if (readNumber(c, v) && v > 0) return v;
  }
  return fallback;
}

Progress::Progress(long total, bool wanted, Clock::time_point start)
    : total_(total), on_(wanted && total > 1 && ::isatty(STDERR_FILENO)), start_(start) {
  if (on_) draw(0, false);
}

Progress::~Progress() {
  if (drawn_) std::fputc('\n', stderr);
}

void Progress::advance() {
  std::lock_guard lock(mu_);
  ++done_;
  if (!on_) return;
  const auto now = Clock::now();
  // At most about ten drawings a second. A skipped one loses nothing, as the next shows the full
  // count, and finish() draws regardless of the interval.
  if (now - lastDraw_ < std::chrono::milliseconds(100)) return;
  draw(std::chrono::duration<double>(now - start_).count(), false);
}

void Progress::finish(double seconds) {
  std::lock_guard lock(mu_);
  if (!on_) return;
  draw(seconds, true);
  std::fputc('\n', stderr);
  // Keeps the destructor from ending the line a second time.
  drawn_ = false;
  on_ = false;
}

// Called with mu_ held, except from the constructor. After 30 of 120 frames in 15 s, fps is 2 and
// the 90 frames left give 0:45.
void Progress::draw(double seconds, bool last) {
  lastDraw_ = Clock::now();
  const double fps = seconds > 0 && done_ > 0 ? double(done_) / seconds : 0;
  char left[32] = "--:--";
  if (fps > 0 || last) {
    const long s = last ? long(seconds + 0.5) : long(double(total_ - done_) / fps + 0.5);
    std::snprintf(left, sizeof left, "%ld:%02ld", s / 60, s % 60);
  }
  char text[128];
  std::snprintf(text, sizeof text, "] %ld/%ld frames  %.1f fps  %s %s", done_, total_, fps, left,
                last ? "taken" : "left");
  // One column short of the width: a line that fills it wraps on some terminals.
  const int room = terminalWidth(80) - 1 - int(std::string(text).size()) - 1;
  // The text is laid out first and the bar gets the rest: 40 characters of text on 80 columns
  // leave 38. On a narrow terminal the clamp gives 0, not a negative length.
  const int width = std::clamp(room, 0, 60);
  const int filled = total_ > 0 ? int(long(width) * done_ / total_) : 0;
  std::string bar = "\r[";
  bar.append(std::size_t(filled), '#');
  bar.append(std::size_t(width - filled), '.');
  bar += text;
  bar += "\x1b[K";  // clears what a longer line drew before
  std::fputs(bar.c_str(), stderr);
  std::fflush(stderr);
  drawn_ = true;
}

}  // namespace cli

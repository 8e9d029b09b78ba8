/*
 * Log events become one complete string each, which write() sends to standard error through
 * line(). While a StrayOutput captures, write() first drains its pipe under the same stream lock,
 * so library lines come out ahead of the log line that follows them. The statistics in text form
 * bypass write() and go straight to standard output. A StrayOutput has to be built before the Log
 * that uses it, because the Log's constructor tests capturing() once and keeps the answer as a
 * pointer or null.
 */
#include "cli/shared/log.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cli/shared/errors.h"
#include "cli/shared/text.h"

namespace cli {
namespace {

void line(std::FILE* to, const std::string& text) {
  const std::string all = text + "\n";
  // Cleared first, so that an EPIPE left by some earlier call is not taken for a failure of this
  // write.
  errno = 0;
  const bool written = std::fwrite(all.data(), 1, all.size(), to) == all.size();
  // The flush stands first in the condition so that it runs even after a short write. The stream
  // may buffer, so a reader that is gone can show up only here.
  if ((std::fflush(to) != 0 || !written) && errno == EPIPE) stopOnBrokenPipe();
}

std::string number(double v, const char* format) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

}  // namespace

// Sent to the process, not with raise(): a signal raised for the calling thread would stay pending
// there, blocked, and the signal thread's sigwait would not receive it.
void stopOnBrokenPipe() { ::kill(::getpid(), SIGPIPE); }

LogFormat parseLogFormat(const std::string& t) {
  const std::string v = lowerCase(t);
  if (v == "text") return LogFormat::Text;
  if (v == "json") return LogFormat::Json;
  fail(Exit::Usage, "--log-format '" + t + "': use text or json");
}

// Walks the text one UTF-8 character at a time. Quotes, backslashes and control characters are
// escaped, and longer sequences are copied whole.
std::string jsonString(const std::string& text) {
  std::string s = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const auto u = static_cast<unsigned char>(c);
    const std::size_t n = utf8Length(text, i);
    char buf[8];
    if (n == 0) {
      // JSON is UTF-8: a byte outside it as messages show it, \xNN.
      std::snprintf(buf, sizeof buf, "\\\\x%02x", unsigned(u));
      // The format gives two backslashes, so the byte ff is written as \\xff and a JSON reader
      // gets back the four characters \xff.
      s += buf;
    } else if (c == '"' || c == '\\') {
      s += '\\';
      s += c;
    } else if (u < 0x20) {
      std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(u));
      s += buf;
    } else {
      s.append(text, i, n);
    }
    i += n == 0 ? 1 : n;
  }
  return s + "\"";
}

// Any step that fails leaves read_ at -1 and stream_ at stderr, so capturing() is false and logs
// write as if no capture had been asked for.
StrayOutput::StrayOutput(bool capture) {
  if (!capture) return;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  // The copy takes descriptor 3 or higher, so it cannot land on a standard descriptor that happens
  // to be closed.
  saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  std::FILE* stream = saved_ >= 0 ? ::fdopen(saved_, "w") : nullptr;
  if (stream == nullptr) {
    if (saved_ >= 0) ::close(saved_);
    ::close(ends[0]);
    ::close(ends[1]);
    saved_ = -1;
    return;
  }
  // Text still buffered in stderr belongs to the original destination, so it goes out before
  // descriptor 2 becomes the pipe.
  std::fflush(stderr);
  ::fcntl(ends[0], F_SETPIPE_SZ, 1 << 20);  // a smaller pipe, where refused, loses lines sooner
  ::dup2(ends[1], STDERR_FILENO);           // without close-on-exec, as descriptor 2 was
  ::close(ends[1]);
  // Set only once everything is in place, as this is what turns capturing() on.
  read_ = ends[0];
  stream_ = stream;
}

StrayOutput::~StrayOutput() {
  if (!capturing()) return;
  // Pushes text buffered in stderr into the pipe, where the drain below can still find it.
  std::fflush(stderr);
  const Log log(LogFormat::Json, false, this);
  for (const std::string& text : drain()) log.library(text);
  ::dup2(saved_, STDERR_FILENO);
  // This also closes saved_, which the stream owns, so descriptor 2 has to be restored from it
  // first.
  std::fclose(stream_);
  ::close(read_);
}

std::vector<std::string> StrayOutput::drain() const {
  std::vector<std::string> lines;
  if (!capturing()) return lines;
  std::string held;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(read_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // An empty pipe gives -1 with EAGAIN, because the read end is non-blocking, and that is the
    // normal way out of the loop.
    if (n <= 0) break;
    held.append(buffer, std::size_t(n));
  }
  // A last line without its newline is taken whole: the library is done
  // with it by the time our own next line is written.
  std::size_t from = 0;
  // Empty lines are dropped: "a\n\nb" gives "a" and "b".
  while (from < held.size()) {
    std::size_t end = held.find('\n', from);
    if (end == std::string::npos) end = held.size();
    if (end > from) lines.push_back(held.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

Log::Log(LogFormat format, bool quiet, const StrayOutput* stray)
    : format_(format),
      quiet_(quiet),
      frames_(!quiet && (format == LogFormat::Json || ::isatty(STDERR_FILENO) == 0)),
      stray_(stray && stray->capturing() ? stray : nullptr) {}

// The stream lock is recursive, so the locking inside fwrite and fflush does not deadlock with the
// one taken here.
void Log::write(const std::string& text) const {
  std::FILE* to = stream();
  // One lock for the drain and the line: the library's lines stay before
  // ours, and the interrupt's lock (never released) stops both.
  ::flockfile(to);
  if (stray_) {
    for (const std::string& held : stray_->drain()) line(to, libraryLine(held));
  }
  line(to, text);
  ::funlockfile(to);
}

std::string Log::libraryLine(const std::string& text) const {
  return format_ == LogFormat::Json
             ? "{\"event\":\"library\",\"message\":" + jsonString(printable(text)) + "}"
             : text;
}

void Log::library(const std::string& text) const { write(libraryLine(text)); }

void Log::note(const std::string& text) const {
  if (quiet_) return;
  if (format_ == LogFormat::Json) {
    write("{\"event\":\"note\",\"message\":" + jsonString(text) + "}");
  } else {
    write("ferrowisp: note: " + text);
  }
}

void Log::frame(long frame, const std::string& output, double seconds) const {
  if (!frames_) return;
  if (format_ == LogFormat::Json) {
    write("{\"event\":\"frame\",\"frame\":" + std::to_string(frame) +
          ",\"output\":" + jsonString(output) + ",\"seconds\":" + number(seconds, "%.3f") + "}");
  } else {
    write("ferrowisp: frame " + std::to_string(frame) + " " + output + " " +
          number(seconds, "%.2f") + " s");
  }
}

void Log::image(const std::string& input, const std::string& output, double seconds) const {
  if (!frames_) return;
  if (format_ == LogFormat::Json) {
    write("{\"event\":\"frame\",\"input\":" + jsonString(input) +
          ",\"output\":" + jsonString(output) + ",\"seconds\":" + number(seconds, "%.3f") + "}");
  } else {
    write("ferrowisp: image " + input + " " + output + " " + number(seconds, "%.2f") + " s");
  }
}

// JSON gets its line whether or not it was asked for, and even when quiet. The shares are of busy
// time summed over threads, not of wall time: reading 1 s, rendering 3 s and writing 1 s make
// rendering 60 %.
void Log::done(const RunStats& s, bool asked) const {
  const double all = s.reading + s.rendering + s.writing + s.fitting;
  // Keeps the percentages from dividing by zero when no stage recorded any time.
  const double busy = all > 0 ? all : 1;
  if (format_ == LogFormat::Json) {
    write("{\"event\":\"done\",\"frames\":" + std::to_string(s.frames) +
          ",\"width\":" + std::to_string(s.width) + ",\"height\":" + std::to_string(s.height) +
          ",\"seconds\":" + number(s.seconds, "%.3f") + ",\"fps\":" + number(s.fps(), "%.3f") +
          ",\"reading_seconds\":" + number(s.reading, "%.3f") + ",\"rendering_seconds\":" +
          number(s.rendering, "%.3f") + ",\"writing_seconds\":" + number(s.writing, "%.3f") +
          (s.fitting > 0 ? ",\"fitting_seconds\":" + number(s.fitting, "%.3f") : "") + "}");
    return;
  }
  if (!asked) return;
  const auto share = [&](double v) {
    return number(v, "%.2f") + " s (" + number(100 * v / busy, "%.0f") + " %)";
  };
  line(stdout, std::to_string(s.frames) + " frames " + std::to_string(s.width) + "x" +
                   std::to_string(s.height) + " in " + number(s.seconds, "%.2f") + " s: " +
                   number(s.fps(), "%.2f") + " fps; busy time: reading " + share(s.reading) +
                   ", rendering " + share(s.rendering) + ", writing " + share(s.writing) +
                   (s.fitting > 0 ? ", fitting the wire " + share(s.fitting) : ""));
}

void Log::error(int exit, const std::string& message) const {
  if (format_ == LogFormat::Json) {
    write("{\"event\":\"error\",\"exit\":" + std::to_string(exit) +
          ",\"message\":" + jsonString(message) + "}");
  } else {
    write("ferrowisp: error: " + message);
  }
}

// Takes the stream lock once more than it releases: write() locks and unlocks its own level, and
// the outer one stays held by this thread.
void Log::interrupted(int sig) const {
  const std::string message = "interrupted; no partial file left behind";
  std::string text;
  if (format_ == LogFormat::Json) {
    text = "{\"event\":\"interrupted\",\"signal\":" + std::to_string(sig) +
           ",\"message\":" + jsonString(message) + "}";
  } else {
    text = "ferrowisp: " + message;
    if (!quiet_ && !frames_) text.insert(0, 1, '\n');  // a progress bar may be on the line
  }
  // Never unlocked: the process ends next, and a line any other thread
  // writes meanwhile (a frame finished just now, the bar) waits for the end.
  ::flockfile(stream());
  write(text);
}

}  // namespace cli

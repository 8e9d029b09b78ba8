#include "cli/shared/log.h"

#include <stdio.h>
#include <unistd.h>

#include <cstdio>

#include "cli/shared/errors.h"
#include "cli/shared/text.h"

namespace cli {
namespace {

void line(std::FILE* to, const std::string& text) {
  const std::string all = text + "\n";
  std::fwrite(all.data(), 1, all.size(), to);
  std::fflush(to);
}

std::string number(double v, const char* format) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

}  // namespace

LogFormat parseLogFormat(const std::string& t) {
  const std::string v = lowerCase(t);
  if (v == "text") return LogFormat::Text;
  if (v == "json") return LogFormat::Json;
  fail(Exit::Usage, "--log-format '" + t + "': use text or json");
}

std::string jsonString(const std::string& text) {
  std::string s = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      s += '\\';
      s += c;
    } else if (u < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(u));
      s += buf;
    } else {
      s += c;
    }
  }
  return s + "\"";
}

Log::Log(LogFormat format, bool quiet)
    : format_(format),
      quiet_(quiet),
      frames_(!quiet && (format == LogFormat::Json || ::isatty(STDERR_FILENO) == 0)) {}

void Log::note(const std::string& text) const {
  if (quiet_) return;
  if (format_ == LogFormat::Json) {
    line(stderr, "{\"event\":\"note\",\"message\":" + jsonString(text) + "}");
  } else {
    line(stderr, "ferrowisp: note: " + text);
  }
}

void Log::frame(long frame, const std::string& output, double seconds) const {
  if (!frames_) return;
  if (format_ == LogFormat::Json) {
    line(stderr, "{\"event\":\"frame\",\"frame\":" + std::to_string(frame) + ",\"output\":" +
                     jsonString(output) + ",\"seconds\":" + number(seconds, "%.3f") + "}");
  } else {
    line(stderr, "ferrowisp: frame " + std::to_string(frame) + " " + output + " " +
                     number(seconds, "%.2f") + " s");
  }
}

void Log::image(const std::string& input, const std::string& output, double seconds) const {
  if (!frames_) return;
  if (format_ == LogFormat::Json) {
    line(stderr, "{\"event\":\"frame\",\"input\":" + jsonString(input) + ",\"output\":" +
                     jsonString(output) + ",\"seconds\":" + number(seconds, "%.3f") + "}");
  } else {
    line(stderr, "ferrowisp: image " + input + " " + output + " " + number(seconds, "%.2f") + " s");
  }
}

void Log::done(const RunStats& s, bool asked) const {
  const double all = s.reading + s.rendering + s.writing + s.fitting;
  const double busy = all > 0 ? all : 1;
  if (format_ == LogFormat::Json) {
    line(stderr,
         "{\"event\":\"done\",\"frames\":" + std::to_string(s.frames) +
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
    line(stderr, "{\"event\":\"error\",\"exit\":" + std::to_string(exit) +
                     ",\"message\":" + jsonString(message) + "}");
  } else {
    line(stderr, "ferrowisp: error: " + message);
  }
}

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
  ::flockfile(stderr);
  line(stderr, text);
}

}  // namespace cli

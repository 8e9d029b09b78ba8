// The ANSI routines the effect calls: sprintf, cut at return_msg's end and
// refusing to read past it, and sqrt.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include "standin/host_impl.h"

namespace standin {
namespace {

// True when a %s argument starts inside `field` and finds no terminator there:
// formatting it would read past the field. Walks the conversions only to keep
// the arguments in step.
bool readsPastField(const char* field, std::size_t size, const char* format, va_list args) {
  va_list a;
  va_copy(a, args);
  bool past = false;
  for (const char* f = format; *f != '\0' && !past; ++f) {
    if (*f != '%') continue;
    if (*++f == '%') continue;
    while (*f != '\0' && std::strchr("-+ #0", *f) != nullptr) ++f;
    const auto skipCount = [&] {
      if (*f == '*') {
        (void)va_arg(a, int);
        ++f;
      }
      while (*f >= '0' && *f <= '9') ++f;
    };
    skipCount();
    if (*f == '.') {
      ++f;
      skipCount();
    }
    int longs = 0;  // l, ll, j, z, t: a 64-bit argument here
    bool longDouble = false;
    for (; *f != '\0' && std::strchr("hljztL", *f) != nullptr; ++f) {
      if (*f == 'L') longDouble = true;
      if (*f != 'h' && *f != 'L') ++longs;
    }
    if (*f == '\0') break;
    switch (*f) {
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X':
      case 'c':
        if (longs > 0) {
          (void)va_arg(a, long long);
        } else {
          (void)va_arg(a, int);
        }
        break;
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        if (longDouble) {
          (void)va_arg(a, long double);
        } else {
          (void)va_arg(a, double);
        }
        break;
      case 's': {
        const char* p = va_arg(a, const char*);
        if (p != nullptr && p >= field && p < field + size) {
          past = std::memchr(p, '\0', static_cast<std::size_t>(field + size - p)) == nullptr;
        }
        break;
      }
      default:  // p, n
        (void)va_arg(a, void*);
        break;
    }
  }
  va_end(a);
  return past;
}

// The host's own formatting routine: unbounded like sprintf, except that text
// aimed at the current command's return_msg is cut at its 256 bytes (the call
// is then logged with PF_Err_BAD_CALLBACK_PARAM). It refuses, writing nothing,
// to read an argument past the end of return_msg.
}  // namespace

int PF_CALL ansiSprintf(A_char* buffer, const A_char* format, ...) {
  Command::Impl* c = currentCommand();
  int n = -1;
  va_list args;
  va_start(args, format);
  serveAnywhere(
      Op::Sprintf, c, [](Call&) {},
      [&](Call& call, const Hit&) -> PF_Err {
        if (buffer == nullptr || format == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
        if (c != nullptr &&
            readsPastField(c->out.return_msg, sizeof(c->out.return_msg), format, args)) {
          return PF_Err_BAD_CALLBACK_PARAM;
        }
        va_list count;
        va_copy(count, args);
        n = std::vsnprintf(nullptr, 0, format, count);
        va_end(count);
        std::size_t room = n >= 0 ? static_cast<std::size_t>(n) + 1 : 1;
        PF_Err err = PF_Err_NONE;
        if (c != nullptr) {
          A_char* msg = c->out.return_msg;
          if (buffer >= msg && buffer < msg + sizeof(c->out.return_msg)) {
            const auto left = static_cast<std::size_t>(msg + sizeof(c->out.return_msg) - buffer);
            if (room > left) {
              room = left;
              err = PF_Err_BAD_CALLBACK_PARAM;
            }
          }
        }
        va_list write;
        va_copy(write, args);
        std::vsnprintf(buffer, room, format, write);
        va_end(write);
        call.text = buffer;
        call.number = n;
        return err;
      });
  va_end(args);
  return n;
}

A_FpLong PF_CALL ansiSqrt(A_FpLong v) {
  A_FpLong root = std::numeric_limits<double>::quiet_NaN();  // what a faulted call gives
  serveAnywhere(
      Op::Sqrt, currentCommand(), [&](Call& call) { call.number = v; },
      [&](Call&, const Hit&) {
        root = std::sqrt(v);
        return PF_Err_NONE;
      });
  return root;
}

}  // namespace standin

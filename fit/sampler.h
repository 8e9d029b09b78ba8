// Reading the lent pixels, for the wire analysis alone: a channel at any
// point, bilinear, and the model of a wire's profile across as it reads back.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "fit/wire_fit.h"

namespace fit::detail {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The channel with bilinear interpolation; NaN beyond half a pixel outside the picture.
class Sampler {
  // `f` called with a value of the picture's sample type: the one place
  // the depth is told apart, each operation a template on it. First in the
  // class: the operations below deduce their type from it.
  template <typename F>
  decltype(auto) bySample(const F& f) const {
    switch (p_.sample) {
      case Sample::U8:
        return f(std::uint8_t{});
      case Sample::U16:
        return f(std::uint16_t{});
      case Sample::F32:
        break;
    }
    return f(float{});
  }

 public:
  Sampler(const Picture& p, const Channel& c)
      : p_(p), unit_(1.0 / p.white), w_{c.red * unit_, c.green * unit_, c.blue * unit_} {
    if (p.sample != Sample::U8) return;
    for (std::size_t k = 0; k < 3; ++k) {
      for (std::size_t v = 0; v < 256; ++v) byLevel_[k * 256 + v] = w_[k] * double(v);
    }
  }

  double at(double x, double y) const {
    Taps t;
    if (!taps(x, y, t)) return kNaN;
    return mix(t);
  }
  // As at, for a point known to lie in [0, width - 1) x [0, height - 1),
  // where the edge rules change nothing: the same value, fewer tests.
  double inside(double x, double y) const {
    const Taps t = insideTaps(x, y);
    return mix(t);
  }
  // Whether every point between a and b (the segment's ends) may be read by inside().
  bool inside(Point a, Point b) const {
    // Each end tested alone: false for either not a number.
    const auto within = [](double u, double v, int n) {
      return u >= 0 && v >= 0 && u < n - 1 && v < n - 1;
    };
    return within(a.x, b.x, p_.width) && within(a.y, b.y, p_.height);
  }

  // Red, green and blue at (x, y), bilinear; false outside the picture.
  bool colourAt(double x, double y, double out[3]) const {
    Taps t;
    if (!taps(x, y, t)) return false;
    bySample([&](auto sample) { colourAt<decltype(sample)>(t, out); });
    return true;
  }

  // As colourAt, for a point inside() may read: the same colour, fewer tests.
  void colourInside(double x, double y, double out[3]) const {
    const Taps t = insideTaps(x, y);
    bySample([&](auto sample) { colourAt<decltype(sample)>(t, out); });
  }

  // The channel at base + (dx[j], dy[j]) for each j < n, into out[j]: a
  // row of points across a line, every one known to lie where inside()
  // may read it. Each the value inside() gives; neighbours between the
  // same four pixels read them once.
  void insideRow(double bx, double by, const double* dx, const double* dy, int n,
                 double* out) const {
    bySample([&](auto sample) { insideRow<decltype(sample)>(bx, by, dx, dy, n, out); });
  }

  bool inside(Point q) const {
    return q.x >= -0.5 && q.y >= -0.5 && q.x <= p_.width - 0.5 && q.y <= p_.height - 0.5;
  }

  // The largest t <= 0 (or smallest >= 0, by `forward`) at which o + t u is
  // still inside; o itself must be inside.
  double exit(Point o, Point u, bool forward) const {
    double t = std::numeric_limits<double>::infinity();
    const auto limit = [&](double o1, double u1, double hi) {
      const double d = forward ? u1 : -u1;
      if (d > 1e-12) t = std::min(t, (hi - o1) / d);
      if (d < -1e-12) t = std::min(t, (-0.5 - o1) / d);
    };
    limit(o.x, u.x, p_.width - 0.5);
    limit(o.y, u.y, p_.height - 0.5);
    return forward ? t : -t;
  }

 private:
  // The four pixels around (x, y) and the weights between them; the edge
  // pixels stand for the half pixel beyond them.
  struct Taps {
    int x0, y0, x1, y1;
    double fx, fy;
  };
  // The taps of a point inside() may read.
  static Taps insideTaps(double x, double y) {
    Taps t;
    t.x0 = int(x);
    t.y0 = int(y);
    t.x1 = t.x0 + 1;
    t.y1 = t.y0 + 1;
    t.fx = x - t.x0;
    t.fy = y - t.y0;
    return t;
  }
  bool taps(double x, double y, Taps& t) const {
    if (!(x >= -0.5 && y >= -0.5 && x <= p_.width - 0.5 && y <= p_.height - 0.5)) return false;
    x = std::clamp(x, 0.0, double(p_.width - 1));
    y = std::clamp(y, 0.0, double(p_.height - 1));
    t.x0 = std::min(int(x), p_.width - 1);
    t.y0 = std::min(int(y), p_.height - 1);
    t.x1 = std::min(t.x0 + 1, p_.width - 1);
    t.y1 = std::min(t.y0 + 1, p_.height - 1);
    t.fx = x - t.x0;
    t.fy = y - t.y0;
    return true;
  }

  // One channel of the pixel at q, in its own units; a float that is no
  // finite number is no reading (NaN, as outside the picture): an infinity
  // would swamp every sum it enters.
  template <typename T>
  static double raw(const unsigned char* q, int channel) {
    T v;
    std::memcpy(&v, q + sizeof(T) * std::size_t(channel), sizeof(T));
    if constexpr (std::is_floating_point_v<T>) {
      if (!std::isfinite(v)) return kNaN;
    }
    return double(v);
  }
  // The channel at a pixel: one read of each of red, green and blue, the
  // weights already in units of white.
  template <typename T>
  double value(const unsigned char* q) const {
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      return byLevel_[q[p_.red]] + byLevel_[256 + q[p_.green]] + byLevel_[512 + q[p_.blue]];
    }
    return w_[0] * raw<T>(q, p_.red) + w_[1] * raw<T>(q, p_.green) + w_[2] * raw<T>(q, p_.blue);
  }
  const unsigned char* pixel(int x, int y) const {
    return static_cast<const unsigned char*>(p_.pixels) + std::size_t(y) * p_.rowBytes +
           std::size_t(x) * std::size_t(p_.pixelBytes);
  }
  // The four taps read and weighed, the depth told apart once for all
  // four: this is the analysis's hottest loop.
  template <typename T>
  double mix(const Taps& t) const {
    const auto* row0 =
        static_cast<const unsigned char*>(p_.pixels) + std::size_t(t.y0) * p_.rowBytes;
    const auto* row1 =
        static_cast<const unsigned char*>(p_.pixels) + std::size_t(t.y1) * p_.rowBytes;
    const std::size_t c0 = std::size_t(t.x0) * std::size_t(p_.pixelBytes);
    const std::size_t c1 = std::size_t(t.x1) * std::size_t(p_.pixelBytes);
    const double top = value<T>(row0 + c0) * (1 - t.fx) + value<T>(row0 + c1) * t.fx;
    const double bottom = value<T>(row1 + c0) * (1 - t.fx) + value<T>(row1 + c1) * t.fx;
    return top * (1 - t.fy) + bottom * t.fy;
  }
  double mix(const Taps& t) const {
    return bySample([&](auto sample) { return mix<decltype(sample)>(t); });
  }
  template <typename T>
  void colour(int x, int y, double out[3]) const {
    const unsigned char* q = pixel(x, y);
    out[0] = raw<T>(q, p_.red) * unit_;
    out[1] = raw<T>(q, p_.green) * unit_;
    out[2] = raw<T>(q, p_.blue) * unit_;
  }
  template <typename T>
  void colourAt(const Taps& t, double out[3]) const {
    double c00[3], c10[3], c01[3], c11[3];
    colour<T>(t.x0, t.y0, c00);
    colour<T>(t.x1, t.y0, c10);
    colour<T>(t.x0, t.y1, c01);
    colour<T>(t.x1, t.y1, c11);
    for (int k = 0; k < 3; ++k) {
      const double top = c00[k] * (1 - t.fx) + c10[k] * t.fx;
      const double bottom = c01[k] * (1 - t.fx) + c11[k] * t.fx;
      out[k] = top * (1 - t.fy) + bottom * t.fy;
    }
  }
  template <typename T>
  void insideRow(double bx, double by, const double* dx, const double* dy, int n,
                 double* out) const {
    int x0 = -1, y0 = -1;
    double v00 = 0, v10 = 0, v01 = 0, v11 = 0;
    for (int j = 0; j < n; ++j) {
      const double x = bx + dx[j], y = by + dy[j];
      const int cx = int(x), cy = int(y);
      if (cx != x0 || cy != y0) {
        x0 = cx;
        y0 = cy;
        const unsigned char* q0 = pixel(x0, y0);
        const unsigned char* q1 = pixel(x0, y0 + 1);
        v00 = value<T>(q0);
        v10 = value<T>(q0 + p_.pixelBytes);
        v01 = value<T>(q1);
        v11 = value<T>(q1 + p_.pixelBytes);
      }
      const double fx = x - x0, fy = y - y0;
      const double top = v00 * (1 - fx) + v10 * fx;
      const double bottom = v01 * (1 - fx) + v11 * fx;
      out[j] = top * (1 - fy) + bottom * fy;
    }
  }
  const Picture& p_;
  double unit_;
  double w_[3];  // the channel's weights over white
  // 8 bits: each weight times each level, the very products value() would
  // form, looked up instead.
  std::array<double, 3 * 256> byLevel_{};
};

// The model of a wire's mean profile across: a box of the wire's width, drawn
// with pixel coverage and read back with bilinear interpolation (a quadratic
// B-spline), as its cumulative integral.
inline double splineIntegral(double x) {
  if (x <= -1.5) return 0;
  if (x >= 1.5) return 1;
  const auto outer = [](double v) {  // integral from -1.5 to v of 0.5 (1.5 + v)^2
    const double q = 1.5 + v;
    return q * q * q / 6;
  };
  if (x <= -0.5) return outer(x);
  if (x <= 0.5) return outer(-0.5) + 0.75 * (x + 0.5) - (x * x * x + 0.125) / 3;
  return 1 - outer(-x);
}

// A soft wire (out of focus, moving) as the box blurred further by a
// Gaussian of `softness` px; the spline's own spread is a variance of 0.25.
inline double modelProfile(double s, double width, double softness) {
  if (softness <= 0) return splineIntegral(s + width / 2) - splineIntegral(s - width / 2);
  const double k = 1 / (std::sqrt(2 * (softness * softness + 0.25)));
  return 0.5 * (std::erf((s + width / 2) * k) - std::erf((s - width / 2) * k));
}

}  // namespace fit::detail

// Tracking on a moving shot made from a photograph at its own size: a
// window panning across it with acceleration (whole-pixel steps, nothing
// resampled), and a wire whose ends move on their own, drawn anti-aliased
// into every frame. Rough clicks on the middle frame; the wire followed
// forwards and backwards as `ferrowisp track` follows it. Prints each
// frame's end errors, and whether the points written cover the wire end to
// end (the true ends inside the band, clear of its tapers). With --sag the
// wire is a cable sagging 8 % of its span, clicked at 5 points and followed
// as a curve; each frame also prints how far its joints lie off the cable
// (the centre line error).
//
//   ferrowisp_track_quality PHOTO [FRAMES] [--sag]
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/fit_quality/photo.h"
#include "cli/wires/chain_follower.h"
#include "cli/wires/wire_fitting.h"
#include "fit/follow.h"
#include "fit/wire_fit.h"
#include "tests/fit/draw_wire.h"

namespace {

using fit::Point;
using fit_test::Rgb;
using fit_test::Wire;

Rgb crop(const Rgb& p, int x0, int y0, int w, int h) {
  Rgb out(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float* s = p.at(x0 + x, y0 + y);
      float* d = out.at(x, y);
      for (int c = 0; c < 3; ++c) d[c] = std::round(s[c] * 255) / 255;
    }
  }
  return out;
}

// A true end `e` inside the band from p to q: along, clear of its tapers
// (1.414 px at each point); across, within Thickness less the wire's
// half-width.
bool inside(Point p, Point q, double thickness, Point e, double halfWidth) {
  const double dx = q.x - p.x, dy = q.y - p.y;
  const double len = std::hypot(dx, dy);
  const double ux = dx / len, uy = dy / len;
  const double along = (e.x - p.x) * ux + (e.y - p.y) * uy;
  const double across = std::abs((e.y - p.y) * ux - (e.x - p.x) * uy);
  return along >= 1.414 + 0.5 && along <= len - 1.414 - 0.5 && across <= thickness - halfWidth;
}

// The point `d` pixels from p toward q.
Point toward(Point p, Point q, double d) {
  const double len = std::hypot(q.x - p.x, q.y - p.y);
  return {p.x + (q.x - p.x) / len * d, p.y + (q.y - p.y) / len * d};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double worst(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

// What a frame's tracking gave: its written points' errors from the truth.
struct Frame {
  double endA = 0, endB = 0;
  double line = 0;  // the curve's joints' worst distance off the cable
  bool covered = false, found = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PHOTO [FRAMES] [--sag]\n", argv[0]);
    return 2;
  }
  const Rgb photo = fit_bench::readPhoto(argv[1]);
  int frames = 48;
  bool sag = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--sag") == 0)
      sag = true;
    else
      frames = std::atoi(argv[i]);
  }
  const int W = std::min(1280, photo.width - 200), H = std::min(720, photo.height - 120);
  // The pan: from standstill, speeding up to about 8 px a frame across and
  // 7 down (on 48 frames).
  const auto pan = [&](int f) {
    const double t = double(f) / (frames - 1);
    return std::pair<int, int>{int(std::lround(190 * t * t)), int(std::lround(110 * t * t * t))};
  };
  const auto speed = [&](int f) {
    const int g = f > 0 ? f - 1 : f + 1;
    return std::hypot(pan(f).first - pan(g).first, pan(f).second - pan(g).second);
  };
  std::vector<Rgb> shot;
  std::vector<Wire> truth;
  std::vector<std::vector<Point>> cable;  // --sag: each frame's centre line, a point a pixel
  for (int f = 0; f < frames; ++f) {
    const auto [ox, oy] = pan(f);
    Rgb frame = crop(photo, ox, oy, W, H);
    // In the scene's coordinates the ends drift on their own; in the frame's
    // they also move with the pan.
    const Wire scene = sag ? Wire{{0.12 * W + 0.9 * f, 0.30 * H + 3 * std::sin(f * 0.3)},
                                  {0.88 * W - 0.5 * f, 0.22 * H + 0.7 * f},
                                  2.5,
                                  0.08f}
                           : Wire{{0.18 * W + 0.9 * f, 0.72 * H - 0.4 * f + 3 * std::sin(f * 0.3)},
                                  {0.82 * W - 0.5 * f, 0.25 * H + 0.7 * f},
                                  3.0,
                                  0.08f};
    Wire w = scene;
    w.a = {scene.a.x + 100 - ox, scene.a.y + 60 - oy};
    w.b = {scene.b.x + 100 - ox, scene.b.y + 60 - oy};
    if (sag) {
      cable.push_back(fit_test::sagging(w.a, w.b, 0.08 * std::hypot(w.b.x - w.a.x, w.b.y - w.a.y)));
      fit_test::drawPath(frame, cable.back(), w.width, {w.level, w.level, w.level});
    } else {
      fit_test::draw(frame, w);
    }
    for (float& v : frame.px) v = std::round(std::clamp(v, 0.0f, 1.0f) * 255) / 255;
    shot.push_back(std::move(frame));
    truth.push_back(w);
  }
  const int start = frames / 2;
  const std::size_t s0 = std::size_t(start);
  std::vector<Frame> out(static_cast<std::size_t>(frames));
  const auto t0 = std::chrono::steady_clock::now();
  if (sag) {
    // Five clicks along the cable, the outer ones 1 % inside its ends, 1.5
    // px off it to alternate sides.
    const std::vector<Point>& c = cable[s0];
    std::vector<cli::LayerPoint> clicks;
    for (const double share : {0.01, 0.25, 0.5, 0.75, 0.99}) {
      const std::size_t i = std::size_t(std::lround(share * double(c.size() - 2)));
      const Point p = c[i], q = c[i + 1];
      const double len = std::hypot(q.x - p.x, q.y - p.y);
      const double off = clicks.size() % 2 ? 1.5 : -1.5;
      clicks.push_back({p.x - (q.y - p.y) / len * off, p.y + (q.x - p.x) / len * off});
    }
    const std::vector<cli::SegmentFit> fitted = cli::fitWireChain(shot[s0].picture(), clicks);
    if (!fitted.front().onCurve) {
      std::fprintf(stderr, "the cable is not found as a curve on the start frame\n");
      return 1;
    }
    const double thickness = fitted.front().controls.thickness;
    std::vector<std::vector<Point>> points(static_cast<std::size_t>(frames));
    points[s0] = cli::ChainFollower(fitted).points();
    out[s0].found = true;
    for (const int dir : {+1, -1}) {
      cli::ChainFollower follow(fitted);
      for (int f = start + dir; f >= 0 && f < frames; f += dir) {
        out[std::size_t(f)].found = follow.next(shot[std::size_t(f)].picture());
        points[std::size_t(f)] = follow.points();
      }
    }
    for (int f = 0; f < frames; ++f) {
      const std::vector<Point>& p = points[std::size_t(f)];
      const Wire& w = truth[std::size_t(f)];
      Frame& r = out[std::size_t(f)];
      // The written ends stand endMargin past the fitted ones, on the outer
      // segments' lines; the cable is drawn round at its ends, so it ends
      // half its width past its path's.
      const double margin = fit::ControlChoice{}.endMargin;
      const std::vector<Point>& t = cable[std::size_t(f)];
      const Point ea = toward(p.front(), p[1], margin);
      const Point eb = toward(p.back(), p[p.size() - 2], margin);
      const Point wa = toward(t.front(), t[1], -w.width / 2);
      const Point wb = toward(t.back(), t[t.size() - 2], -w.width / 2);
      r.endA = std::hypot(ea.x - wa.x, ea.y - wa.y);
      r.endB = std::hypot(eb.x - wb.x, eb.y - wb.y);
      for (std::size_t k = 1; k + 1 < p.size(); ++k)
        r.line = std::max(r.line, fit_test::offPath(cable[std::size_t(f)], p[k]));
      r.covered = inside(p.front(), p[1], thickness, wa, w.width / 2) &&
                  inside(p[p.size() - 2], p.back(), thickness, wb, w.width / 2);
    }
  } else {
    Point ra, rb;
    fit_test::roughClicks(truth[s0], 7.0, 1.5, ra, rb);
    std::vector<fit::WireFit> fits(static_cast<std::size_t>(frames));
    fits[s0] = fit::fitWire(shot[s0].picture(), ra, rb);
    out[s0].found = fits[s0].found;
    for (const int dir : {+1, -1}) {
      fit::Follower follow(fits[s0]);
      for (int f = start + dir; f >= 0 && f < frames; f += dir) {
        bool ok = false;
        fits[std::size_t(f)] = follow.next(shot[std::size_t(f)].picture(), ok);
        out[std::size_t(f)].found = ok;
      }
    }
    for (int f = 0; f < frames; ++f) {
      const fit::WireFit& g = fits[std::size_t(f)];
      const Wire& w = truth[std::size_t(f)];
      Frame& r = out[std::size_t(f)];
      r.endA = std::hypot(g.a.x - w.a.x, g.a.y - w.a.y);
      r.endB = std::hypot(g.b.x - w.b.x, g.b.y - w.b.y);
      const fit::BandControls c = fit::controlsFor(g);
      r.covered = inside(c.pointA, c.pointB, c.thickness, w.a, w.width / 2) &&
                  inside(c.pointA, c.pointB, c.thickness, w.b, w.width / 2);
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::vector<double> errors, lines;
  int covered = 0, lost = 0;
  // The pan, px a frame, onto the frame nearest the start either way that
  // was left uncovered, or lost: the slower of the two ways.
  const auto firstAt = [&](bool Frame::*ok) {
    double at = -1;
    for (const int dir : {+1, -1}) {
      int f = start;
      while (f >= 0 && f < frames && out[std::size_t(f)].*ok) f += dir;
      if (f < 0 || f >= frames) continue;
      const int g = f == start ? f : f - dir;
      const double step = std::hypot(pan(f).first - pan(g).first, pan(f).second - pan(g).second);
      at = at < 0 ? step : std::min(at, step);
    }
    return at;
  };
  const double offAt = firstAt(&Frame::covered), lostAt = firstAt(&Frame::found);
  std::printf("frame  pan       px/frame  end A err  end B err%s  covered\n",
              sag ? "  line err" : "");
  for (int f = 0; f < frames; ++f) {
    const Frame& r = out[std::size_t(f)];
    errors.push_back(r.endA);
    errors.push_back(r.endB);
    lines.push_back(r.line);
    covered += r.covered;
    lost += !r.found;
    std::printf("%5d  %3d,%3d  %8.2f  %9.3f  %9.3f", f, pan(f).first, pan(f).second, speed(f),
                r.endA, r.endB);
    if (sag) std::printf("  %8.3f", r.line);
    std::printf("  %s%s\n", r.covered ? "yes" : "NO", r.found ? "" : " (lost)");
  }
  std::printf("\n%d frames %dx%d, start frame %d: end error median %.3f px, worst %.3f px; ",
              frames, W, H, start, median(errors), worst(errors));
  if (sag)
    std::printf("joints off the cable median %.3f px, worst %.3f px; ", median(lines),
                worst(lines));
  std::printf("covered end to end on %d of %d frames", covered, frames);
  if (covered < frames) std::printf(" (not from a pan of %.1f px a frame on)", offAt);
  std::printf("; lost on %d", lost);
  if (lost > 0) std::printf(" (from a pan of %.1f px a frame on)", lostAt);
  std::printf("; %.1f ms a frame\n", 1000 * seconds / frames);
  const bool met = median(errors) <= 0.5 && worst(errors) <= 1.5 && covered == frames &&
                   (!sag || worst(lines) <= 0.2);
  std::printf("target: median <= 0.5 px, worst <= 1.5 px, %scovered on every frame: %s\n",
              sag ? "joints within 0.2 px, " : "", met ? "met" : "MISSED");
  return 0;
}

// Tracking on a moving shot made from a photograph at its own size: a
// window panning across it with acceleration (whole-pixel steps, nothing
// resampled), and a wire whose ends move on their own, drawn anti-aliased
// into every frame. Rough clicks on the middle frame; the wire followed
// forwards and backwards as `ferrowisp track` follows it. Prints each
// frame's end errors, and whether the points written cover the wire end to
// end (the true ends inside the band, clear of its tapers).
//
//   ferrowisp_track_quality PHOTO [FRAMES]
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/fit_quality/photo.h"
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

// The true ends inside the band: along, clear of its tapers (1.414 px at
// each point); across, within Thickness less the wire's half-width.
bool covers(const fit::BandControls& c, const Wire& w) {
  const double dx = c.pointB.x - c.pointA.x, dy = c.pointB.y - c.pointA.y;
  const double len = std::hypot(dx, dy);
  const double ux = dx / len, uy = dy / len;
  for (const Point& e : {w.a, w.b}) {
    const double along = (e.x - c.pointA.x) * ux + (e.y - c.pointA.y) * uy;
    const double across = std::abs((e.y - c.pointA.y) * ux - (e.x - c.pointA.x) * uy);
    if (along < 1.414 + 0.5 || along > len - 1.414 - 0.5) return false;
    if (across > c.thickness - w.width / 2) return false;
  }
  return true;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PHOTO [FRAMES]\n", argv[0]);
    return 2;
  }
  const Rgb photo = fit_bench::readPhoto(argv[1]);
  const int frames = argc > 2 ? std::atoi(argv[2]) : 48;
  const int W = std::min(1280, photo.width - 200), H = std::min(720, photo.height - 120);
  // The pan: from standstill, speeding up to about 4 px a frame across and 1 down.
  const auto pan = [&](int f) {
    const double t = double(f) / (frames - 1);
    return std::pair<int, int>{int(std::lround(190 * t * t)), int(std::lround(110 * t * t * t))};
  };
  std::vector<Rgb> shot;
  std::vector<Wire> truth;
  for (int f = 0; f < frames; ++f) {
    const auto [ox, oy] = pan(f);
    Rgb frame = crop(photo, ox, oy, W, H);
    // In the scene's coordinates the ends drift on their own; in the frame's
    // they also move with the pan.
    const Wire scene{{0.18 * W + 0.9 * f, 0.72 * H - 0.4 * f + 3 * std::sin(f * 0.3)},
                     {0.82 * W - 0.5 * f, 0.25 * H + 0.7 * f},
                     3.0,
                     0.08f};
    Wire w = scene;
    w.a = {scene.a.x + 100 - ox, scene.a.y + 60 - oy};
    w.b = {scene.b.x + 100 - ox, scene.b.y + 60 - oy};
    fit_test::draw(frame, w);
    for (float& v : frame.px) v = std::round(std::clamp(v, 0.0f, 1.0f) * 255) / 255;
    shot.push_back(std::move(frame));
    truth.push_back(w);
  }
  const int start = frames / 2;
  Point ra, rb;
  fit_test::roughClicks(truth[std::size_t(start)], 7.0, 1.5, ra, rb);
  std::vector<fit::WireFit> fits(static_cast<std::size_t>(frames));
  std::vector<bool> found(static_cast<std::size_t>(frames), false);
  const auto t0 = std::chrono::steady_clock::now();
  fits[std::size_t(start)] = fit::fitWire(shot[std::size_t(start)].picture(), ra, rb);
  found[std::size_t(start)] = fits[std::size_t(start)].found;
  for (const int dir : {+1, -1}) {
    fit::Follower follow(fits[std::size_t(start)]);
    for (int f = start + dir; f >= 0 && f < frames; f += dir) {
      bool ok = false;
      fits[std::size_t(f)] = follow.next(shot[std::size_t(f)].picture(), ok);
      found[std::size_t(f)] = ok;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::vector<double> errors;
  int covered = 0, lost = 0;
  std::printf("frame  pan       end A err  end B err  covered\n");
  for (int f = 0; f < frames; ++f) {
    const fit::WireFit& g = fits[std::size_t(f)];
    const Wire& w = truth[std::size_t(f)];
    const double ea = std::hypot(g.a.x - w.a.x, g.a.y - w.a.y);
    const double eb = std::hypot(g.b.x - w.b.x, g.b.y - w.b.y);
    const bool cov = covers(fit::controlsFor(g), w);
    errors.push_back(ea);
    errors.push_back(eb);
    covered += cov;
    lost += !found[std::size_t(f)];
    std::printf("%5d  %3d,%3d  %9.3f  %9.3f  %s%s\n", f, pan(f).first, pan(f).second, ea, eb,
                cov ? "yes" : "NO", found[std::size_t(f)] ? "" : " (lost)");
  }
  std::printf(
      "\n%d frames %dx%d, start frame %d: end error median %.3f px, worst %.3f px; "
      "covered end to end on %d of %d frames; lost on %d; %.1f ms a frame\n",
      frames, W, H, start, median(errors), *std::max_element(errors.begin(), errors.end()), covered,
      frames, lost, 1000 * seconds / frames);
  const bool met = median(errors) <= 0.5 &&
                   *std::max_element(errors.begin(), errors.end()) <= 1.5 && covered == frames;
  std::printf("target: median <= 0.5 px, worst <= 1.5 px, covered on every frame: %s\n",
              met ? "met" : "MISSED");
  return 0;
}

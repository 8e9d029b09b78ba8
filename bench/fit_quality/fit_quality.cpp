// Quality of the repair on real photographs at their own size, never
// scaled: wires drawn anti-aliased into each photograph (or into a crop of
// its finest texture), clicked roughly, fitted as `render --fit` fits them
// (cli::fitWireChain: the curve, the controls by the background) and
// rendered through the module, a stacked copy a segment. The cases:
//   photo    four straight wires, 2 to 6 px, dark (0.08) and light (0.92),
//            47 degrees apart (today's cases), clicked 5 to 10 px inside
//            each end and 1 to 2 px beside the centre line;
//   hue      a wire of the background's own luma along it, another hue;
//   colour   a saturated wire (red, orange, blue, green in turn);
//   texture  a dark and a coloured wire over the photograph's most finely
//            textured 640x480 crop (foliage, grass, gravel, sand);
//   sag      a cable sagging 10 % (or 5 %) of its span, clicked at 5 and at
//            3 points 1 to 2 px off it; its centre line against the true
//            curve, its joints against the band elsewhere (discs about the
//            joints against discs about the segments' middles, over other
//            background) and against the same discs rebuilt by each side's
//            copy alone (over the same background: what the joint costs).
// Two measurements, side by side, each against OpenCV's Navier-Stokes
// inpainting given its own mask:
//   compositor  the mask a compositor paints from the clicks: the wire
//               dilated by 1.5 px; band PSNR over that mask;
//   touch       every pixel the wire touches; band PSNR over the wire's
//               half-width plus 2 px.
// `--grid` also renders every straight case at each setting of the fit's
// grid of controls (fit::controlGrid) and reports the fit against the
// best of them, case by case (compositor band).
//
//   ferrowisp_fit_quality MODULE PHOTO... [--depth 8|16|32] [--grid] [--only KIND[,KIND...]]
//                         [--softness PX]
//
// `--softness` blurs every straight wire by a Gaussian of that spread, as a
// wire out of focus or moving is; its masks and bands then reach 2 spreads
// further, and what it touches is every pixel it changes by half a level.
// bench/fit_quality.sh fetches the photographs and runs it.
#include <OpenImageIO/imageio.h>

#include <opencv2/core.hpp>
#include <opencv2/photo.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/fit_quality/photo.h"
#include "cli/effect/effect.h"
#include "cli/effect/sequence_source.h"
#include "cli/wires/wire_copies.h"
#include "cli/wires/wire_fitting.h"
#include "fit/probe.h"
#include "params/param_ids.h"
#include "standin/host.h"
#include "standin/module.h"
#include "tests/fit/draw_wire.h"
#include "tests/fit/host_layers.h"

namespace {

using fit::Point;
using fit_test::Rgb;

// As an 8-bit file holds it.
void quantise(Rgb& p) {
  for (float& v : p.px) v = float(std::round(std::clamp(v, 0.0f, 1.0f) * 255) / 255);
}

Rgb crop(const Rgb& p, int x0, int y0, int w, int h) {
  Rgb out(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) out.at(x, y)[c] = p.at(x + x0, y + y0)[c];
    }
  }
  return out;
}

double luma(const float* c) { return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]; }

// Distance of every pixel from the path (a polyline), up to `reach`; beyond
// it, infinity.
std::vector<float> distances(const std::vector<Point>& path, int w, int h, double reach) {
  std::vector<float> d(std::size_t(w) * std::size_t(h), INFINITY);
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    const Point a = path[i], b = path[i + 1];
    const int x0 = std::max(0, int(std::floor(std::min(a.x, b.x) - reach)));
    const int x1 = std::min(w - 1, int(std::ceil(std::max(a.x, b.x) + reach)));
    const int y0 = std::max(0, int(std::floor(std::min(a.y, b.y) - reach)));
    const int y1 = std::min(h - 1, int(std::ceil(std::max(a.y, b.y) + reach)));
    const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        const double t = std::clamp(((x - a.x) * dx + (y - a.y) * dy) / len2, 0.0, 1.0);
        const double e = std::hypot(x - a.x - t * dx, y - a.y - t * dy);
        float& v = d[std::size_t(y) * std::size_t(w) + std::size_t(x)];
        if (e <= reach && e < v) v = float(e);
      }
    }
  }
  return d;
}

// Over the pixels where `in` is true.
double psnr(const Rgb& clean, const Rgb& got, const std::vector<char>& in) {
  double sum = 0;
  long n = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (!in[i]) continue;
    for (int c = 0; c < 3; ++c) {
      const double d = double(clean.px[i * 3 + std::size_t(c)]) - got.px[i * 3 + std::size_t(c)];
      sum += d * d;
    }
    n += 3;
  }
  return n == 0 ? NAN : 10 * std::log10(1.0 / std::max(sum / double(n), 1e-10));
}

cv::Mat toMat(const Rgb& p) {
  cv::Mat m(p.height, p.width, CV_8UC3);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      for (int c = 0; c < 3; ++c)
        m.at<cv::Vec3b>(y, x)[2 - c] =
            cv::saturate_cast<unsigned char>(p.at(x, y)[c] * 255.0f + 0.5f);
    }
  }
  return m;
}

Rgb inpaint(const Rgb& wired, const std::vector<char>& maskPixels) {
  cv::Mat mask(wired.height, wired.width, CV_8UC1, cv::Scalar(0));
  for (int y = 0; y < wired.height; ++y) {
    for (int x = 0; x < wired.width; ++x) {
      if (maskPixels[std::size_t(y) * std::size_t(wired.width) + std::size_t(x)])
        mask.at<unsigned char>(y, x) = 255;
    }
  }
  cv::Mat out;
  cv::inpaint(toMat(wired), mask, out, 3.0, cv::INPAINT_NS);
  Rgb p(out.cols, out.rows);
  for (int y = 0; y < out.rows; ++y) {
    for (int x = 0; x < out.cols; ++x) {
      for (int c = 0; c < 3; ++c) p.at(x, y)[c] = out.at<cv::Vec3b>(y, x)[2 - c] / 255.0f;
    }
  }
  return p;
}

// The effect as `render --fit` runs it: an 8-bit layer rendered in a
// project of `depth`, a wire's segments stacked as the command line stacks
// them (cli::WireCopies), the result rounded back to 8 bits as it writes it.
class Effect {
 public:
  explicit Effect(const std::string& module) : effect_(module, 0) {
    effect_.host().setLogging(false);
  }
  // `copies`: one wire's segments, in order.
  Rgb render(const Rgb& in, const std::vector<fit::BandControls>& copies, standin::Depth depth) {
    auto source = std::make_shared<cli::SequenceSource>(in.width, in.height, true);
    effect_.apply(source);
    auto layer = std::make_shared<standin::World>(fit_test::layerOf(in, depth));
    const cli::SequenceSource::Frames held{{0, layer}};
    source->hold(held);
    cli::WireCopies stack(effect_, {}, true);
    stack.place({copies});
    standin::FrameOptions o;
    o.depth = depth;
    standin::World out;
    stack.render(o, out, *source, held, 0, "the photograph");
    Rgb r = fit_test::rgbOf(out);
    quantise(r);
    return r;
  }

 private:
  cli::Effect effect_;
};

double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}
double worst(const std::vector<double>& v) {
  return v.empty() ? NAN : *std::min_element(v.begin(), v.end());
}
long below(const std::vector<double>& v, double level) {
  return long(std::count_if(v.begin(), v.end(), [&](double d) { return d < level; }));
}

struct Case {
  std::string kind, name;
  Rgb clean;                // the crop the case is rendered on
  std::vector<Point> path;  // the wire's centre line: its two ends, or a fine curve
  bool curve = false;
  double width = 2;
  double softness = 0;  // px: a straight wire blurred by a Gaussian of this spread
  std::array<float, 3> colour{};
  std::string tone;
  std::vector<Point> clicks;
};

struct Result {
  bool found = false;
  double wiredC = 0, nsC = 0, fitC = 0;  // compositor band
  double wiredT = 0, nsT = 0, fitT = 0;  // touch band
  double bestC = NAN;                    // the grid's best, compositor band
  double centre = NAN;                   // curve: worst corner or chord off the true one, px
  // A curve's band in discs about its joints and about its segments'
  // middles: the median and the worst of each.
  double jointC = NAN, elsewhereC = NAN, jointWorst = NAN, middleWorst = NAN;
  // Each joint's disc against the same disc rebuilt by each side's copy
  // alone: the median and the worst.
  double jointVsAlone = NAN, jointVsAloneWorst = NAN;
  double fitMs = 0;
  int segments = 0;
};

// The colour of a wire that differs from the background along `path` by
// hue alone: the background's mean luma, its chroma turned about.
std::array<float, 3> hueWire(const Rgb& p, const std::vector<Point>& path) {
  double m[3] = {0, 0, 0};
  int n = 0;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    for (int k = 0; k < 20; ++k) {
      const double x = path[i].x + (path[i + 1].x - path[i].x) * k / 20;
      const double y = path[i].y + (path[i + 1].y - path[i].y) * k / 20;
      if (x < 0 || y < 0 || x >= p.width || y >= p.height) continue;
      for (int c = 0; c < 3; ++c) m[c] += p.at(int(x), int(y))[c];
      ++n;
    }
  }
  for (double& v : m) v /= std::max(n, 1);
  const double l = 0.2126 * m[0] + 0.7152 * m[1] + 0.0722 * m[2];
  double chroma[3] = {l - m[0], l - m[1], l - m[2]};  // turned about
  double size = std::sqrt(chroma[0] * chroma[0] + chroma[1] * chroma[1] + chroma[2] * chroma[2]);
  if (size < 0.08) {  // a grey background: a magenta of its luma
    const double magenta[3] = {0.3, -0.15, 0.3};
    for (int c = 0; c < 3; ++c) chroma[c] = magenta[c];
    size = std::sqrt(0.3 * 0.3 * 2 + 0.15 * 0.15);
  }
  const double scale = std::max(0.25 / size, 1.0);
  std::array<float, 3> w{};
  for (int c = 0; c < 3; ++c) w[std::size_t(c)] = float(l + chroma[c] * scale);
  for (float& v : w) v = std::clamp(v, 0.02f, 0.98f);
  // Luma kept through the green.
  const double off = l - (0.2126 * w[0] + 0.7152 * w[1] + 0.0722 * w[2]);
  w[1] = std::clamp(float(w[1] + off / 0.7152), 0.0f, 1.0f);
  return w;
}

// The most finely textured window of the photograph: the most energy in
// differences of neighbouring pixels.
void finestWindow(const Rgb& p, int w, int h, int& bx, int& by) {
  double best = -1;
  bx = by = 0;
  for (int y0 = 0; y0 + h <= p.height; y0 += h / 4) {
    for (int x0 = 0; x0 + w <= p.width; x0 += w / 4) {
      double e = 0;
      for (int y = y0 + 1; y < y0 + h; y += 3) {
        for (int x = x0 + 1; x < x0 + w; x += 3) {
          e += std::abs(luma(p.at(x, y)) - luma(p.at(x - 1, y))) +
               std::abs(luma(p.at(x, y)) - luma(p.at(x, y - 1)));
        }
      }
      if (e > best) {
        best = e;
        bx = x0;
        by = y0;
      }
    }
  }
}

// Rough clicks on a path: at `shares` of its length, `off` px to alternate
// sides (1 to 2 px, as a hand places them).
std::vector<Point> clicksOn(const std::vector<Point>& path, const std::vector<double>& shares,
                            int seed) {
  std::vector<Point> out;
  for (std::size_t k = 0; k < shares.size(); ++k) {
    const std::size_t i =
        std::min(path.size() - 2, std::size_t(shares[k] * double(path.size() - 1)));
    const double dx = path[i + 1].x - path[i].x, dy = path[i + 1].y - path[i].y;
    const double len = std::hypot(dx, dy);
    const double off =
        (1.0 + std::fmod(0.61 * (seed + int(k)), 1.0)) * ((seed + int(k)) % 2 ? 1 : -1);
    out.push_back({path[i].x - dy / len * off, path[i].y + dx / len * off});
  }
  return out;
}

Result run(Effect& effect, const Case& c, standin::Depth depth, bool grid) {
  Result r;
  const int w = c.clean.width, h = c.clean.height;
  Rgb wired = c.clean;
  if (c.curve) {
    fit_test::drawPath(wired, c.path, c.width, c.colour);
  } else {
    fit_test::draw(wired, {c.path[0], c.path[1], c.width, 0, c.softness}, c.colour);
  }
  // Touched: changed at all (a soft wire: by half a level or more).
  const float least = c.softness > 0 ? 0.5f / 255 : 0.0f;
  std::vector<char> touched(std::size_t(w) * std::size_t(h), 0);
  for (std::size_t i = 0; i < touched.size(); ++i) {
    for (int k = 0; k < 3; ++k)
      touched[i] |=
          std::abs(wired.px[i * 3 + std::size_t(k)] - c.clean.px[i * 3 + std::size_t(k)]) > least;
  }
  quantise(wired);
  // A soft wire's masks and bands reach two spreads further.
  const double soft = 2 * c.softness;
  const std::vector<float> d = distances(c.path, w, h, c.width / 2 + 2 + soft);
  std::vector<char> compositor(d.size()), touchBand(d.size());
  for (std::size_t i = 0; i < d.size(); ++i) {
    compositor[i] = d[i] <= c.width / 2 + 1.5 + soft;
    touchBand[i] = d[i] <= c.width / 2 + 2 + soft;
  }
  std::vector<cli::LayerPoint> clicks;
  for (const Point& p : c.clicks) clicks.push_back({p.x, p.y});
  // Fitted on the layer at the render's depth, as `render --fit` fits it.
  const standin::World layer = fit_test::layerOf(wired, depth);
  const auto t0 = std::chrono::steady_clock::now();
  const std::vector<cli::SegmentFit> fits = cli::fitWireChain(cli::pictureOf(layer), clicks);
  r.fitMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::vector<fit::BandControls> copies;
  r.found = true;
  for (const cli::SegmentFit& sf : fits) {
    r.found = r.found && sf.fit.found;
    fit::BandControls atRough;  // the module's defaults at the rough points
    atRough.pointA = sf.controls.pointA;
    atRough.pointB = sf.controls.pointB;
    copies.push_back(sf.fit.found ? sf.controls : atRough);
  }
  r.segments = int(fits.size());
  const Rgb fixed = effect.render(wired, copies, depth);
  const Rgb nsC = inpaint(wired, compositor), nsT = inpaint(wired, touched);
  if (const char* dir = std::getenv("FIT_QUALITY_SAVE")) {
    // The case's pictures, to look at: clean, wired, fitted, inpainted.
    std::string tone = c.tone;
    std::replace(tone.begin(), tone.end(), '/', '_');
    const std::string stem = std::string(dir) + "/" + c.kind + "-" + c.name + "-" + tone;
    for (const auto& [what, pic] :
         {std::pair{"clean", &c.clean}, {"wired", &wired}, {"fit", &fixed}, {"ns", &nsC}}) {
      const std::string file = stem + "-" + what + ".png";
      auto out = OIIO::ImageOutput::create(file);
      if (out &&
          out->open(file, OIIO::ImageSpec(pic->width, pic->height, 3, OIIO::TypeDesc::UINT8))) {
        out->write_image(OIIO::TypeDesc::FLOAT, pic->px.data());
        out->close();
      }
    }
  }
  r.wiredC = psnr(c.clean, wired, compositor);
  r.nsC = psnr(c.clean, nsC, compositor);
  r.fitC = psnr(c.clean, fixed, compositor);
  r.wiredT = psnr(c.clean, wired, touchBand);
  r.nsT = psnr(c.clean, nsT, touchBand);
  r.fitT = psnr(c.clean, fixed, touchBand);
  if (c.curve && r.found) {
    // The fitted centre line against the true one, away from the ends.
    double off = 0;
    const Point a = c.path.front(), b = c.path.back();
    for (std::size_t i = 0; i < fits.size(); ++i) {
      const Point p = fits[i].fit.a, q = fits[i].fit.b;
      for (int j = 0; j <= 4; ++j) {
        const Point m{p.x + (q.x - p.x) * j / 4, p.y + (q.y - p.y) * j / 4};
        if (std::hypot(m.x - a.x, m.y - a.y) < c.width + 2 ||
            std::hypot(m.x - b.x, m.y - b.y) < c.width + 2)
          continue;
        off = std::max(off, fit_test::offPath(c.path, m));
      }
    }
    r.centre = off;
    // The band in a disc about each joint against the band in a disc of
    // the same size about each segment's middle, between joints.
    const auto disc = [&](Point j) {
      std::vector<char> one(d.size(), 0);
      for (int y = std::max(0, int(j.y) - 8); y <= std::min(h - 1, int(j.y) + 8); ++y) {
        for (int x = std::max(0, int(j.x) - 8); x <= std::min(w - 1, int(j.x) + 8); ++x) {
          const std::size_t k = std::size_t(y) * std::size_t(w) + std::size_t(x);
          one[k] = compositor[k] && std::hypot(x - j.x, y - j.y) <= 3 + c.width / 2;
        }
      }
      return psnr(c.clean, fixed, one);
    };
    std::vector<double> joints, middles;
    for (std::size_t i = 0; i < fits.size(); ++i) {
      if (i > 0) joints.push_back(disc(fits[i].fit.a));
      if (i > 0 && i + 1 < fits.size())
        middles.push_back(disc(
            {(fits[i].fit.a.x + fits[i].fit.b.x) / 2, (fits[i].fit.a.y + fits[i].fit.b.y) / 2}));
    }
    // Each joint against the same disc rebuilt pixel by pixel by the copy of
    // the segment the pixel lies nearer, alone on the wired picture: what
    // the joint itself costs, over the same background.
    const auto offSegment = [](Point p, Point a, Point b) {
      const double dx = b.x - a.x, dy = b.y - a.y;
      const double t =
          std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
      return std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy);
    };
    std::vector<double> paired;
    Rgb before = effect.render(wired, {copies[0]}, depth);
    for (std::size_t i = 1; i < fits.size(); ++i) {
      Rgb after = effect.render(wired, {copies[i]}, depth);
      const Point j = fits[i].fit.a;
      Rgb alone = fixed;
      std::vector<char> one(d.size(), 0);
      for (int y = std::max(0, int(j.y) - 8); y <= std::min(h - 1, int(j.y) + 8); ++y) {
        for (int x = std::max(0, int(j.x) - 8); x <= std::min(w - 1, int(j.x) + 8); ++x) {
          const std::size_t k = std::size_t(y) * std::size_t(w) + std::size_t(x);
          one[k] = compositor[k] && std::hypot(x - j.x, y - j.y) <= 3 + c.width / 2;
          const Point p{double(x), double(y)};
          const bool nearerEarlier = offSegment(p, fits[i - 1].fit.a, fits[i - 1].fit.b) <=
                                     offSegment(p, fits[i].fit.a, fits[i].fit.b);
          const Rgb& by = nearerEarlier ? before : after;
          for (int ch = 0; ch < 3; ++ch) alone.at(x, y)[ch] = by.at(x, y)[ch];
        }
      }
      paired.push_back(psnr(c.clean, fixed, one) - psnr(c.clean, alone, one));
      before = std::move(after);
    }
    r.jointVsAlone = median(paired);
    r.jointVsAloneWorst = worst(paired);
    r.jointC = median(joints);
    r.elsewhereC = median(middles);
    r.jointWorst = worst(joints);
    r.middleWorst = worst(middles);
  }
  if (grid && !c.curve && r.found) {
    double best = -INFINITY;
    for (const fit::ControlChoice& g : fit::controlGrid()) {
      std::vector<fit::BandControls> at;
      for (const cli::SegmentFit& sf : fits) at.push_back(fit::controlsFor(sf.fit, g));
      best = std::max(best, psnr(c.clean, effect.render(wired, at, depth), compositor));
    }
    r.bestC = best;
  }
  return r;
}

// The crop of `p` around `path`, `margin` px beyond it, and the path and
// clicks moved into it.
Case cropped(Case c, const Rgb& p, double margin) {
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
  for (const Point& q : c.path) {
    x0 = std::min(x0, q.x);
    y0 = std::min(y0, q.y);
    x1 = std::max(x1, q.x);
    y1 = std::max(y1, q.y);
  }
  const int cx0 = std::max(0, int(x0 - margin)), cy0 = std::max(0, int(y0 - margin));
  const int cx1 = std::min(p.width - 1, int(x1 + margin)),
            cy1 = std::min(p.height - 1, int(y1 + margin));
  c.clean = crop(p, cx0, cy0, cx1 - cx0 + 1, cy1 - cy0 + 1);
  for (Point& q : c.path) q = {q.x - cx0, q.y - cy0};
  for (Point& q : c.clicks) q = {q.x - cx0, q.y - cy0};
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: %s MODULE PHOTO... [--depth 8|16|32] [--grid] [--only KIND[,KIND...]] "
                 "[--softness PX]\n",
                 argv[0]);
    return 2;
  }
  standin::Depth depth = standin::Depth::U8;
  bool grid = false;
  std::string only;
  double softness = 0;
  std::vector<std::string> photos;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--grid") {
      grid = true;
    } else if (a == "--softness") {
      softness = i + 1 < argc ? std::atof(argv[++i]) : 0;
    } else if (a == "--only") {
      only = i + 1 < argc ? argv[++i] : "";
    } else if (a == "--depth") {
      const double bits = i + 1 < argc ? std::atof(argv[++i]) : 8;
      depth = bits == 16   ? standin::Depth::U16
              : bits == 32 ? standin::Depth::F32
                           : standin::Depth::U8;
    } else {
      photos.push_back(a);
    }
  }
  Effect effect(argv[1]);
  const double widths[] = {2, 3, 4, 5, 6};
  const std::array<std::array<float, 3>, 4> saturated{
      {{0.85f, 0.12f, 0.10f}, {0.95f, 0.55f, 0.05f}, {0.10f, 0.25f, 0.90f}, {0.15f, 0.75f, 0.20f}}};
  std::map<std::string, std::vector<Result>> results;
  std::printf("%-8s %-16s %-7s %3s %4s | %6s %6s %6s %6s | %6s %6s %6s %6s | %s\n", "kind", "photo",
              "tone", "w", "segs", "wired", "NS", "fit", "fit-NS", "wired", "NS", "fit", "fit-NS",
              "notes");
  std::printf("%-8s %-16s %-7s %3s %4s | %27s | %27s |\n", "", "", "", "", "",
              "compositor mask (wire+1.5)", "touch mask (band w/2+2)");
  int caseNo = 0;
  for (std::size_t pi = 0; pi < photos.size(); ++pi) {
    Rgb full = fit_bench::readPhoto(photos[pi]);
    quantise(full);
    const std::string name = std::filesystem::path(photos[pi]).stem().string().substr(0, 16);
    std::vector<Case> cases;
    const double len = 0.6 * std::min(full.width, full.height);
    const auto straight = [&](const std::string& kind, const Rgb& p, int k, double width,
                              double angle) {
      const double r = angle * M_PI / 180;
      const double l = kind == "photo" ? len : 0.6 * std::min(p.width, p.height);
      const double cx = p.width * (0.5 + 0.12 * std::sin(1.3 * caseNo));
      const double cy = p.height * (0.5 + 0.12 * std::cos(0.7 * caseNo));
      Case c;
      c.kind = kind;
      c.name = name;
      c.path = {{cx - std::cos(r) * l / 2, cy - std::sin(r) * l / 2},
                {cx + std::cos(r) * l / 2, cy + std::sin(r) * l / 2}};
      c.width = width;
      c.softness = softness;
      const fit_test::Wire wire{c.path[0], c.path[1], width, 0, 0};
      Point ra, rb;
      const double inset = 5.0 + 5.0 * std::fmod(0.37 * caseNo, 1.0);
      const double off = (1.0 + std::fmod(0.61 * caseNo, 1.0)) * (caseNo % 2 ? 1 : -1);
      fit_test::roughClicks(wire, inset, off, ra, rb);
      c.clicks = {ra, rb};
      (void)k;
      ++caseNo;
      return c;
    };
    for (int k = 0; k < 4; ++k) {
      Case c = straight("photo", full, k, widths[(pi + std::size_t(k) * 2) % 5],
                        std::fmod(13.0 + 47.0 * k + 29.0 * double(pi), 180.0));
      const bool dark = (pi + std::size_t(k)) % 2 == 0;
      c.colour = dark ? std::array<float, 3>{0.08f, 0.08f, 0.08f}
                      : std::array<float, 3>{0.92f, 0.92f, 0.92f};
      c.tone = dark ? "dark" : "light";
      cases.push_back(cropped(c, full, 30));
    }
    {
      Case c = straight("hue", full, 0, widths[(pi + 1) % 5],
                        std::fmod(31.0 + 53.0 * double(pi), 180.0));
      c.colour = hueWire(full, c.path);
      c.tone = "hue";
      cases.push_back(cropped(c, full, 30));
      Case s = straight("colour", full, 0, widths[(pi + 3) % 5],
                        std::fmod(77.0 + 41.0 * double(pi), 180.0));
      s.colour = saturated[pi % 4];
      s.tone = "colour";
      cases.push_back(cropped(s, full, 30));
    }
    {
      int bx = 0, by = 0;
      const int cw = std::min(640, full.width), ch = std::min(480, full.height);
      finestWindow(full, cw, ch, bx, by);
      const Rgb fine = crop(full, bx, by, cw, ch);
      for (int k = 0; k < 2; ++k) {
        Case c = straight("texture", fine, k, widths[(pi + std::size_t(k) * 3) % 5],
                          std::fmod(23.0 + 67.0 * k + 37.0 * double(pi), 180.0));
        c.colour = k == 0 ? std::array<float, 3>{0.08f, 0.08f, 0.08f} : saturated[(pi + 1) % 4];
        c.tone = k == 0 ? "dark" : "colour";
        cases.push_back(cropped(c, fine, 30));
      }
    }
    for (int k = 0; k < 2; ++k) {
      // A cable across most of the photograph, sagging 10 % (5 % on every
      // other photograph) of its span; clicked at 5 points, then at 3.
      Case c;
      c.kind = "sag";
      c.name = name;
      c.curve = true;
      const double span = 0.8 * full.width;
      const double tilt = (pi % 3 == 0 ? 0.0 : pi % 3 == 1 ? 0.08 : -0.06) * span;
      const Point a{0.1 * full.width, 0.25 * full.height - tilt / 2};
      const Point b{0.9 * full.width, 0.25 * full.height + tilt / 2};
      c.path = fit_test::sagging(a, b, (pi % 2 ? 0.05 : 0.10) * span);
      c.width = widths[(pi * 2 + std::size_t(k)) % 5];
      const int tone = int(pi + std::size_t(k)) % 3;
      c.colour = tone == 0   ? std::array<float, 3>{0.08f, 0.08f, 0.08f}
                 : tone == 1 ? std::array<float, 3>{0.92f, 0.92f, 0.92f}
                             : saturated[pi % 4];
      c.tone = tone == 0 ? "dark" : tone == 1 ? "light" : "colour";
      c.clicks = k == 0 ? clicksOn(c.path, {0.01, 0.25, 0.5, 0.75, 0.99}, caseNo)
                        : clicksOn(c.path, {0.01, 0.5, 0.99}, caseNo);
      c.tone += k == 0 ? "/5" : "/3";
      ++caseNo;
      cases.push_back(cropped(c, full, 30));
    }
    for (const Case& c : cases) {
      if (!only.empty() && ("," + only + ",").find("," + c.kind + ",") == std::string::npos)
        continue;
      const Result r = run(effect, c, depth, grid);
      results[c.kind].push_back(r);
      std::string notes;
      char buf[160];
      if (!r.found) notes += "NOT FOUND ";
      if (!std::isnan(r.bestC)) {
        std::snprintf(buf, sizeof buf, "best %.2f (fit%+.2f) ", r.bestC, r.fitC - r.bestC);
        notes += buf;
      }
      if (!std::isnan(r.centre)) {
        std::snprintf(buf, sizeof buf,
                      "centre %.3f px; joints %.2f (worst %.2f), middles %.2f (worst %.2f), "
                      "against copies alone %+.2f (worst %+.2f) ",
                      r.centre, r.jointC, r.jointWorst, r.elsewhereC, r.middleWorst, r.jointVsAlone,
                      r.jointVsAloneWorst);
        notes += buf;
      }
      std::snprintf(buf, sizeof buf, "%.1f ms", r.fitMs);
      notes += buf;
      std::printf(
          "%-8s %-16s %-7s %3.0f %4d | %6.2f %6.2f %6.2f %+6.2f | %6.2f %6.2f %6.2f %+6.2f | %s\n",
          c.kind.c_str(), c.name.c_str(), c.tone.c_str(), c.width, r.segments, r.wiredC, r.nsC,
          r.fitC, r.fitC - r.nsC, r.wiredT, r.nsT, r.fitT, r.fitT - r.nsT, notes.c_str());
      std::fflush(stdout);
    }
  }
  std::printf("\nMedians by kind (dB); fit - NS: median, worst, cases below NS\n");
  std::vector<Result> all;
  for (const auto& [kind, rs] : results) {
    std::vector<double> fc, nc, dc, ft, nt, dt, vsBest, ms, centre, jointGap, worstGap, vsAlone,
        vsAloneWorst;
    int found = 0;
    for (const Result& r : rs) {
      all.push_back(r);
      found += r.found;
      fc.push_back(r.fitC);
      nc.push_back(r.nsC);
      dc.push_back(r.fitC - r.nsC);
      ft.push_back(r.fitT);
      nt.push_back(r.nsT);
      dt.push_back(r.fitT - r.nsT);
      ms.push_back(r.fitMs);
      if (!std::isnan(r.bestC)) vsBest.push_back(r.fitC - r.bestC);
      if (!std::isnan(r.centre)) centre.push_back(r.centre);
      if (!std::isnan(r.jointC)) {
        jointGap.push_back(r.jointC - r.elsewhereC);
        worstGap.push_back(r.jointWorst - r.middleWorst);
        vsAlone.push_back(r.jointVsAlone);
        vsAloneWorst.push_back(r.jointVsAloneWorst);
      }
    }
    std::printf(
        "%-8s %3zu cases, found %d | compositor: fit %.2f NS %.2f, %+.2f, %+.2f, %ld below | "
        "touch: fit %.2f NS %.2f, %+.2f, %+.2f, %ld below | fit %.1f ms\n",
        kind.c_str(), rs.size(), found, median(fc), median(nc), median(dc), worst(dc), below(dc, 0),
        median(ft), median(nt), median(dt), worst(dt), below(dt, 0), median(ms));
    if (!vsBest.empty())
      std::printf(
          "         fit - grid's best (compositor): median %+.2f, worst %+.2f, %ld cases below "
          "-0.3 dB\n",
          median(vsBest), worst(vsBest), below(vsBest, -0.3));
    if (!centre.empty()) {
      std::printf("         centre line off the true curve: median %.3f px, worst %.3f px\n",
                  median(centre), *std::max_element(centre.begin(), centre.end()));
      std::printf(
          "         joints - middles (median disc of each case): median %+.2f, worst %+.2f "
          "dB; worst joint - worst middle: median %+.2f, worst %+.2f dB\n",
          median(jointGap), worst(jointGap), median(worstGap), worst(worstGap));
      std::printf(
          "         joints - each side's copy alone (same discs; median joint of each case): "
          "median %+.2f, worst %+.2f dB, %ld cases below -0.3; worst joint of each: median "
          "%+.2f, worst %+.2f dB\n",
          median(vsAlone), worst(vsAlone), below(vsAlone, -0.3), median(vsAloneWorst),
          worst(vsAloneWorst));
    }
  }
  std::vector<double> dc, dt;
  int found = 0;
  for (const Result& r : all) {
    found += r.found;
    dc.push_back(r.fitC - r.nsC);
    dt.push_back(r.fitT - r.nsT);
  }
  std::printf(
      "all      %3zu cases, found %d | compositor: fit - NS median %+.2f, worst %+.2f, %ld "
      "below | touch: median %+.2f, worst %+.2f, %ld below\n",
      all.size(), found, median(dc), worst(dc), below(dc, 0), median(dt), worst(dt), below(dt, 0));
  return 0;
}

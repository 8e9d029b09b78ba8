// Quality of the repair on real photographs: wires of 2 to 6 px, dark and
// light, at several angles, drawn anti-aliased into each photograph at its
// own size, and clicked roughly (5 to 10 px inside each end, 1 to 2 px off
// the centre line). For each case the band PSNR over the wire's true
// neighbourhood (within its half-width plus 2 px of the segment, ends
// included) against the clean photograph: unrepaired, OpenCV's Navier-Stokes
// and Telea inpainting given the exact mask, the effect at its defaults from
// the rough clicks, and the effect with the fitted controls.
//
//   ferrowisp_fit_quality MODULE PHOTO... [--depth 8|16|32] [--thickness-margin PX]
//                         [--end-margin PX] [--slope S] [--mirror-blend M]
//                         [--inpaint-mask touched|half] [--best-margin] [--softness PX]
//
// The inpainting's mask is every pixel the wire touches (`touched`, the
// default) or only those it covers at least half (`half`, the wire as a
// mask is usually painted, which leaves its anti-aliased rim behind).
// `--best-margin` also renders each case at Thickness margins of 0.75 to
// 2 px and reports the best per case: what any choice of that control
// could reach. `--softness` blurs every wire by a Gaussian of that spread,
// as a wire out of focus or moving is; its neighbourhood and mask then
// reach 2 spreads further (the mask: every pixel it changes by half a level).
//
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
#include <string>
#include <vector>

#include "bench/fit_quality/photo.h"
#include "fit/wire_fit.h"
#include "params/param_ids.h"
#include "standin/host.h"
#include "standin/module.h"
#include "tests/fit/draw_wire.h"

namespace {

using fit_test::Rgb;
using fit_test::Wire;

// As an 8-bit file holds it.
void quantise(Rgb& p) {
  for (float& v : p.px) v = float(std::round(std::clamp(v, 0.0f, 1.0f) * 255) / 255);
}

double distanceToSegment(const Wire& w, double x, double y) {
  const double dx = w.b.x - w.a.x, dy = w.b.y - w.a.y;
  const double t =
      std::clamp(((x - w.a.x) * dx + (y - w.a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(x - (w.a.x + t * dx), y - (w.a.y + t * dy));
}

// Over the pixels within the wire's half-width plus 2 px of its segment.
double bandPsnr(const Rgb& clean, const Rgb& got, const Wire& w) {
  const double reach = w.width / 2 + 2 + 2 * w.softness;
  const int x0 = std::max(0, int(std::min(w.a.x, w.b.x) - reach - 1));
  const int x1 = std::min(clean.width - 1, int(std::max(w.a.x, w.b.x) + reach + 1));
  const int y0 = std::max(0, int(std::min(w.a.y, w.b.y) - reach - 1));
  const int y1 = std::min(clean.height - 1, int(std::max(w.a.y, w.b.y) + reach + 1));
  double sum = 0;
  long n = 0;
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      if (distanceToSegment(w, x, y) > reach) continue;
      for (int c = 0; c < 3; ++c) {
        const double d = double(clean.at(x, y)[c]) - double(got.at(x, y)[c]);
        sum += d * d;
      }
      n += 3;
    }
  }
  return 10 * std::log10(1.0 / std::max(sum / double(n), 1e-10));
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

Rgb fromMat(const cv::Mat& m) {
  Rgb p(m.cols, m.rows);
  for (int y = 0; y < m.rows; ++y) {
    for (int x = 0; x < m.cols; ++x) {
      for (int c = 0; c < 3; ++c) p.at(x, y)[c] = m.at<cv::Vec3b>(y, x)[2 - c] / 255.0f;
    }
  }
  return p;
}

Rgb inpaint(const Rgb& wired, const Wire& w, int method, double minCoverage) {
  cv::Mat mask(wired.height, wired.width, CV_8UC1, cv::Scalar(0));
  const double reach = w.width / 2 + 2 + 2 * w.softness;
  for (int y = std::max(0, int(std::min(w.a.y, w.b.y) - reach));
       y <= std::min(wired.height - 1, int(std::max(w.a.y, w.b.y) + reach)); ++y) {
    for (int x = std::max(0, int(std::min(w.a.x, w.b.x) - reach));
         x <= std::min(wired.width - 1, int(std::max(w.a.x, w.b.x) + reach)); ++x) {
      if (fit_test::coverage(w, x, y) > std::max(minCoverage, w.softness > 0 ? 0.5 / 255 : 0.0))
        mask.at<unsigned char>(y, x) = 255;
    }
  }
  cv::Mat out;
  cv::inpaint(toMat(wired), mask, out, 3.0, method);
  return fromMat(out);
}

// The effect through the stand-in host, as the host renders an 8-bit layer.
class Effect {
 public:
  explicit Effect(const std::string& module) : module_(module), host_(module_.mainEntry()) {
    host_.setLogging(false);
  }
  struct Controls {
    fit::Point a, b;
    std::optional<double> thickness, slope, mirrorBlend;
  };
  // At `depth`, as the host hands an 8-bit photograph to an effect in a
  // project of that depth; the result is rounded back to 8 bits, as the
  // command line writes it.
  Rgb render(const Rgb& in, const Controls& c, standin::Depth depth) {
    standin::World layer(depth, in.width, in.height);
    standin::withPixelType(depth, [&](auto pixel) {
      using P = decltype(pixel);
      for (int y = 0; y < in.height; ++y) {
        P* row = layer.row<P>(y);
        for (int x = 0; x < in.width; ++x) {
          const float* v = in.at(x, y);
          row[x] = standin::fromFloat<P>(PF_PixelFloat{1.0f, v[0], v[1], v[2]});
        }
      }
    });
    host_.setLayer(std::move(layer));
    if (host_.applyEffect() != PF_Err_NONE) std::exit(1);
    host_.setPoint(idValue(ParamId::PointA), c.a.x, c.a.y);
    host_.setPoint(idValue(ParamId::PointB), c.b.x, c.b.y);
    if (c.thickness) host_.setFixed(idValue(ParamId::Thickness), *c.thickness);
    if (c.slope) host_.setFixed(idValue(ParamId::Slope), *c.slope);
    if (c.mirrorBlend) host_.setFixed(idValue(ParamId::MirrorBlend), *c.mirrorBlend);
    standin::FrameOptions o;
    o.depth = depth;
    o.smart = false;
    standin::World out;
    if (host_.renderFrame(o, out).error != PF_Err_NONE) std::exit(1);
    Rgb r(in.width, in.height);
    standin::withPixelType(depth, [&](auto pixel) {
      using P = decltype(pixel);
      for (int y = 0; y < in.height; ++y) {
        const P* row = out.row<P>(y);
        for (int x = 0; x < in.width; ++x) {
          const PF_PixelFloat f = standin::toFloat(row[x]);
          r.at(x, y)[0] = f.red;
          r.at(x, y)[1] = f.green;
          r.at(x, y)[2] = f.blue;
        }
      }
    });
    quantise(r);
    return r;
  }

 private:
  standin::Module module_;
  standin::Host host_;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: %s MODULE PHOTO... [--thickness-margin PX] [--end-margin PX] "
                 "[--slope S] [--mirror-blend M]\n",
                 argv[0]);
    return 2;
  }
  fit::ControlChoice choice;
  standin::Depth depth = standin::Depth::U8;
  double minCoverage = 0;
  double softness = 0;
  bool bestMargin = false;
  std::vector<std::string> photos;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&]() { return i + 1 < argc ? std::atof(argv[++i]) : 0.0; };
    if (a == "--thickness-margin") {
      choice.thicknessMargin = value();
    } else if (a == "--end-margin") {
      choice.endMargin = value();
    } else if (a == "--slope") {
      choice.slope = value();
    } else if (a == "--mirror-blend") {
      choice.mirrorBlend = value();
    } else if (a == "--inpaint-mask") {
      const std::string m = i + 1 < argc ? argv[++i] : "";
      if (m != "touched" && m != "half") {
        std::fprintf(stderr, "--inpaint-mask takes touched or half\n");
        return 2;
      }
      minCoverage = m == "half" ? 0.499 : 0;
    } else if (a == "--softness") {
      softness = value();
    } else if (a == "--best-margin") {
      bestMargin = true;
    } else if (a == "--depth") {
      const double bits = value();
      depth = bits == 16   ? standin::Depth::U16
              : bits == 32 ? standin::Depth::F32
                           : standin::Depth::U8;
    } else {
      photos.push_back(a);
    }
  }
  Effect effect(argv[1]);
  const double widths[] = {2, 3, 4, 5, 6};
  std::vector<double> unrepaired, ns, telea, defaults, fitted, overNs, fitMs, bestOverNs;
  int caseNo = 0, belowNs = 0, missed = 0;
  std::printf("%-22s %5s %5s %6s | %7s %7s %7s %7s %7s | %6s\n", "photo", "width", "tone", "angle",
              "wired", "NS", "Telea", "default", "fit", "fit-NS");
  for (std::size_t pi = 0; pi < photos.size(); ++pi) {
    Rgb clean = fit_bench::readPhoto(photos[pi]);
    quantise(clean);
    const std::string name = std::filesystem::path(photos[pi]).stem().string();
    for (int k = 0; k < 4; ++k, ++caseNo) {
      const double width = widths[(pi + std::size_t(k) * 2) % 5];
      const bool dark = (pi + std::size_t(k)) % 2 == 0;
      const double angle = std::fmod(13.0 + 47.0 * k + 29.0 * double(pi), 180.0);
      const double r = angle * M_PI / 180;
      const double len = 0.6 * std::min(clean.width, clean.height);
      const double cx = clean.width * (0.5 + 0.12 * std::sin(1.3 * caseNo));
      const double cy = clean.height * (0.5 + 0.12 * std::cos(0.7 * caseNo));
      const Wire w{{cx - std::cos(r) * len / 2, cy - std::sin(r) * len / 2},
                   {cx + std::cos(r) * len / 2, cy + std::sin(r) * len / 2},
                   width,
                   dark ? 0.08f : 0.92f,
                   softness};
      Rgb wired = clean;
      fit_test::draw(wired, w);
      quantise(wired);
      fit::Point ra, rb;
      const double inset = 5.0 + 5.0 * std::fmod(0.37 * caseNo, 1.0);
      const double off = (1.0 + std::fmod(0.61 * caseNo, 1.0)) * (caseNo % 2 ? 1 : -1);
      fit_test::roughClicks(w, inset, off, ra, rb);

      const auto t0 = std::chrono::steady_clock::now();
      const fit::WireFit f = fit::fitWire(wired.picture(), ra, rb);
      fitMs.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      Effect::Controls fc{ra, rb, {}, {}, {}};
      if (f.found) {
        const fit::BandControls c = fit::controlsFor(f, choice);
        fc = {c.pointA, c.pointB, c.thickness, c.slope, c.mirrorBlend};
      } else {
        ++missed;
      }
      const double p0 = bandPsnr(clean, wired, w);
      const double p1 = bandPsnr(clean, inpaint(wired, w, cv::INPAINT_NS, minCoverage), w);
      const double p2 = bandPsnr(clean, inpaint(wired, w, cv::INPAINT_TELEA, minCoverage), w);
      const double p3 = bandPsnr(clean, effect.render(wired, {ra, rb, {}, {}, {}}, depth), w);
      const double p4 = bandPsnr(clean, effect.render(wired, fc, depth), w);
      unrepaired.push_back(p0);
      ns.push_back(p1);
      telea.push_back(p2);
      defaults.push_back(p3);
      fitted.push_back(p4);
      overNs.push_back(p4 - p1);
      belowNs += p4 < p1;
      if (bestMargin && f.found) {
        double best = p4;
        for (const double margin : {0.75, 1.0, 1.25, 1.5, 1.75, 2.0}) {
          for (const double blend : {0.4, 0.5, 0.6}) {
            fit::ControlChoice other = choice;
            other.thicknessMargin = margin;
            other.mirrorBlend = blend;
            const fit::BandControls c = fit::controlsFor(f, other);
            best = std::max(
                best, bandPsnr(clean,
                               effect.render(
                                   wired, {c.pointA, c.pointB, c.thickness, c.slope, c.mirrorBlend},
                                   depth),
                               w));
          }
        }
        bestOverNs.push_back(best - p1);
      }
      std::printf("%-22s %5.0f %5s %6.1f | %7.2f %7.2f %7.2f %7.2f %7.2f | %+6.2f%s\n",
                  name.substr(0, 22).c_str(), width, dark ? "dark" : "light", angle, p0, p1, p2, p3,
                  p4, p4 - p1, f.found ? "" : "  (no wire found)");
      if (std::getenv("FIT_QUALITY_DETAIL") != nullptr && f.found) {
        std::printf(
            "    fit: width %.2f, off the line %.2f %.2f px, ends %.2f %.2f px from the "
            "true ones (short of them by %.2f %.2f), confidence %.2f\n",
            f.width, fit_test::offLine(w, f.a), fit_test::offLine(w, f.b),
            std::hypot(f.a.x - w.a.x, f.a.y - w.a.y), std::hypot(f.b.x - w.b.x, f.b.y - w.b.y),
            ((f.a.x - w.a.x) * std::cos(r) + (f.a.y - w.a.y) * std::sin(r)),
            ((w.b.x - f.b.x) * std::cos(r) + (w.b.y - f.b.y) * std::sin(r)), f.confidence);
      }
      std::fflush(stdout);
    }
  }
  std::printf("\n%d cases on %zu photographs; median band PSNR (dB):\n", caseNo, photos.size());
  std::printf("  unrepaired %.2f, NS %.2f, Telea %.2f, defaults %.2f, fit %.2f\n",
              median(unrepaired), median(ns), median(telea), median(defaults), median(fitted));
  std::printf("  fit - NS: median %+.2f, worst %+.2f; cases below NS: %d; no wire found: %d\n",
              median(overNs), *std::min_element(overNs.begin(), overNs.end()), belowNs, missed);
  std::printf("  fit time: median %.2f ms per wire\n", median(fitMs));
  if (!bestOverNs.empty()) {
    std::printf(
        "  best Thickness margin (0.75 to 2 px) and Mirror Blend (0.4 to 0.6) per case - NS: "
        "median %+.2f, worst %+.2f; cases below NS: %ld\n",
        median(bestOverNs), *std::min_element(bestOverNs.begin(), bestOverNs.end()),
        long(std::count_if(bestOverNs.begin(), bestOverNs.end(), [](double d) { return d < 0; })));
  }
  std::printf("  target: median fit - NS >= +3 dB and no case below NS: %s\n",
              median(overNs) >= 3 && belowNs == 0 ? "met" : "MISSED");
  return 0;
}

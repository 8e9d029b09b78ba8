/*
 * Draws a synthetic wire across a photograph, has the effect module remove it at three working
 * depths, and measures how close each result comes to the photograph without the wire. kWire is
 * the one description of the wire: withWire draws from it, runDemo sets the effect's points and
 * Thickness from it, and bandError measures along it. The pictures go to a folder and the figures
 * to standard output. The run fails at the end unless the error fell at every depth.
 */
#include "cli/commands/demo_command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "cli/commands/command.h"
#include "cli/effect/effect.h"
#include "cli/io/pixels.h"
#include "cli/io/plate.h"
#include "cli/shared/errors.h"
#include "cli/shared/numbers.h"
#include "params/param_ids.h"

#ifndef FERROWISP_DEMO_PHOTO
#define FERROWISP_DEMO_PHOTO ""
#endif

namespace cli {
namespace fs = std::filesystem;
namespace {

constexpr const char* kPhotoFile = "ferrowisp_demo.jpg";

// The wire, in layer pixels of the bundled photograph, and the band that
// removes it: a dark cable a little under three pixels wide.
struct Wire {
  double ax, ay, bx, by;
  double halfWidth;
  // Given to the effect as its Thickness and used by bandError as the reach on each side of the
  // centre line, so a value of 4 measures a band 8 pixels across.
  double thickness;
};
constexpr Wire kWire{8.0, 352.0, 592.0, 236.0, 1.25, 4.0};

std::string photoPath() {
  const fs::path beside = fs::path(programFolder()) / kPhotoFile;
  // The overloads that take an error code treat a path that cannot be examined as absent instead
  // of throwing.
  std::error_code ec;
  if (fs::exists(beside, ec)) return beside.string();
  if (fs::exists(FERROWISP_DEMO_PHOTO, ec)) return FERROWISP_DEMO_PHOTO;
  fail(Exit::Input, std::string("the demo photograph is missing: looked for '") + beside.string() +
                        "' and '" + FERROWISP_DEMO_PHOTO + "'");
}

// A demo run from a build tree leaves its pictures in the build tree.
fs::path defaultFolder() {
  const fs::path bin(programFolder());
  std::error_code ec;
  // With the program in build/bin and a CMakeCache.txt in build, the pictures go to build/demo;
  // otherwise they go to a folder under the current directory.
  if (bin.filename() == "bin" && fs::exists(bin.parent_path() / "CMakeCache.txt", ec))
    return bin.parent_path() / "demo";
  return fs::current_path() / "ferrowisp-demo";
}

// Signed distance across the wire and position along it.
void wireCoords(double x, double y, double& across, double& along, double& length) {
  length = std::hypot(kWire.bx - kWire.ax, kWire.by - kWire.ay);
  // The pair (ux, uy) is the unit vector from the first end to the second, so along is a dot
  // product and across a cross product, both in pixels. For a wire running straight right, a point
  // 2 pixels below it has across -2. The two ends must differ, or this divides by zero.
  const double ux = (kWire.bx - kWire.ax) / length, uy = (kWire.by - kWire.ay) / length;
  along = ux * (x - kWire.ax) + uy * (y - kWire.ay);
  across = uy * (x - kWire.ax) - ux * (y - kWire.ay);
}

Image withWire(const Image& clean) {
  Image img = clean;
  constexpr float kCable[3] = {0.045f, 0.038f, 0.035f};
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      double across = 0, along = 0, length = 0;
      wireCoords(x, y, across, along, length);
      // Zero alongside the wire, else how far the pixel lies past the nearer end. Together with
      // across this gives the distance to the segment, which rounds the wire's ends.
      const double beyond = std::max(0.0, std::max(-along, along - length));
      const double d = std::hypot(std::abs(across), beyond);
      // With a half width of 1.25, a pixel is fully covered up to 0.75 from the centre line, half
      // covered at 1.25 and untouched from 1.75 on.
      const float cover = float(std::clamp(kWire.halfWidth + 0.5 - d, 0.0, 1.0));
      if (cover <= 0) continue;
      float* p = img.at(x, y);
      for (int c = 0; c < 3; ++c) p[c] = p[c] * (1 - cover) + kCable[c] * cover;
    }
  }
  return img;
}

// Root mean square of the colour error inside the band.
double bandError(const Image& img, const Image& clean) {
  double sum = 0;
  long n = 0;
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      double across = 0, along = 0, length = 0;
      wireCoords(x, y, across, along, length);
      if (std::abs(across) > kWire.thickness || along < 0 || along > length) continue;
      for (int c = 0; c < 3; ++c) {
        const double e = double(img.at(x, y)[c]) - double(clean.at(x, y)[c]);
        sum += e * e;
      }
      n += 3;
    }
  }
  // The count is of channel values, three a pixel. An empty band gives 0 rather than a division by
  // zero.
  return n > 0 ? std::sqrt(sum / double(n)) : 0;
}

}  // namespace

void runDemo(const DemoRequest& rq) {
  const int threads = rq.threads ? parseCount("--threads", *rq.threads, 1, 1024) : 0;
  const fs::path folder =
      fs::absolute(rq.folder ? fs::path(*rq.folder) : defaultFolder()).lexically_normal();
  const std::string photo = photoPath();
  const Image clean = readImage(photo);
  const Image wired = withWire(clean);

  Effect effect(rq.module, threads);
  standin::World layer = layerWorld(wired, standin::Depth::F32, {1, 1}, {1, 1});
  effect.apply(std::make_shared<standin::StillSource>(std::move(layer)));
  effect.setPoints(kWire.ax, kWire.ay, kWire.bx, kWire.by);
  effect.host().setFixed(idValue(ParamId::Thickness), kWire.thickness);

  std::error_code ec;
  fs::create_directories(folder, ec);
  // This test decides, not the error code above: a folder that already exists is fine, and a file
  // of that name is refused.
  if (!fs::is_directory(folder, ec))
    fail(Exit::Output, "cannot make the demo folder '" + folder.string() + "'");

  ImageInfo eight;
  writeImage((folder / "before.png").string(), wired, eight);

  std::printf(
      "Ferrowisp demo: a wire drawn across a photograph, removed by the module at three depths.\n");
  std::printf("  Photograph  %s (%dx%d)\n", photo.c_str(), clean.width, clean.height);
  std::printf("  Module      %s\n", effect.path().c_str());
  std::printf("  Wire        Point A %g,%g to Point B %g,%g; Thickness %g; Removal Style %s\n",
              kWire.ax, kWire.ay, kWire.bx, kWire.by, kWire.thickness, effect.styleName().c_str());
  std::printf("\nWritten to %s/\n  before.png           the photograph with the wire\n",
              folder.string().c_str());

  const double before = bandError(wired, clean);
  struct Row {
    const char* name;
    double error;
  };
  std::vector<Row> rows;
  const std::pair<standin::Depth, const char*> depths[] = {
      {standin::Depth::U8, "8bit"}, {standin::Depth::U16, "16bit"}, {standin::Depth::F32, "32bit"}};
  for (const auto& [depth, name] : depths) {
    standin::FrameOptions o;
    o.depth = depth;
    o.outputInit = standin::Init::Zero;
    standin::World out;
    effect.render(o, out, std::string("the demo at ") + standin::depthName(depth));
    Image result(clean.width, clean.height);
    placeInto(out, result);
    // The wired picture goes through the same depth before it is compared, so the difference shows
    // what the effect changed and not the rounding of the conversion.
    const Image input = imageOf(layerWorld(wired, depth, {1, 1}, {1, 1}));
    ImageInfo info;
    info.bits = depth == standin::Depth::U8 ? 8 : depth == standin::Depth::U16 ? 16 : 32;
    info.isFloat = depth == standin::Depth::F32;
    const std::string after = std::string("after-") + name + ".png";
    const std::string diff = std::string("difference-") + name + ".png";
    writeImage((folder / after).string(), result, info);
    writeImage((folder / diff).string(), viewOf(View::Difference, input, result), info);
    std::printf("  %-20s %-22s rendered at %s\n", after.c_str(), diff.c_str(),
                standin::depthName(depth));
    rows.push_back({standin::depthName(depth), bandError(result, clean)});
  }

  std::printf("\nError in the band to the clean photograph (root mean square, 0 to 1)\n");
  std::printf("  with the wire   %.4f\n", before);
  bool fell = true;
  for (const Row& r : rows) {
    // An error falling from 0.2 to 0.05 prints as 75 % lower.
    std::printf("  after, %-7s  %.4f  (%.0f %% lower)\n", r.name, r.error,
                100.0 * (1.0 - r.error / before));
    fell = fell && r.error < before;
  }
  // Checked last, so the pictures and figures are there to look at when it fails.
  if (!fell) fail(Exit::Effect, "the repair did not lower the band's error at every depth");
}

namespace {

class DemoCommand final : public Command {
 public:
  DemoCommand(CLI::App& program, ProgramOptions& options)
      : Command(program, "demo",
                "Remove a wire drawn across the bundled photograph, at all three depths"),
        options_(options) {
    addModuleOption(app(), options);
    addText(app(), "--out", "DIR", request_.folder,
            "Folder for the pictures (default: demo/ in the build tree)", "Output");
    addText(app(), "--threads", "N", request_.threads, "Render threads (default: all cores)",
            "Rendering");
  }
  void run(Log&) override {
    // The module path is copied here and not in the constructor, because the parser has only
    // filled it in by now.
    request_.module = options_.module;
    runDemo(request_);
  }

 private:
  ProgramOptions& options_;
  DemoRequest request_;
};

}  // namespace

std::unique_ptr<Command> demoCommand(CLI::App& program, ProgramOptions& options) {
  return std::make_unique<DemoCommand>(program, options);
}

}  // namespace cli

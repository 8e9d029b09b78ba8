/*
 * Finds wires near rough points in one image and prints the controls that would remove them, as
 * text or JSON. fitsOf does the work: it reads the wires and the image, builds the layer at the
 * working depth, fits each wire as a chain of segments and returns points in the image's own
 * coordinates. typedControls loads the module only to check and round the controls the user fixed.
 * runFit prints once every fit is done, so a failed fit leaves no half-written output.
 */
#include "cli/commands/fit_command.h"

#include <cstdio>
#include <memory>
#include <string>

#include "cli/commands/command.h"
#include "cli/effect/sequence_source.h"
#include "cli/io/channels.h"
#include "cli/io/plate.h"
#include "cli/sequence/settings.h"
#include "cli/shared/errors.h"
#include "cli/shared/log.h"
#include "cli/wires/track_file.h"
#include "host/fixed.h"
#include "params/param_ids.h"

namespace cli {
namespace {

std::string num(double v, int decimals) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// The comma alone suits a command line, where a point must be one word; the lines meant for
// reading pass a comma and a space.
std::string pair(fit::Point p, const char* sep = ",") { return num(p.x, 2) + sep + num(p.y, 2); }

std::string jsonPoint(fit::Point p) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "[%.3f, %.3f]", p.x, p.y);
  return buf;
}

const char* polarityName(fit::Polarity p) { return p == fit::Polarity::Dark ? "dark" : "light"; }

// The controls as the host shows them: two decimals of Thickness, Slope and
// Mirror Blend in percent with one.
std::string options(const fit::BandControls& c) {
  // The percent signs matter: a slope of 0.5 prints as 50.0%, and a bare 50.0 would lie outside
  // the plain range of 0 to 1.
  return "--point-a " + pair(c.pointA) + " --point-b " + pair(c.pointB) + " --thickness " +
         num(c.thickness, 2) + " --slope " + num(c.slope * 100, 1) + "% --mirror-blend " +
         num(c.mirrorBlend * 100, 1) + "%";
}

// Its polarity, and the channel where that is not luma: darker or lighter
// than the background along the difference of the two colours.
std::string lookName(const fit::WireFit& f) {
  if (f.channel.isLuma()) return polarityName(f.polarity);
  return std::string(polarityName(f.polarity)) + " by colour (" + num(f.channel.red, 2) + " R " +
         num(f.channel.green, 2) + " G " + num(f.channel.blue, 2) + " B)";
}

std::string polylineOf(const std::vector<SegmentFit>& segments, const char* sep) {
  // Neighbouring segments share an end, so the first start and then each segment's end give the
  // whole line: three segments make four points. The list must not be empty.
  std::string out = pair(segments.front().fit.a, sep);
  for (const SegmentFit& s : segments) {
    out += ' ';
    out += pair(s.fit.b, sep);
  }
  return out;
}

// A curve: its look, ends and polyline once, the controls each segment's.
void printCurve(const std::string& title, const std::vector<SegmentFit>& segments) {
  // The look, width and confidence are read from the first segment and stand for the whole curve.
  // The far end comes from the last segment.
  const fit::WireFit& f = segments.front().fit;
  const std::string soft =
      f.softness > 0 ? ", soft by " + num(f.softness, 2) + " px" : std::string();
  std::printf("%s: a curve of %zu segment%s, %s, %s px wide%s, confidence %s\n", title.c_str(),
              segments.size(), segments.size() == 1 ? "" : "s", lookName(f).c_str(),
              num(f.width, 2).c_str(), soft.c_str(), num(f.confidence, 2).c_str());
  std::printf("  ends          %s%s and %s%s\n", pair(f.a, ", ").c_str(),
              f.aAtEdge ? " (the frame's edge)" : "", pair(segments.back().fit.b, ", ").c_str(),
              segments.back().fit.bAtEdge ? " (the frame's edge)" : "");
  std::printf("  polyline      %s\n", polylineOf(segments, ",").c_str());
  const fit::BandControls& c = segments.front().controls;
  std::printf("  Thickness     %s\n", num(c.thickness, 2).c_str());
  std::printf("  Slope         %s %%\n", num(c.slope * 100, 1).c_str());
  std::printf("  Mirror Blend  %s %%\n", num(c.mirrorBlend * 100, 1).c_str());
  for (std::size_t s = 0; s < segments.size(); ++s)
    std::printf("  segment %zu: %s\n", s + 1, options(segments[s].controls).c_str());
}

void printText(const std::vector<std::vector<SegmentFit>>& wires) {
  // A lone wire with one segment is called just wire; otherwise wires and segments are numbered
  // from 1, as in wire 1, segment 2. There must be at least one wire, and each must have a
  // segment.
  const bool many = wires.size() > 1 || wires.front().size() > 1;
  for (std::size_t w = 0; w < wires.size(); ++w) {
    // The first segment's flag decides for the whole wire.
    if (wires[w].front().onCurve) {
      printCurve(wires.size() > 1 ? "wire " + std::to_string(w + 1) : "wire", wires[w]);
      continue;
    }
    for (std::size_t s = 0; s < wires[w].size(); ++s) {
      const SegmentFit& sf = wires[w][s];
      std::string title = many ? "wire " + std::to_string(w + 1) : "wire";
      if (wires[w].size() > 1) title += ", segment " + std::to_string(s + 1);
      // With no wire found there are no measurements to print, so the rough points are repeated as
      // options and the loop goes on to the next segment.
      if (!sf.fit.found) {
        std::printf(
            "%s: no wire found near %s to %s; the rough points stay\n  --point-a %s --point-b %s\n",
            title.c_str(), pair({sf.rough.a.x, sf.rough.a.y}).c_str(),
            pair({sf.rough.b.x, sf.rough.b.y}).c_str(), pair({sf.rough.a.x, sf.rough.a.y}).c_str(),
            pair({sf.rough.b.x, sf.rough.b.y}).c_str());
        continue;
      }
      const fit::WireFit& f = sf.fit;
      const fit::BandControls& c = sf.controls;
      const std::string soft =
          f.softness > 0 ? ", soft by " + num(f.softness, 2) + " px" : std::string();
      std::printf("%s: %s, %s px wide%s, confidence %s\n", title.c_str(), lookName(f).c_str(),
                  num(f.width, 2).c_str(), soft.c_str(), num(f.confidence, 2).c_str());
      std::printf("  ends          %s%s and %s%s\n", pair(f.a, ", ").c_str(),
                  f.aAtEdge ? " (the frame's edge)" : "", pair(f.b, ", ").c_str(),
                  f.bAtEdge ? " (the frame's edge)" : "");
      std::printf("  Point A       %s\n", pair(c.pointA, ", ").c_str());
      std::printf("  Point B       %s\n", pair(c.pointB, ", ").c_str());
      std::printf("  Thickness     %s\n", num(c.thickness, 2).c_str());
      std::printf("  Slope         %s %%\n", num(c.slope * 100, 1).c_str());
      std::printf("  Mirror Blend  %s %%\n", num(c.mirrorBlend * 100, 1).c_str());
      std::printf("  %s\n", options(c).c_str());
    }
  }
}

void printJson(const std::string& image, const std::vector<std::vector<SegmentFit>>& wires) {
  std::string out = "{\n  \"image\": " + jsonString(image) + ",\n  \"wires\": [";
  for (std::size_t w = 0; w < wires.size(); ++w) {
    // The comma goes before each item but the first, so none trails after the last, which JSON
    // forbids. The segments below do the same.
    out += std::string(w ? "," : "") + "\n    {";
    if (wires[w].front().onCurve) {
      out += "\"curve\": true, \"polyline\": [" + jsonPoint(wires[w].front().fit.a);
      for (const SegmentFit& s : wires[w]) out += ", " + jsonPoint(s.fit.b);
      out += "],\n     ";
    }
    out += "\"segments\": [";
    for (std::size_t s = 0; s < wires[w].size(); ++s) {
      const SegmentFit& sf = wires[w][s];
      const fit::WireFit& f = sf.fit;
      const fit::BandControls& c = sf.controls;
      out += std::string(s ? "," : "") + "\n      {\"rough\": [" +
             jsonPoint({sf.rough.a.x, sf.rough.a.y}) + ", " +
             jsonPoint({sf.rough.b.x, sf.rough.b.y}) +
             "], \"found\": " + (f.found ? "true" : "false");
      // A reader of the JSON must check found first: confidence, width and the three band controls
      // are present only when it is true, while the rough points and the two control points are
      // there either way.
      if (f.found) {
        out += ", \"confidence\": " + num(f.confidence, 3) + ", \"polarity\": \"" +
               polarityName(f.polarity) + "\", \"channel\": [" + num(f.channel.red, 4) + ", " +
               num(f.channel.green, 4) + ", " + num(f.channel.blue, 4) +
               "], \"width\": " + num(f.width, 3) + ", \"softness\": " + num(f.softness, 3) +
               ", \"contrast\": " + num(f.contrast, 4) + ",\n       \"ends\": [" + jsonPoint(f.a) +
               ", " + jsonPoint(f.b) + "], \"ends_at_edge\": [" + (f.aAtEdge ? "true" : "false") +
               ", " + (f.bAtEdge ? "true" : "false") +
               "],\n       \"controls\": {\"point_a\": " + jsonPoint(c.pointA) +
               ", \"point_b\": " + jsonPoint(c.pointB) + ", \"thickness\": " + num(c.thickness, 3) +
               ", \"slope\": " + num(c.slope, 4) + ", \"mirror_blend\": " + num(c.mirrorBlend, 4) +
               "}";
      } else {
        out += ",\n       \"controls\": {\"point_a\": " + jsonPoint(c.pointA) +
               ", \"point_b\": " + jsonPoint(c.pointB) + "}";
      }
      out += "}";
    }
    out += "]}";
  }
  out += "\n  ]\n}\n";
  // Written with fputs because the image path may hold a percent sign, which printf would take as
  // a format.
  std::fputs(out.c_str(), stdout);
}

// The controls typed, checked as render checks them and held as the host
// holds them (16.16): what render --fit keeps, and chooses the rest around.
fit::GivenControls typedControls(const FitRequest& rq, const ImageInfo& info) {
  const ControlValues& c = rq.controls;
  // With none of the three typed, the module is not loaded here and the fit is free to choose them
  // all.
  if (!c.thickness && !c.slope && !c.mirrorBlend) return {};
  Effect effect(rq.module, 1);
  effect.apply(std::make_shared<SequenceSource>(info.width, info.height, true));
  ControlValues typed;
  typed.thickness = c.thickness;
  typed.slope = c.slope;
  typed.mirrorBlend = c.mirrorBlend;
  effect.setControls(typed);
  // The value is read back from the host, not taken from the text, because 16.16 cannot hold every
  // decimal: 0.1 falls between 6553/65536 and 6554/65536. The fit then works around the value the
  // host really holds.
  const auto held = [&](ParamId id) {
    return fixedToDouble(effect.host().param(idValue(id)).u.fd.value);
  };
  fit::GivenControls given;
  // Controls that were not typed stay unset, which is what leaves them to the fit; the module's
  // defaults for them are not read.
  if (c.thickness) given.thickness = held(ParamId::Thickness);
  if (c.slope) given.slope = held(ParamId::Slope);
  if (c.mirrorBlend) given.mirrorBlend = held(ParamId::MirrorBlend);
  return given;
}

}  // namespace

std::vector<std::vector<SegmentFit>> fitsOf(const FitRequest& rq) {
  // Parsed first, so that a bad depth fails before the wires and the image are read.
  std::optional<standin::Depth> depth;
  if (rq.depth) depth = parseDepth(*rq.depth);
  const std::unique_ptr<const WireSource> source = wireSourceOf(rq.wires, true);
  Wires wires = source->at(0, {});
  const Plate plate = readPlate(rq.image);
  const fit::GivenControls given = typedControls(rq, plate.info);
  standin::World layer;
  layerWorld(plate, channelMap(plate.info.spec), depth.value_or(depthFor(plate.info)), {1, 1},
             layer);
  // Into the layer and back, as render moves its points; Point A and Point
  // B rough as the host holds them.
  const Offset o = layerOrigin(plate.info.spec);
  const auto held = [](double v) { return fixedToDouble(toFixed(v)); };
  for (Wire& w : wires) {
    for (LayerPoint& p : w) {
      if (source->isPointControls()) p = {held(p.x), held(p.y)};
      // With the layer's origin at (10, 20), a point at (110, 70) becomes (100, 50) in the layer;
      // display below adds the origin back.
      p = {p.x - o.x, p.y - o.y};
    }
  }
  // Generic because the rough points and the fitted ones are of different types. It changes the
  // point in place, so each point may go through it only once.
  const auto display = [&](auto& p) { p = {p.x + o.x, p.y + o.y}; };
  std::vector<std::vector<SegmentFit>> fits;
  for (const Wire& w : wires) {
    fits.push_back(fitWireChain(pictureOf(layer), w, 1.0, given));
    for (SegmentFit& sf : fits.back()) {
      // All six points move, found or not, since the output uses the rough points and the control
      // points even when no wire was found.
      display(sf.rough.a);
      display(sf.rough.b);
      display(sf.fit.a);
      display(sf.fit.b);
      display(sf.controls.pointA);
      display(sf.controls.pointB);
    }
  }
  return fits;
}

void runFit(const FitRequest& rq) {
  const std::vector<std::vector<SegmentFit>> fits = fitsOf(rq);
  if (rq.json) {
    printJson(rq.image, fits);
  } else {
    printText(fits);
  }
}

namespace {

class FitCommand final : public Command {
 public:
  FitCommand(CLI::App& program, ProgramOptions& options)
      : Command(program, "fit",
                "Find the wire near rough points and print the controls that remove it, as "
                "render --fit renders with them"),
        options_(options) {
    CLI::App& f = app();
    addRequired(f, "IMAGE", "PATH", request_.image, "The image the wire is in");
    addModuleOption(f, options);
    addWireOptions(f, request_.wires, WireUse::Rough);
    const char* controls = "Controls";
    // The last argument makes the help say that a control left out is fitted, not set to a fixed
    // default.
    addBandControls(f, request_.controls, controls, true);
    addText(f, "--depth", "BITS", request_.depth,
            "Working depth fitted at, as render's: 8, 16 or 32 (default: the input's)", "Fitting");
    addFlag(f, "--json", request_.json, "Print the fit as JSON", "Output");
  }
  void run(Log&) override {
    request_.module = options_.module;
    runFit(request_);
  }

 private:
  ProgramOptions& options_;
  // The options write into this member during parsing, so the command object has to stay alive
  // from its construction until run.
  FitRequest request_;
};

}  // namespace

std::unique_ptr<Command> fitCommand(CLI::App& program, ProgramOptions& options) {
  return std::make_unique<FitCommand>(program, options);
}

}  // namespace cli

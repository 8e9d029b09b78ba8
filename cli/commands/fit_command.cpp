#include "cli/commands/fit_command.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "cli/commands/command.h"
#include "cli/io/plate.h"
#include "cli/shared/errors.h"
#include "cli/wires/track_file.h"
#include "cli/wires/wire_fitting.h"

namespace cli {
namespace {

std::string num(double v, int decimals) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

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
  std::string out = pair(segments.front().fit.a, sep);
  for (const SegmentFit& s : segments) out += " " + pair(s.fit.b, sep);
  return out;
}

// A curve: its look, ends and polyline once, the controls each segment's.
void printCurve(const std::string& title, const std::vector<SegmentFit>& segments) {
  const fit::WireFit& f = segments.front().fit;
  const std::string soft =
      f.softness > 0 ? ", soft by " + num(f.softness, 2) + " px" : std::string();
  std::printf("%s: a curve of %zu segments, %s, %s px wide%s, confidence %s\n", title.c_str(),
              segments.size(), lookName(f).c_str(), num(f.width, 2).c_str(), soft.c_str(),
              num(f.confidence, 2).c_str());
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
  const bool many = wires.size() > 1 || wires.front().size() > 1;
  for (std::size_t w = 0; w < wires.size(); ++w) {
    if (wires[w].front().onCurve) {
      printCurve(wires.size() > 1 ? "wire " + std::to_string(w + 1) : "wire", wires[w]);
      continue;
    }
    for (std::size_t s = 0; s < wires[w].size(); ++s) {
      const SegmentFit& sf = wires[w][s];
      std::string title = many ? "wire " + std::to_string(w + 1) : "wire";
      if (wires[w].size() > 1) title += ", segment " + std::to_string(s + 1);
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
  std::string out = "{\n  \"image\": \"";
  for (char ch : image) {
    if (ch == '"' || ch == '\\') out += '\\';
    if (static_cast<unsigned char>(ch) >= 0x20) out += ch;
  }
  out += "\",\n  \"wires\": [";
  for (std::size_t w = 0; w < wires.size(); ++w) {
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
  std::fputs(out.c_str(), stdout);
}

}  // namespace

void runFit(const FitRequest& rq) {
  const Wires wires = wireSourceOf(rq.wires, true)->at(0, {});
  const Image image = readImage(rq.image);
  std::vector<std::vector<SegmentFit>> fits;
  for (const auto& w : wires) fits.push_back(fitWireChain(pictureOf(image), w));
  if (rq.json) {
    printJson(rq.image, fits);
  } else {
    printText(fits);
  }
}

namespace {

class FitCommand final : public Command {
 public:
  explicit FitCommand(CLI::App& program)
      : Command(program, "fit",
                "Find the wire near rough points and print the controls that remove it") {
    CLI::App& f = app();
    f.add_option("IMAGE", request_.image, "The image the wire is in")
        ->required()
        ->type_name("PATH");
    addWireOptions(f, request_.wires, WireUse::Rough);
    f.add_flag("--json", request_.json, "Print the fit as JSON")->group("Output");
  }
  void run(Log&) override { runFit(request_); }

 private:
  FitRequest request_;
};

}  // namespace

std::unique_ptr<Command> fitCommand(CLI::App& program) {
  return std::make_unique<FitCommand>(program);
}

}  // namespace cli

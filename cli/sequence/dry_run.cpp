/*
 * Prints a finished plan as text. printDryRun walks the steps and joins, for each, what readAt
 * says of the layer frames read, the output path and the controls that controlsOf spells out.
 * Positions are stored relative to the layer, so the plan's origin is added back before they are
 * printed.
 */
#include "cli/sequence/dry_run.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "cli/io/plate.h"
#include "host/fixed.h"
#include "params/control_names.h"
#include "params/param_ids.h"
#include "params/removal_styles.h"

namespace cli {
namespace {

// At most four decimals, as 16.16 fixed point holds them: 0.01, not 0.00999451.
std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  // The fixed four decimals guarantee a point, which stops the trimming before the whole part: 100
  // goes from "100.0000" to "100." to "100". A tiny negative such as -0.00001 ends as "-0" and
  // loses its sign.
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

// A step's controls for --dry-run, named as the host shows them.
std::string controlsOf(const Plan& plan, const FrameStep& step) {
  const Controls& c = step.controls;
  const Offset o = plan.origin;
  std::string s;
  if (plan.ownPoints) {
    const Wires wires = displayWires(step.wires, o);
    for (std::size_t k = 0; k < wires.size(); ++k) {
      s.append(s.empty() ? "Wire " : ", Wire ").append(std::to_string(k + 1));
      // A space follows the wire's number and commas join the rest, giving "Wire 1 10,20,30,40,
      // Wire 2 ...".
      const char* between = " ";
      for (const LayerPoint& p : wires[k]) {
        s.append(between).append(number(p.x)).append(",").append(number(p.y));
        between = ",";
      }
    }
  } else {
    s = std::string(controlName(ParamId::PointA).name) + " " + number(fixedToDouble(c.ax) + o.x) +
        "," + number(fixedToDouble(c.ay) + o.y) + ", " + controlName(ParamId::PointB).name + " " +
        number(fixedToDouble(c.bx) + o.x) + "," + number(fixedToDouble(c.by) + o.y);
  }
  // The number stays as the text for a style the table does not name.
  std::string style = std::to_string(c.style);
  for (const RemovalStyleName& r : kRemovalStyles)
    if (idValue(r.id) == c.style) style = r.option;
  const auto add = [&](ParamId id, const std::string& v) {
    s += ", " + std::string(controlName(id).name) + " " + v;
  };
  // With --fit the band's controls the user did not set are the fit's.
  const auto band = [&](ParamId id, const std::optional<std::string>& given, PF_Fixed v) {
    add(id, plan.fit && !given ? "fitted" : number(fixedToDouble(v)));
  };
  add(ParamId::RemovalStyle, style);
  band(ParamId::Thickness, plan.given.thickness, c.thickness);
  band(ParamId::Slope, plan.given.slope, c.slope);
  band(ParamId::MirrorBlend, plan.given.mirrorBlend, c.mirrorBlend);
  add(ParamId::FrameOffset, std::to_string(c.frameOffset));
  if (plan.fit) s += "; fitted on the frame from these rough points";
  return s;
}

// What the render at `frame` reads at a layer frame, for --dry-run.
std::string readAt(const Settings& p, const Layer& layer, long g) {
  const std::optional<long> shown = layer.shown(g);
  if (!shown) {
    // No picture is shown in either case; membership in past tells a Frame Offset read beyond the
    // ends from a gap taken as black.
    return layer.past.count(g) != 0 ? "frame " + std::to_string(g) + " transparent (past the ends)"
                                    : "frame " + std::to_string(g) + " transparent (missing)";
  }
  std::string s = p.in.at(*shown);
  if (*shown != g && p.in.isSequence())
    s += " (nearest to missing frame " + std::to_string(g) + ")";
  return s;
}

}  // namespace

void printDryRun(const Plan& plan) {
  const Settings& p = plan.settings;
  for (const FrameStep& step : plan.steps) {
    std::string reads;
    // planOf puts the frame's own picture first and the one at its Frame Offset second, when that
    // offset is not 0.
    for (long g : step.reads) reads += (reads.empty() ? "" : ", ") + readAt(p, plan.layer, g);
    // An image without frame numbers is not given one.
    const std::string which = p.numbered ? "frame " + std::to_string(step.frame) : "image";
    std::printf("%s: read %s; write %s; %s\n", which.c_str(), reads.c_str(), step.output.c_str(),
                controlsOf(plan, step).c_str());
  }
}

}  // namespace cli

#include "cli/sequence/dry_run.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "cli/io/plate.h"
#include "host/fixed.h"
#include "params/param_ids.h"
#include "params/removal_styles.h"

namespace cli {
namespace {

// At most four decimals, as 16.16 fixed point holds them: 0.01, not 0.00999451.
std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

// The controls as the render at `frame` reads them, for --dry-run; points
// in display-window pixels, as they were given, for a layer whose top left
// lies at `origin` in the display window. `wires`, when there are any, are
// already in display-window pixels and stand in for the point controls.
std::string controlsAt(Effect& effect, long frame, Offset origin,
                       const std::vector<std::vector<LayerPoint>>& wires) {
  std::string s;
  standin::Host& host = effect.host();
  bool wiresSaid = false;
  for (A_long i = 1; i < host.paramCount(); ++i) {
    const PF_ParamDef d = host.paramAt(i, A_long(frame), standin::RenderSettings{});
    std::string v;
    if (d.param_type == PF_Param_POINT && !wires.empty()) {
      if (wiresSaid) continue;
      wiresSaid = true;
      for (std::size_t k = 0; k < wires.size(); ++k) {
        s.append(s.empty() ? "Wire " : ", Wire ").append(std::to_string(k + 1));
        const char* between = " ";
        for (const LayerPoint& p : wires[k]) {
          s.append(between).append(number(p.x)).append(",").append(number(p.y));
          between = ",";
        }
      }
      continue;
    }
    switch (d.param_type) {
      case PF_Param_POINT:
        v = number(fixedToDouble(d.u.td.x_value) + origin.x) + "," +
            number(fixedToDouble(d.u.td.y_value) + origin.y);
        break;
      case PF_Param_POPUP:
        for (const RemovalStyleName& style : kRemovalStyles)
          if (idValue(style.id) == d.u.pd.value) v = style.option;
        if (v.empty()) v = std::to_string(d.u.pd.value);
        break;
      case PF_Param_FIX_SLIDER:
        v = number(fixedToDouble(d.u.fd.value));
        break;
      case PF_Param_SLIDER:
        v = std::to_string(d.u.sd.value);
        break;
      default:
        continue;
    }
    s += (s.empty() ? "" : ", ") + std::string(d.name) + " " + v;
  }
  return s;
}

// What the render at `frame` reads at a layer frame, for --dry-run.
std::string readAt(const Plan& p, const Layer& layer, long g) {
  const std::optional<long> shown = layer.shown(g);
  if (!shown) {
    return layer.past.count(g) != 0 ? "frame " + std::to_string(g) + " transparent (past the ends)"
                                    : "frame " + std::to_string(g) + " transparent (missing)";
  }
  std::string s = p.in.at(*shown);
  if (*shown != g && p.in.isSequence())
    s += " (nearest to missing frame " + std::to_string(g) + ")";
  return s;
}

}  // namespace

void noteIdleControls(const Plan& p, Effect& effect, long frame, const Log& log) {
  const standin::Host& host = effect.host();
  const standin::RenderSettings at{};
  const auto point = [&](ParamId id) {
    const PF_ParamDef d = host.paramAt(idValue(id), A_long(frame), at);
    return std::pair<double, double>{fixedToDouble(d.u.td.x_value), fixedToDouble(d.u.td.y_value)};
  };
  const auto [ax, ay] = point(ParamId::PointA);
  const auto [bx, by] = point(ParamId::PointB);
  const A_long style = host.paramAt(idValue(ParamId::RemovalStyle), A_long(frame), at).u.pd.value;
  const std::string when = p.several() ? " at frame " + std::to_string(frame) : "";
  if (ax == bx && ay == by) {
    log.note("Point A and Point B are the same point" + when +
             ": the wire has no length, and the render changes nothing");
  } else if (style == idValue(RemovalStyle::FrameOffset) && !p.in.isSequence()) {
    log.note(
        "Frame Offset on a still image reads the same picture at every frame: the render "
        "changes nothing");
  } else if (style == idValue(RemovalStyle::FrameOffset) &&
             host.paramAt(idValue(ParamId::FrameOffset), A_long(frame), at).u.sd.value == 0) {
    log.note("Frame Offset 0" + when + " reads the frame itself: the render changes nothing");
  } else if (style == idValue(RemovalStyle::DisplaceHorizontal)) {
    constexpr double kLevel = 3;  // degrees
    const double angle = std::atan2(std::abs(by - ay), std::abs(bx - ax)) * 180 / 3.14159265358979;
    if (angle < kLevel) {
      char degrees[16];
      std::snprintf(degrees, sizeof degrees, "%.1f", angle);
      log.note("Displace Horizontal on a wire " + std::string(degrees) +
               " degrees from horizontal" + when +
               " takes its pixels along the wire, so it changes next to nothing; Displace takes "
               "them across it");
    }
  }
}

void printDryRun(const FrameReads& fr, Effect& effect, const WiresAt& wires) {
  const Offset origin = layerOrigin(fr.layer.info.spec);
  for (long f : fr.plan.frames) {
    std::string reads;
    for (long g : fr.needs(f)) reads += (reads.empty() ? "" : ", ") + readAt(fr.plan, fr.layer, g);
    // An image without frame numbers is not given one.
    const std::string which = fr.plan.numbered ? "frame " + std::to_string(f) : "image";
    std::printf("%s: read %s; write %s; %s\n", which.c_str(), reads.c_str(),
                fr.plan.out.at(f).c_str(),
                controlsAt(effect, f, origin, wires ? wires(f) : WiresAt::result_type{}).c_str());
  }
}

}  // namespace cli

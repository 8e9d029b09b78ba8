/*
 * Declares the command line options that say where the wires are, and turns what was typed into
 * one source of wires. A wire can come from two points, from repeated point lists or from a track
 * file, and wireSourceOf rejects mixtures before it builds anything.
 */
#include "cli/wires/wire_source.h"

#include "cli/shared/errors.h"
#include "cli/shared/options.h"
#include "cli/wires/wire_sources.h"
#include "params/control_names.h"

namespace cli {

void addWireOptions(CLI::App& command, WireOptions& o, WireUse use) {
  const auto text = [&](const char* name, const char* type, std::optional<std::string>& into,
                        const std::string& help) {
    addText(command, name, type, into, help, "Wire");
  };
  // Taken from the control table so that the help names the points as the controls are named.
  const std::string a = controlName(ParamId::PointA).name, b = controlName(ParamId::PointB).name;
  const bool render = use == WireUse::Render;
  text("--point-a", "X,Y", o.pointA,
       render
           ? a + ": X,Y in display-window pixels (default 50 %, 75 % of the display window)"
           : std::string("A rough point near one end of the wire, X,Y in display-window pixels"));
  text("--point-b", "X,Y", o.pointB,
       render ? b + ": X,Y in display-window pixels (default 50 %, 25 % of the display window)"
              : std::string("A rough point near its other end"));
  addRepeated(command, "--wire", "X1,Y1,X2,Y2[,X3,Y3...]", o.wires,
              render ? "A wire through points instead of --point-a and --point-b; one "
                       "through three or more bends there; may be given several times: each "
                       "is rebuilt in turn"
                     : "A wire through rough points, instead of the two points; a sagging one "
                       "through three or more; may be given several times",
              "Wire");
  // Other uses never register --track, so `o.track` is not set from their command line.
  if (render) {
    text("--track", "FILE", o.track,
         "CSV of frame,ax,ay,bx,by[,wire]: the points on every frame, as a tracker exports "
         "them; a bent wire a line a segment");
  }
}

std::unique_ptr<const WireSource> wireSourceOf(const WireOptions& o, bool needGiven) {
  // Either point alone is enough to clash with --track or --wire.
  const bool points = o.pointA || o.pointB;
  if (o.track && points) {
    fail(Exit::Usage,
         "--track places both points on every frame: leave out --point-a and --point-b");
  }
  if (o.track && !o.wires.empty()) {
    fail(Exit::Usage, "--wire places the wires on every frame: leave out --track");
  }
  if (!o.wires.empty() && points) {
    fail(Exit::Usage, "--wire places the wires: leave out --point-a and --point-b");
  }
  // At most one way of placing wires is left by now, so the order of these returns does not
  // matter.
  if (o.track) return trackFileSource(*o.track);
  if (!o.wires.empty()) return wireListSource(o.wires);
  // Also reached when nothing was typed; `needGiven` is handed on for that source to apply.
  return pointControlsSource(o.pointA, o.pointB, needGiven);
}

// Must count as segmentsOf in wire_fitting.cpp does, or the number would not match the segments
// fitted: A, A, B is one segment in both.
std::size_t segmentCount(const Wires& wires) {
  std::size_t n = 0;
  for (const Wire& w : wires) {
    // Starting at 1 keeps an empty wire from being indexed.
    for (std::size_t i = 1; i < w.size(); ++i)
      if (w[i].x != w[i - 1].x || w[i].y != w[i - 1].y) ++n;
  }
  return n;
}

}  // namespace cli

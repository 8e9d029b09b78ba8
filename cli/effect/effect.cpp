/*
 * Loads an effect module, hosts it inside this process and renders frames through it. The
 * constructor loads the file and finds its entry point; apply then runs both set-ups and checks
 * the declared controls, which has to happen before controls are set or read. setControls turns
 * typed text into host values, with names and ranges taken from the module's own declarations,
 * setPoints replaces the two points with plain numbers, and render runs one frame.
 */
#include "cli/effect/effect.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "cli/shared/errors.h"
#include "cli/shared/numbers.h"
#include "cli/shared/points.h"
#include "cli/shared/text.h"
#include "host/fixed.h"
#include "params/param_ids.h"
#include "params/removal_styles.h"

#ifndef FERROWISP_MODULE_FILE
#define FERROWISP_MODULE_FILE "Ferrowisp.so"
#endif
#ifndef FERROWISP_INSTALL_MODULE_DIR
// Relative to the folder above the program's: a program in /opt/x/bin looks in
// /opt/x/lib/ferrowisp.
#define FERROWISP_INSTALL_MODULE_DIR "lib/ferrowisp"
#endif

namespace cli {
namespace fs = std::filesystem;
namespace {

// Tests the path first so that a missing file and a folder get their own messages; what the loader
// throws becomes a module failure with its text kept.
standin::Module load(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) fail(Exit::Module, "module file '" + path + "' does not exist");
  if (fs::is_directory(path, ec)) fail(Exit::Module, "module file '" + path + "' is a directory");
  try {
    return standin::Module(path);
  } catch (const std::exception& e) {
    fail(Exit::Module, std::string("cannot load the module: ") + e.what());
  }
}

// Six significant digits without trailing zeros, so a limit reads as 0.5 and not 0.500000.
std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

// Splits the module's choices at '|': "A|B" gives two entries, an empty text gives one empty entry
// and a null pointer none. Entry 0 belongs to popup value 1.
std::vector<std::string> popupChoices(const PF_ParamDef& def) {
  std::vector<std::string> out;
  const char* names = def.u.pd.u.namesptr;
  if (names == nullptr) return out;
  std::string all(names);
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = all.find('|', start);
    out.push_back(all.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) return out;
    start = bar + 1;
  }
}

}  // namespace

std::string errorName(PF_Err err) {
  const char* name = nullptr;
  switch (err) {
    case PF_Err_NONE:
      name = "PF_Err_NONE";
      break;
    case PF_Err_OUT_OF_MEMORY:
      name = "PF_Err_OUT_OF_MEMORY";
      break;
    case PF_Err_INVALID_INDEX:
      name = "PF_Err_INVALID_INDEX";
      break;
    case PF_Err_BAD_CALLBACK_PARAM:
      name = "PF_Err_BAD_CALLBACK_PARAM";
      break;
    default:
      break;
  }
  return std::to_string(err) +
         (name ? std::string(" (") + name + ")" : std::string(" (not a host error code)"));
}

// From the program's own path, so an installed tree works wherever it is
// unpacked; a module beside the program (a build tree) comes first.
std::string programFolder() {
  char buf[4096] = {};
  // readlink adds no terminating null, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  const fs::path own = fs::path(std::string(buf, std::size_t(n))).parent_path();
  std::error_code ec;
  if (fs::exists(own / FERROWISP_MODULE_FILE, ec)) return own.string();
  const fs::path installed = own.parent_path() / FERROWISP_INSTALL_MODULE_DIR;
  if (fs::exists(installed / FERROWISP_MODULE_FILE, ec)) return installed.string();
  // Neither place holds the module: the program's own folder is returned, and load then reports
  // the path there as missing.
  return own.string();
}

std::string defaultModulePath() {
  return (fs::path(programFolder()) / FERROWISP_MODULE_FILE).string();
}

// load(path_) needs path_ declared before module_ in the class, as members are initialised in that
// order.
Effect::Effect(const std::string& modulePath, int threads)
    // Absolute, so the loader does not search its library path for a bare name.
    : path_(fs::absolute(modulePath).lexically_normal().string()), module_(load(path_)) {
  if (module_.mainEntry() == nullptr) {
    fail(Exit::Module,
         "module file '" + path_ + "' exports no MainEntry: it is not an effect module");
  }
  // The host is given a pointer into the module's code, so module_ has to stay loaded as long as
  // host_ is in use.
  host_ = std::make_unique<standin::Host>(module_.mainEntry(), standin::HostOptions{threads});
  host_->setLogging(false);  // a sequence would otherwise grow the call log without end
}

void Effect::apply(std::shared_ptr<const standin::FrameSource> layer) {
  host_->setLayer(std::move(layer));
  const PF_Err g = host_->globalSetup().error;
  if (g != PF_Err_NONE)
    fail(Exit::Effect, "the module failed global set-up with error " + errorName(g));
  const PF_Err p = host_->paramsSetup().error;
  if (p != PF_Err_NONE)
    fail(Exit::Effect, "the module failed parameter set-up with error " + errorName(p));
  // The controls this renderer sets must be what the module declared.
  const PF_ParamType kinds[] = {PF_Param_LAYER,      PF_Param_POINT,      PF_Param_POINT,
                                PF_Param_POPUP,      PF_Param_FIX_SLIDER, PF_Param_FIX_SLIDER,
                                PF_Param_FIX_SLIDER, PF_Param_SLIDER};
  // kinds is indexed by parameter number, so it must keep the module's order and have at least
  // kParamCount entries. A wrong count stops the loop before param is called. The check matters
  // later too: setControls reads the union in each definition by these types.
  bool fits = host_->paramCount() == kParamCount;
  for (A_long i = 0; fits && i < kParamCount; ++i) fits = host_->param(i).param_type == kinds[i];
  if (!fits)
    fail(Exit::Module, "module file '" + path_ + "' does not declare the controls of Ferrowisp");
}

// A control without text keeps the value the host has. Controls are applied one after the other,
// so a failure at --slope comes after --thickness has been set.
void Effect::setControls(const ControlValues& v) {
  const auto point = [&](const std::optional<std::string>& text, ParamId id, const char* option) {
    if (!text) return;
    const LayerPoint p = parsePoint(*text, option, host_->param(idValue(id)).name);
    host_->setPoint(idValue(id), p.x, p.y);
  };
  point(v.pointA, ParamId::PointA, "--point-a");
  point(v.pointB, ParamId::PointB, "--point-b");

  if (v.style) {
    const PF_ParamDef def = host_->param(idValue(ParamId::RemovalStyle));
    std::string list;
    A_long chosen = 0;
    // Goes through the whole table even after a match, since it also builds the list for the
    // message: four styles read "a, b, c or d". 0 can mean no match because popup values start at
    // 1.
    for (std::size_t i = 0; i < kRemovalStyles.size(); ++i) {
      const RemovalStyleName& style = kRemovalStyles[i];
      if (style.option == optionToken(*v.style)) chosen = idValue(style.id);
      list += (i == 0                           ? ""
               : i + 1 == kRemovalStyles.size() ? " or "
                                                : ", ") +
              std::string(style.option);
    }
    if (chosen == 0)
      fail(Exit::Usage, "--style '" + *v.style + "' is not a " + def.name + ": use " + list);
    host_->setPopup(idValue(ParamId::RemovalStyle), chosen);
  }

  // A percent control takes a fraction or a percentage: with a range of 0 to 1, 50% is stored as
  // 0.5, while a bare 50 is refused as out of range. On other controls the sign stays in the text
  // readNumber gets.
  const auto fixed = [&](const std::optional<std::string>& text, ParamId id, const char* option) {
    if (!text) return;
    const PF_ParamDef def = host_->param(idValue(id));
    const PF_FixedSliderDef& fd = def.u.fd;
    const bool percent = (fd.display_flags & PF_ValueDisplayFlag_PERCENT) != 0;
    std::string t = *text;
    bool typedPercent = false;
    if (percent && !t.empty() && t.back() == '%') {
      t.pop_back();
      typedPercent = true;
    }
    double value = 0;
    const double lo = fixedToDouble(fd.valid_min);
    const double hi = fixedToDouble(fd.valid_max);
    std::string range = number(lo) + " to " + number(hi);
    if (percent) range += " (or " + number(lo * 100) + "% to " + number(hi * 100) + "%)";
    // NaN has to be stopped here: it compares false with both limits and would pass the range test
    // below.
    if (!readNumber(t, value) || !std::isfinite(value))
      fail(Exit::Usage, std::string(option) + " '" + *text + "' is not a number: " + def.name +
                            " takes " + range);
    // Comes before the range test, because the limits are in the stored unit, not in percent.
    if (typedPercent) value /= 100.0;
    if (value < lo || value > hi) {
      fail(Exit::Usage, std::string(option) + " " + *text + " is outside the range of " + def.name +
                            ": " + range);
    }
    host_->setFixed(idValue(id), value);
  };
  fixed(v.thickness, ParamId::Thickness, "--thickness");
  fixed(v.slope, ParamId::Slope, "--slope");
  fixed(v.mirrorBlend, ParamId::MirrorBlend, "--mirror-blend");

  if (v.frameOffset) {
    const PF_ParamDef def = host_->param(idValue(ParamId::FrameOffset));
    const std::string range =
        std::to_string(def.u.sd.valid_min) + " to " + std::to_string(def.u.sd.valid_max);
    long value = 0;
    const std::string& t = *v.frameOffset;
    if (!readNumber(t, value)) {
      fail(Exit::Usage, "--frame-offset '" + t + "' is not a whole number of frames: " + def.name +
                            " takes " + range);
    }
    // Compared as long, before the cast to the 32-bit A_long; otherwise 4294967301 would wrap to 5
    // and be accepted.
    if (value < def.u.sd.valid_min || value > def.u.sd.valid_max) {
      fail(Exit::Usage,
           "--frame-offset " + t + " is outside the range of " + def.name + ": " + range);
    }
    host_->setSlider(idValue(ParamId::FrameOffset), A_long(value));
  }
}

// Takes pixel numbers without the parsing of setControls and replaces both points; the other
// controls stay.
void Effect::setPoints(double ax, double ay, double bx, double by) {
  host_->setPoint(idValue(ParamId::PointA), ax, ay);
  host_->setPoint(idValue(ParamId::PointB), bx, by);
}

A_long Effect::style() const { return host_->param(idValue(ParamId::RemovalStyle)).u.pd.value; }

std::string Effect::styleName() const {
  const std::vector<std::string> choices =
      popupChoices(host_->param(idValue(ParamId::RemovalStyle)));
  // Popup value 2 is choices[1]; a value outside the list is returned as its number.
  const A_long v = style();
  return v >= 1 && std::size_t(v) <= choices.size() ? choices[std::size_t(v) - 1]
                                                    : std::to_string(v);
}

void Effect::render(const standin::FrameOptions& options, standin::World& output,
                    const std::string& what) {
  const standin::FrameResult r = host_->renderFrame(options, output);
  // Pre-render is tested first so that the message names the stage that failed.
  if (r.preRenderError != PF_Err_NONE) {
    fail(Exit::Effect,
         "the module failed pre-render of " + what + " with error " + errorName(r.preRenderError));
  }
  if (r.error != PF_Err_NONE) {
    fail(Exit::Effect, "the module failed rendering " + what + " with error " + errorName(r.error));
  }
}

}  // namespace cli

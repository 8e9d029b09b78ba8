#include "cli/commands/about_command.h"

#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands/command.h"
#include "cli/effect/effect.h"
#include "cli/shared/errors.h"
#include "ferrowisp_version.h"
#include "host/fixed.h"
#include "params/param_ids.h"

namespace cli {
namespace {

// An absent string prints as (none), which keeps it apart from one that was given but is empty.
std::string text(const std::optional<std::string>& s) { return s ? *s : "(none)"; }

// Reads the code from its high byte down, so 0x41424344 gives ABCD. The cast to unsigned comes
// first so that a negative value shifts in zeros. A byte outside 32 to 126 becomes a question
// mark, which keeps the result at four characters.
std::string fourCC(A_long v) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = char((std::uint32_t(v) >> shift) & 0xFF);
    s += c >= 32 && c < 127 ? c : '?';
  }
  return s;
}

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

// Each bit that has a name is cleared once named, so whatever is left at the end has no name here
// and is shown in hex. With names for 2 and 4, the value 0x0A gives the name of 2 and then
// 0x00000008.
std::string flagNames(std::uint32_t v,
                      std::initializer_list<std::pair<std::uint32_t, const char*>> names) {
  std::string s;
  for (const auto& [bit, name] : names) {
    if ((v & bit) == 0) continue;
    s += (s.empty() ? "" : ", ") + std::string(name);
    v &= ~bit;
  }
  if (v != 0) s += (s.empty() ? "" : ", ") + hex(v);
  return s.empty() ? "none" : s;
}

// Unpacks the version word: the build in the low 9 bits, then 2 bits of stage, 4 of the third
// number and 4 of the second. The first number is split, 3 bits at 19 and 4 higher ones at 26. So
// 0x00091E04 reads as 1.2.3 release, build 4, and a first number of 9 sets bits 19 and 26.
std::string version(std::uint32_t v) {
  static const char* kStages[] = {"develop", "alpha", "beta", "release"};
  const std::uint32_t major = ((v >> 19) & 7) | (((v >> 26) & 15) << 3);
  return std::to_string(major) + "." + std::to_string((v >> 15) & 15) + "." +
         std::to_string((v >> 11) & 15) + " " + kStages[(v >> 9) & 3] + ", build " +
         std::to_string(v & 511) + " (" + hex(v) + ")";
}

std::string fixedText(PF_Fixed v, bool percent) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", fixedToDouble(v));
  std::string s = buf;
  if (percent) {
    std::snprintf(buf, sizeof buf, " (%g%%)", fixedToDouble(v) * 100);
    s += buf;
  }
  return s;
}

}  // namespace

void runVersion(const std::string& modulePath) {
  std::printf("ferrowisp %s\n", version::kText);
  // This program's version is flushed before the module is loaded, so it is still shown when
  // loading or global set-up fails.
  std::fflush(stdout);
  Effect effect(modulePath, 1);
  const standin::Outcome global = effect.host().globalSetup();
  if (global.error != PF_Err_NONE) {
    fail(Exit::Effect, "the module failed global set-up with error " + errorName(global.error));
  }
  std::printf("module %s %s\n", effect.path().c_str(),
              version(std::uint32_t(global.out.my_version)).c_str());
}

void runAbout(const std::string& modulePath) {
  Effect effect(modulePath, 1);
  standin::Host& host = effect.host();

  const standin::Outcome about = host.about();
  if (about.error != PF_Err_NONE)
    fail(Exit::Effect, "the module failed About with error " + errorName(about.error));
  // The host breaks the About text's lines at carriage returns.
  std::printf("About\n");
  std::string line;
  // The terminating null ends a line just as a carriage return does, so the last line is printed
  // too, and only then does the loop stop. Empty lines are printed without the indent.
  for (const char* c = about.out.return_msg;; ++c) {
    if (*c == '\r' || *c == '\0') {
      if (line.empty()) {
        std::printf("\n");
      } else {
        std::printf("  %s\n", line.c_str());
      }
      line.clear();
      if (*c == '\0') break;
    } else {
      line += *c;
    }
  }
  std::printf("\nRegistration (PluginDataEntryFunction2)\n");
  if (effect.module().pluginDataEntry() == nullptr) {
    std::printf("  the module exports no PluginDataEntryFunction2\n");
  } else {
    const standin::RegistrationResult reg =
        standin::registerModule(effect.module().pluginDataEntry());
    // An error here does not end the report: the calls that were recorded are still listed, and
    // global set-up follows.
    if (reg.error != PF_Err_NONE)
      std::printf("  returned error %s\n", errorName(reg.error).c_str());
    for (const standin::Registration& r : reg.calls) {
      std::printf("  Name          %s\n", text(r.name).c_str());
      std::printf("  Match name    %s\n", text(r.matchName).c_str());
      std::printf("  Category      %s\n", text(r.category).c_str());
      std::printf("  Entry point   %s\n", text(r.entryPoint).c_str());
      std::printf("  Kind          '%s' (%s)\n", fourCC(r.type).c_str(),
                  hex(std::uint32_t(r.type)).c_str());
      std::printf("  Effect API    %d.%d\n", int(r.apiVersionMajor), int(r.apiVersionMinor));
      std::printf("  Reserved info %d\n", int(r.reservedInfo));
      std::printf("  Support URL   %s\n", text(r.supportUrl).c_str());
    }
  }

  const standin::Outcome global = host.globalSetup();
  if (global.error != PF_Err_NONE) {
    fail(Exit::Effect, "the module failed global set-up with error " + errorName(global.error));
  }
  std::printf("\nGlobal set-up\n");
  std::printf("  Version       %s\n", version(std::uint32_t(global.out.my_version)).c_str());
  std::printf("  Out flags     %s: %s\n", hex(std::uint32_t(global.out.out_flags)).c_str(),
              flagNames(std::uint32_t(global.out.out_flags),
                        {{PF_OutFlag_USE_OUTPUT_EXTENT, "USE_OUTPUT_EXTENT"},
                         {PF_OutFlag_DEEP_COLOR_AWARE, "DEEP_COLOR_AWARE"},
                         {PF_OutFlag_SEND_UPDATE_PARAMS_UI, "SEND_UPDATE_PARAMS_UI"}})
                  .c_str());
  std::printf("  Out flags 2   %s: %s\n", hex(std::uint32_t(global.out.out_flags2)).c_str(),
              flagNames(std::uint32_t(global.out.out_flags2),
                        {{PF_OutFlag2_SUPPORTS_SMART_RENDER, "SUPPORTS_SMART_RENDER"},
                         {PF_OutFlag2_FLOAT_COLOR_AWARE, "FLOAT_COLOR_AWARE"},
                         {PF_OutFlag2_SUPPORTS_THREADED_RENDERING, "SUPPORTS_THREADED_RENDERING"}})
                  .c_str());

  const standin::Outcome params = host.paramsSetup();
  if (params.error != PF_Err_NONE) {
    fail(Exit::Effect, "the module failed parameter set-up with error " + errorName(params.error));
  }
  std::printf("\nControls (%d parameters, the layer first)\n", int(params.out.num_params));
  // Indexed by a control's position, not by its id, so the entries must stay in the order in which
  // the module adds its controls. Entry 0 stands for the layer, and a control past the end of the
  // table gets an empty option column.
  static const char* kOptions[] = {
      "",        "--point-a",      "--point-b",     "--style", "--thickness",
      "--slope", "--mirror-blend", "--frame-offset"};
  for (A_long i = 1; i < host.paramCount(); ++i) {
    const PF_ParamDef d = host.param(i);
    std::string what;
    switch (d.param_type) {
      case PF_Param_POINT:
        what = "point, default " + fixedText(d.u.td.x_dephault, false) + " %, " +
               fixedText(d.u.td.y_dephault, false) + " % of the layer";
        break;
      case PF_Param_POPUP:
        // The null check matters because appending a null pointer to a std::string is undefined.
        what = std::string("popup: ") + (d.u.pd.u.namesptr ? d.u.pd.u.namesptr : "") +
               ", default " + std::to_string(d.u.pd.dephault);
        break;
      case PF_Param_FIX_SLIDER: {
        const bool pc = (d.u.fd.display_flags & PF_ValueDisplayFlag_PERCENT) != 0;
        what = fixedText(d.u.fd.valid_min, pc) + " to " + fixedText(d.u.fd.valid_max, pc) +
               ", default " + fixedText(d.u.fd.dephault, pc);
        break;
      }
      case PF_Param_SLIDER:
        what = std::to_string(d.u.sd.valid_min) + " to " + std::to_string(d.u.sd.valid_max) +
               ", default " + std::to_string(d.u.sd.dephault);
        break;
      default:
        what = "type " + std::to_string(d.param_type);
        break;
    }
    const char* option = i < A_long(std::size(kOptions)) ? kOptions[i] : "";
    std::printf("  %d  %-14s %-15s %s\n", int(d.uu.id), d.name, option, what.c_str());
  }
  std::printf("\nModule file   %s\n", effect.path().c_str());
}

namespace {

class AboutCommand final : public Command {
 public:
  AboutCommand(CLI::App& program, ProgramOptions& options)
      : Command(program, "about",
                "Print the module's About text and registration, as the host reads them"),
        options_(options) {
    addModuleOption(app(), options);
  }
  void run(Log&) override { runAbout(options_.module); }

 private:
  // Held by reference because the parser fills in the module path after this object is made; run
  // reads it later.
  ProgramOptions& options_;
};

}  // namespace

std::unique_ptr<Command> aboutCommand(CLI::App& program, ProgramOptions& options) {
  return std::make_unique<AboutCommand>(program, options);
}

}  // namespace cli

// ferrowisp: renders images and sequences through the effect module the way
// the host does, for trying a fix on a frame and for pipelines.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands/about_command.h"
#include "cli/commands/demo_command.h"
#include "cli/commands/fit_command.h"
#include "cli/commands/render_command.h"
#include "cli/commands/track_command.h"
#include "cli/effect/effect.h"
#include "cli/io/image_io.h"
#include "cli/sequence/workers.h"
#include "cli/shared/errors.h"
#include "cli/shared/large_blocks.h"
#include "cli/shared/signals.h"
#include "cli/shared/temp_files.h"
#include "cli/shared/text.h"
#include "cli/shared/usage.h"

namespace {

// Everything arrives as text and is checked by the renderer itself, so every
// mistake gets the same one-line message, with the control's range.
CLI::Option* text(CLI::App* app, const char* name, const char* type,
                  std::optional<std::string>& into, const char* help) {
  return app
      ->add_option_function<std::string>(
          name, [&into](const std::string& v) { into = v; }, help)
      ->type_name(type);
}

int report(const cli::Log& log, cli::Exit exit, const std::string& message) {
  // A failure that follows an interrupt is its echo: the signal ends the run.
  cli::SignalThread::awaitEndIfInterrupted();
  log.error(static_cast<int>(exit), message);
  return static_cast<int>(exit);
}

// The names of each option `sub` and the program take, with their dashes;
// `single`: only those that take one value or none.
std::vector<std::vector<std::string>> optionSpellings(const CLI::App& app, const CLI::App* sub,
                                                      bool single) {
  std::vector<std::vector<std::string>> options;
  for (const CLI::App* a : {&app, sub}) {
    if (a == nullptr) continue;
    for (const CLI::Option* o : a->get_options()) {
      if (!o->nonpositional() || (single && o->get_items_expected_max() > 1)) continue;
      std::vector<std::string>& names = options.emplace_back();
      for (const std::string& l : o->get_lnames()) names.push_back("--" + l);
      for (const std::string& n : o->get_snames()) names.push_back("-" + n);
    }
  }
  return options;
}

std::vector<std::string> optionNames(const CLI::App& app, const CLI::App* sub) {
  std::vector<std::string> names;
  for (const std::vector<std::string>& o : optionSpellings(app, sub, false))
    names.insert(names.end(), o.begin(), o.end());
  return names;
}

// An option misspelt or given twice, said before the parser's own words.
std::optional<std::string> usageMistake(CLI::App& app, int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const CLI::App* sub = nullptr;
  std::vector<std::string> commands;
  for (const CLI::App* c : app.get_subcommands([](const CLI::App*) { return true; }))
    commands.push_back(c->get_name());
  std::size_t first = 0;
  for (; first < args.size() && sub == nullptr; ++first) {
    if (std::find(commands.begin(), commands.end(), args[first]) != commands.end())
      sub = app.get_subcommand(args[first]);
  }
  const std::string where = sub != nullptr ? "ferrowisp " + sub->get_name() : "ferrowisp";
  const std::vector<std::string> all = optionNames(app, sub);
  for (const std::string& a : args) {
    const bool option =
        a.size() > 1 && a[0] == '-' && (std::isalpha((unsigned char)a[1]) || a[1] == '-');
    if (a == "--") break;  // what follows is no option
    if (!option || a == "-h" || a == "--help") continue;
    const std::string name = a.substr(0, a.find('='));
    if (std::find(all.begin(), all.end(), name) != all.end()) continue;
    const std::optional<std::string> meant = cli::nearestName(name, all);
    return "unknown option " + name + " of " + where +
           (meant ? ": did you mean " + *meant + "?" : " (see " + where + " --help)");
  }
  if (sub == nullptr) {
    for (const std::string& a : args) {
      if (a.empty() || a[0] == '-') continue;
      if (const std::optional<std::string> meant = cli::nearestName(a, commands))
        return "'" + a + "' is not a command of ferrowisp: did you mean " + *meant + "?";
      break;
    }
  }
  const std::vector<std::string> after(args.begin() + std::ptrdiff_t(first), args.end());
  if (const auto twice = cli::repeatedOption(after, optionSpellings(app, sub, true))) {
    const std::vector<std::string>& s = twice->spellings;
    std::string names = s.front();
    for (std::size_t i = 1; i < s.size(); ++i) names += (i + 1 == s.size() ? " and " : ", ") + s[i];
    return names + (s.size() > 1 ? " are one option, given " : " is given ") +
           std::to_string(twice->times) + " times: give it once";
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  cli::useLargeBlocks();
  const cli::SignalThread signals;
  cli::keepLibraryThreadsInBudget();

  CLI::App app{"Ferrowisp wire removal, rendered through the effect module as the host renders it.",
               "ferrowisp"};
  app.require_subcommand(0, 1);
  std::string module = cli::defaultModulePath();
  const std::string moduleHelp =
      "The effect module file to load (default: the one built beside this program)";
  app.add_option("--module", module, moduleHelp)->type_name("FILE");
  bool showVersion = false;
  app.add_flag("--version", showVersion, "Print this program's version and the module's");

  cli::RenderRequest render;
  CLI::App* r =
      app.add_subcommand("render", "Render one image, or a numbered sequence, through the effect");
  r->add_option(
       "IN", render.input,
       "Input image, or a sequence such as plate.%04d.exr, plate.####.exr or plate.@@@@.exr")
      ->required()
      ->type_name("PATH");
  r->add_option("OUT", render.output, "Output image or sequence; .exr, .png, .tif, .dpx or .jpg")
      ->required()
      ->type_name("PATH");
  r->add_option("--module", module, moduleHelp)->type_name("FILE");
  text(r, "--frames", "LIST", render.frames,
       "Frames of a sequence to render: 1001-1100, 1001-1100x4 (every 4th), 1001,1005,1010-1020");
  text(r, "--point-a", "X,Y", render.controls.pointA,
       "Point A: X,Y in display-window pixels (default 50 %, 75 % of the display window)");
  text(r, "--point-b", "X,Y", render.controls.pointB,
       "Point B: X,Y in display-window pixels (default 50 %, 25 % of the display window)");
  text(r, "--style", "NAME", render.controls.style,
       "Removal Style: fade, frame-offset, displace or displace-horizontal (default displace)");
  text(r, "--thickness", "VALUE", render.controls.thickness, "Thickness: 0 to 100 (default 2)");
  text(r, "--slope", "VALUE", render.controls.slope, "Slope: 0 to 1, or 0% to 100% (default 0.5)");
  text(r, "--mirror-blend", "VALUE", render.controls.mirrorBlend,
       "Mirror Blend: 0 to 1, or 0% to 100% (default 0.25)");
  text(r, "--frame-offset", "FRAMES", render.controls.frameOffset,
       "Frame Offset: -120 to 120 frames (default 5); reads that other frame of the sequence");
  text(r, "--track", "FILE", render.track,
       "CSV of frame,ax,ay,bx,by[,wire]: the points on every frame, as a tracker exports them; "
       "a bent wire a line a segment");
  text(r, "--keys", "FILE", render.keys,
       "CSV of frame,control,value: any control animated between keys, as the host does");
  text(r, "--depth", "BITS", render.depth,
       "Working depth handed to the module: 8, 16 or 32 (default: the input's)");
  text(r, "--downsample", "N", render.downsample,
       "Render at 1/N resolution, as a preview does (default 1)");
  text(r, "--pixel-aspect", "RATIO", render.pixelAspect,
       "Pixel aspect ratio of the layer: NUM/DEN or a decimal such as 1.5 (default: the file's)");
  text(r, "--compression", "NAME[:LEVEL]", render.outputs.compression,
       "EXR or TIFF compression, such as zip, piz, dwaa:45 (default: the input's)");
  text(r, "--quality", "N", render.outputs.quality, "JPEG quality, 1 to 100 (default 95)");
  text(r, "--datatype", "TYPE", render.outputs.datatype,
       "Pixel format of the output: half, float, uint8 or uint16 (default: the input's precision)");
  text(r, "--iscolorspace", "NAME", render.outputs.inputSpace,
       "The input's colour space, over its tag, without changing a value");
  text(r, "--tocolorspace", "NAME", render.outputs.outputSpace,
       "Convert the result to this colour space on the way out");
  text(r, "--colorconfig", "FILE", render.outputs.colorConfig,
       "OpenColorIO configuration (default: $OCIO, else the built-in spaces)");
  r->add_flag("--legacy", render.legacy,
              "Use the legacy render command instead of smart rendering");
  text(r, "--threads", "N", render.threads,
       "Cores the whole process uses: reading, rendering and writing (default: all)");
  text(
      r, "--view", "VIEW", render.view,
      "result (default), difference (what was touched) or side-by-side (input left, result right)");
  r->add_option("--wire", render.wires,
                "A wire through points instead of --point-a and --point-b; one through three "
                "or more bends there; may be given several times: each is rebuilt in turn")
      ->type_name("X1,Y1,X2,Y2[,X3,Y3...]")
      ->allow_extra_args(false);
  r->add_flag("--fit", render.fit,
              "Fit the wire on every frame from its rough points (--point-a and --point-b, or "
              "--track) and render with the fitted controls; a control given here is kept");
  r->add_flag("-q,--quiet", render.quiet, "No progress bar and no notes");
  r->add_flag("--stats", render.stats, "Print frames per second and where the time went");
  text(r, "--missing-frames", "HOW", render.missingFrames,
       "A frame missing inside the sequence on disk: error (default), black (transparent) or "
       "nearest (the closest frame on disk)");
  r->add_flag("--skip-existing", render.skipExisting,
              "Render only the frames whose output does not exist yet");
  r->add_flag("--no-clobber", render.noClobber,
              "Refuse to overwrite an output that exists, before rendering anything");
  r->add_flag("--dry-run", render.dryRun,
              "Print per frame the files read, the output and the controls; render nothing");
  text(r, "--log-format", "FORMAT", render.logFormat,
       "text (default) or json: one JSON object a line for the notes, the frames, the "
       "statistics and the error");

  cli::DemoRequest demo;
  CLI::App* d = app.add_subcommand(
      "demo", "Remove a wire drawn across the bundled photograph, at all three depths");
  d->add_option("--module", module, moduleHelp)->type_name("FILE");
  text(d, "--out", "DIR", demo.folder,
       "Folder for the pictures (default: demo/ in the build tree)");
  text(d, "--threads", "N", demo.threads, "Render threads (default: all cores)");

  cli::FitRequest fitting;
  CLI::App* f = app.add_subcommand(
      "fit", "Find the wire near rough points and print the controls that remove it");
  f->add_option("IMAGE", fitting.image, "The image the wire is in")->required()->type_name("PATH");
  text(f, "--point-a", "X,Y", fitting.pointA, "A rough point near one end of the wire");
  text(f, "--point-b", "X,Y", fitting.pointB, "A rough point near its other end");
  f->add_option("--wire", fitting.wires,
                "A wire through rough points, instead of the two points; a sagging one through "
                "three or more; may be given several times")
      ->type_name("X1,Y1,X2,Y2[,X3,Y3...]")
      ->allow_extra_args(false);
  f->add_flag("--json", fitting.json, "Print the fit as JSON");

  cli::TrackRequest tracking;
  CLI::App* t = app.add_subcommand(
      "track", "Follow a wire through a shot from rough points on one frame, into a --track file");
  t->add_option("IN", tracking.input, "Input sequence, such as plate.%04d.exr")
      ->required()
      ->type_name("PATH");
  text(t, "--frames", "LIST", tracking.frames, "Frames to track: FIRST-LAST and the like");
  text(t, "--point-a", "X,Y", tracking.pointA,
       "A rough point near one end of the wire, on the start frame");
  text(t, "--point-b", "X,Y", tracking.pointB, "A rough point near its other end");
  t->add_option("--wire", tracking.wires,
                "A wire by rough points, instead of --point-a and --point-b; one through three "
                "or more bends there, a line a segment in the file; may be given several times: "
                "the file then numbers them in a sixth column")
      ->type_name("X1,Y1,X2,Y2[,X3,Y3...]")
      ->allow_extra_args(false);
  text(t, "--start", "FRAME", tracking.start,
       "The frame the points are on (default the first); tracked forwards and backwards from it");
  t->add_option("--out", tracking.out, "The CSV to write: frame,ax,ay,bx,by")
      ->required()
      ->type_name("FILE");
  t->add_flag("-q,--quiet", tracking.quiet, "No progress bar and no notes");

  CLI::App* a = app.add_subcommand(
      "about", "Print the module's About text and registration, as the host reads them");
  a->add_option("--module", module, moduleHelp)->type_name("FILE");

  // A job asking for JSON gets its command-line mistakes in JSON too.
  cli::Log log(cli::LogFormat::Text, false);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const std::string value = a.rfind("--log-format=", 0) == 0      ? a.substr(13)
                              : a == "--log-format" && i + 1 < argc ? argv[i + 1]
                                                                    : "";
    if (cli::lowerCase(value) == "json") log = cli::Log(cli::LogFormat::Json, false);
  }
  if (const std::optional<std::string> mistake = usageMistake(app, argc, argv))
    return report(log, cli::Exit::Usage, *mistake);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return report(log, cli::Exit::Usage, std::string(e.what()) + " (see ferrowisp --help)");
  }

  try {
    if (showVersion) {
      cli::runVersion(module);
    } else if (r->parsed()) {
      render.module = module;
      log =
          cli::Log(render.logFormat ? cli::parseLogFormat(*render.logFormat) : cli::LogFormat::Text,
                   render.quiet);
      cli::SignalThread::reportTo(log);
      cli::runRender(render, log);
    } else if (d->parsed()) {
      demo.module = module;
      cli::runDemo(demo);
    } else if (f->parsed()) {
      cli::runFit(fitting);
    } else if (t->parsed()) {
      log = cli::Log(cli::LogFormat::Text, tracking.quiet);
      cli::SignalThread::reportTo(log);
      cli::runTrack(tracking, log);
    } else if (a->parsed()) {
      cli::runAbout(module);
    } else {
      std::fputs(app.help().c_str(), stdout);
    }
  } catch (const cli::Interrupted&) {
    cli::SignalThread::awaitEndIfInterrupted();
    return report(log, cli::Exit::Internal, "interrupted");
  } catch (const cli::Failure& f) {
    return report(log, f.exit(), f.what());
  } catch (const std::bad_alloc&) {
    return report(log, cli::Exit::Internal, "out of memory");
  } catch (const std::exception& e) {
    return report(log, cli::Exit::Internal, std::string("internal error: ") + e.what());
  }
  if (std::fflush(stdout) != 0)
    return report(log, cli::Exit::Output, "cannot write to standard output");
  return 0;
}

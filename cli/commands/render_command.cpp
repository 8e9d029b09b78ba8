/*
 * Declares the options of the render command and runs it. The constructor ties its options to the
 * fields of one request, so parsing the command line fills it; run then adds the module path,
 * settles the log and hands the request to runRender. There planOf turns the request into a plan,
 * and the plan decides between three ends: nothing left to do, a printed dry run, or executePlan.
 */
#include "cli/commands/render_command.h"

#include "cli/commands/command.h"
#include "cli/sequence/dry_run.h"
#include "cli/sequence/plan.h"
#include "cli/sequence/render_loop.h"
#include "cli/shared/signals.h"
#include "params/control_names.h"

namespace cli {
namespace {

class RenderCommand final : public Command {
 public:
  // The options write into request_ and options_ when the command line is parsed, after this
  // constructor has returned, so both must keep their address until run. options belongs to the
  // caller and has to outlive the command.
  RenderCommand(CLI::App& program, ProgramOptions& options)
      : Command(program, "render", "Render one image, or a numbered sequence, through the effect"),
        options_(options) {
    CLI::App& r = app();
    // Values stay as typed, with no range or syntax check attached here; in runRender, planOf is
    // the first to read them. A default named in a help string is only text in this constructor.
    RenderRequest& rq = request_;
    addRequired(r, "IN", "PATH", rq.input,
                "Input image, or a sequence such as plate.%04d.exr, plate.####.exr or "
                "plate.@@@@.exr");
    addRequired(r, "OUT", "PATH", rq.output,
                "Output image or sequence; .exr, .png, .tif, .dpx or .jpg");
    addModuleOption(r, options);
    const char* frames = "Frames";
    addText(r, "--frames", "LIST", rq.frames,
            "Frames of a sequence to render: 1001-1100, 1001-1100x4 (every 4th), "
            "1001,1005,1010-1020",
            frames);
    addText(r, "--missing-frames", "HOW", rq.missingFrames,
            "A frame missing inside the sequence on disk: error (default), black (transparent) "
            "or nearest (the closest frame on disk)",
            frames);

    // TrackCommand calls the same helper with WireUse::Rough, so a change to it reaches both
    // commands.
    addWireOptions(r, rq.wires, WireUse::Render);
    addFlag(r, "--fit", rq.fit,
            "Fit the wire on every frame from its rough points (--point-a and --point-b, "
            "--wire or --track) and render with the fitted controls; a control given here or "
            "keyed is kept",
            "Wire");

    const char* controls = "Controls";
    // Returns a std::string so that the help texts below can be joined to it with +.
    const auto name = [](ParamId id) { return std::string(controlName(id).name); };
    addText(r, "--style", "NAME", rq.controls.style,
            name(ParamId::RemovalStyle) +
                ": fade, frame-offset, displace or displace-horizontal (default displace)",
            controls);
    addBandControls(r, rq.controls, controls, false);
    // The range is typed here by hand, while Effect::setControls checks against the limits the
    // module declares, so the two have to be changed together. The same goes for the style names
    // above and kRemovalStyles.
    addText(r, "--frame-offset", "FRAMES", rq.controls.frameOffset,
            name(ParamId::FrameOffset) +
                ": -120 to 120 frames (default 5); reads that other frame of the sequence",
            controls);
    addText(r, "--keys", "FILE", rq.keys,
            "CSV of frame,control,value: any control animated between keys, as the host does",
            controls);

    const char* host = "Rendering";
    addText(r, "--depth", "BITS", rq.depth,
            "Working depth handed to the module: 8, 16 or 32 (default: the input's)", host);
    addText(r, "--downsample", "N", rq.downsample,
            "Render at 1/N resolution, as a preview does (default 1)", host);
    addText(r, "--pixel-aspect", "RATIO", rq.pixelAspect,
            "Pixel aspect ratio of the layer: NUM/DEN or a decimal such as 1.5 (default: the "
            "file's)",
            host);
    addFlag(r, "--legacy", rq.legacy, "Use the legacy render command instead of smart rendering",
            host);
    addText(r, "-j,--threads", "N", rq.threads,
            "Cores the whole process uses: reading, rendering and writing (default: all)", host);
    addText(r, "--memory", "SIZE", rq.memory,
            "Frame buffers held at once, read-ahead and write-behind included, such as 2G or "
            "800M (default 1.2G, or half the memory the process may use); never fewer frames than "
            "the render needs",
            host);

    const char* output = "Output";
    addText(r, "--view", "VIEW", rq.view,
            "result (default), difference (what was touched) or side-by-side (input left, result "
            "right)",
            output);
    addText(r, "--compression", "NAME[:LEVEL]", rq.outputs.compression,
            "EXR or TIFF compression, such as zip, piz, dwaa:45 (default: the input's)", output);
    addText(r, "--quality", "N", rq.outputs.quality, "JPEG quality, 1 to 100 (default 95)", output);
    addText(r, "--out-offset", "N", rq.outOffset,
            "Add N to the frame numbers of OUT: --out-offset -1000 writes frames 1001-1100 as "
            "1-100",
            output);
    addFlag(r, "--create-dir", rq.createDir, "Create the output folders that do not exist", output);
    addText(r, "--datatype", "TYPE", rq.outputs.datatype,
            "Pixel format of the output: half, float, uint8 or uint16 (default: the input's "
            "precision)",
            output);

    const char* colour = "Colour";
    addText(r, "--iscolorspace", "NAME", rq.outputs.inputSpace,
            "The input's colour space, over its tag, without changing a value", colour);
    addText(r, "--tocolorspace", "NAME", rq.outputs.outputSpace,
            "Convert the result to this colour space on the way out", colour);
    addText(r, "--colorconfig", "FILE", rq.outputs.colorConfig,
            "OpenColorIO configuration (default: $OCIO, else the built-in spaces)", colour);

    const char* farm = "Farm";
    addFlag(r, "--skip-existing", rq.skipExisting,
            "Render only the frames whose output is not yet a whole image of this run's size, "
            "channels and format",
            farm);
    addFlag(r, "--no-clobber", rq.noClobber,
            "Refuse to overwrite an output that exists, before rendering anything", farm);
    addFlag(r, "--dry-run", rq.dryRun,
            "Print per frame the files read, the output and the controls; render nothing", farm);

    const char* log = "Log";
    addFlag(r, "-q,--quiet", rq.quiet, "No progress bar and no notes", log);
    addFlag(r, "--stats", rq.stats, "Print frames per second and where the time went", log);
    addText(r, "--log-format", "FORMAT", rq.logFormat,
            "text (default) or json: one JSON object a line for the notes, the frames, the "
            "statistics and the error",
            log);
  }

  void run(Log& log) override {
    // Read here and not in the constructor, which runs before the command line is parsed.
    request_.module = options_.module;
    // log is the caller's object, so the chosen format and quietness stay in force after run
    // returns.
    log = log.reformatted(
        request_.logFormat ? parseLogFormat(*request_.logFormat) : LogFormat::Text, request_.quiet);
    // Comes after the reformatting, so that the signal thread is given the log in its final form.
    SignalThread::reportTo(log);
    runRender(request_, log);
  }

 private:
  ProgramOptions& options_;
  RenderRequest request_;
};

}  // namespace

std::unique_ptr<Command> renderCommand(CLI::App& program, ProgramOptions& options) {
  return std::make_unique<RenderCommand>(program, options);
}

void runRender(const RenderRequest& rq, const Log& log) {
  // Filled by planOf through the reference. The last line dereferences it without a check, so a
  // plan that is neither finished nor a dry run must come with an effect.
  std::optional<Effect> effect;
  const Plan plan = planOf(rq, effect);
  // Notes go out before the branches, so they also appear when there is nothing to do or the run
  // is dry.
  for (const std::string& n : plan.notes) log.note(n);
  // Tested before the dry run: with nothing left to do, a dry run ends here too, with empty
  // statistics and no list of frames.
  if (plan.nothingToDo) {
    log.done(RunStats{}, rq.stats);
    return;
  }
  if (plan.settings.dryRun) {
    printDryRun(plan);
    return;
  }
  executePlan(plan, *effect, log, rq.quiet, rq.stats);
}

}  // namespace cli

#include "cli/sequence/settings.h"

#include <sys/stat.h>

#include <filesystem>

#include "cli/shared/errors.h"
#include "cli/shared/numbers.h"
#include "cli/shared/text.h"

namespace cli {
namespace fs = std::filesystem;
namespace {

std::string canonical(const std::string& path) {
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(fs::absolute(path), ec);
  return ec ? fs::absolute(path).lexically_normal().string() : p.string();
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

}  // namespace

standin::Depth parseDepth(const std::string& t) {
  if (t == "8") return standin::Depth::U8;
  if (t == "16") return standin::Depth::U16;
  if (t == "32") return standin::Depth::F32;
  fail(Exit::Usage, "--depth '" + t + "': use 8, 16 or 32 (bits per channel)");
}

MissingFrames parseMissingFrames(const std::string& t) {
  const std::string v = lowerCase(t);
  if (v == "error") return MissingFrames::Error;
  if (v == "black") return MissingFrames::Black;
  if (v == "nearest") return MissingFrames::Nearest;
  fail(Exit::Usage, "--missing-frames '" + t + "': use error, black or nearest");
}

standin::Depth depthFor(const ImageInfo& info) {
  if (info.isFloat) return standin::Depth::F32;
  return info.bits <= 8 ? standin::Depth::U8 : standin::Depth::U16;
}

Settings settingsOf(const RenderRequest& rq) {
  Settings p;
  p.in = FramePattern::parse(rq.input, "IN");
  p.out = FramePattern::parse(rq.output, "OUT");
  checkOutputType(p.out.at(0));
  std::optional<FrameList> list;
  if (rq.frames) list = FrameList::parse(*rq.frames);
  for (const FramePattern* pattern : {&p.in, &p.out}) {
    if (pattern->isSequence() && !list) {
      fail(Exit::Usage, std::string(pattern == &p.in ? "IN" : "OUT") + " '" + pattern->text() +
                            "' is a frame pattern: give the frames to render with --frames, such "
                            "as --frames 1001-1100");
    }
  }
  p.numbered = list.has_value();
  p.frames = list.value_or(FrameList{});
  if (p.frames.count() > 1 && !p.out.isSequence()) {
    fail(Exit::Usage, "--frames " + *rq.frames + " renders " + std::to_string(p.frames.count()) +
                          " frames: OUT needs a frame pattern such as name.%04d.exr");
  }
  p.view = parseView(rq.view.value_or("result"));
  p.threads = rq.threads ? parseCount("--threads", *rq.threads, 1, 1024) : 0;
  p.ds = {1, A_u_long(rq.downsample ? parseCount("--downsample", *rq.downsample, 1, 1000) : 1)};
  if (rq.pixelAspect) p.aspect = parseAspect(*rq.pixelAspect);
  if (rq.depth) p.depth = parseDepth(*rq.depth);
  if (rq.missingFrames) p.missing = parseMissingFrames(*rq.missingFrames);
  p.skipExisting = rq.skipExisting;
  p.noClobber = rq.noClobber;
  p.dryRun = rq.dryRun;
  return p;
}

void refuseToReplaceInput(const std::string& output, const std::string& what,
                          const FramePattern& in, const std::vector<std::string>& inputs) {
  struct stat out {};
  const bool exists = ::stat(output.c_str(), &out) == 0;
  const std::string named = canonical(output);
  for (const std::string& path : inputs) {
    struct stat st {};
    if (canonical(path) == named || (exists && ::stat(path.c_str(), &st) == 0 &&
                                     st.st_dev == out.st_dev && st.st_ino == out.st_ino)) {
      fail(Exit::Usage, what + " '" + output + "' is an input file: refusing to write over it");
    }
  }
  if (!exists || !in.isSequence()) return;
  // A frame of the input sequence that this run does not read is still the
  // plate's: looked up by the file's name in the sequence's own folder.
  const fs::path folder = fs::path(in.at(0)).parent_path();
  if (folder != fs::path(in.at(1)).parent_path()) return;  // a frame token in a folder name
  const fs::path o(output);
  const std::string here = o.parent_path().empty() ? "." : o.parent_path().string();
  if (canonical(here) != canonical(folder.empty() ? "." : folder.string())) return;
  if (const std::optional<long> f = in.frameOf((folder / o.filename()).string())) {
    fail(Exit::Usage, what + " '" + output + "' is frame " + std::to_string(*f) +
                          " of the input sequence '" + in.text() +
                          "' on disk: refusing to write over it");
  }
}

void checkOutputs(const Settings& p, const std::vector<std::string>& inputs) {
  for (long f : p.frames) {
    refuseToReplaceInput(p.out.at(f), "OUT", p.in, inputs);
    if (!p.out.isSequence()) break;
  }
  for (const std::string& dir : outputFolders(p)) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
      fail(Exit::Output,
           "cannot write '" + p.out.text() + "': the folder '" + dir + "' does not exist");
    }
  }
}

std::set<std::string> outputFolders(const Settings& p) {
  std::set<std::string> folders;
  for (long f : p.frames) {
    const fs::path dir = fs::path(p.out.at(f)).parent_path();
    folders.insert(dir.empty() ? "." : dir.string());
    if (!p.out.isSequence()) break;
  }
  return folders;
}

std::vector<long> existingOutputs(const Settings& p) {
  std::vector<long> found;
  for (long f : p.frames) {
    if (exists(p.out.at(f))) found.push_back(f);
    if (!p.out.isSequence()) break;
  }
  return found;
}

void refuseToClobber(const Settings& p) {
  const std::vector<long> found = existingOutputs(p);
  if (found.empty()) return;
  std::string more;
  if (found.size() > 1) more = " (and " + std::to_string(found.size() - 1) + " more)";
  fail(Exit::Output, "output '" + p.out.at(found.front()) + "' exists" + more +
                         ": --no-clobber refuses to overwrite it; --skip-existing renders only "
                         "the frames whose output is missing");
}

}  // namespace cli

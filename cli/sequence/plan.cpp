#include "cli/sequence/plan.h"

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

// The frames of a sequence that exist: its folder listed once when the
// frame number is in the file name, else each frame a render may read tried.
std::set<long> framesOnDisk(const FramePattern& in, const std::set<long>& tried) {
  std::set<long> found;
  const fs::path folder = fs::path(in.at(0)).parent_path();
  if (folder == fs::path(in.at(1)).parent_path()) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder.empty() ? "." : folder, ec)) {
      const std::optional<long> f = in.frameOf((folder / e.path().filename()).string());
      if (f) found.insert(*f);
    }
  } else {
    for (long f : tried)
      if (exists(in.at(f))) found.insert(f);
  }
  return found;
}

std::string span(const std::set<long>& frames) {
  return "frames " + std::to_string(*frames.begin()) + " to " + std::to_string(*frames.rbegin());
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

Plan planOf(const RenderRequest& rq) {
  Plan p;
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
  if (rq.track && (rq.controls.pointA || rq.controls.pointB)) {
    fail(Exit::Usage,
         "--track places both points on every frame: leave out --point-a and --point-b");
  }
  return p;
}

void checkOutputs(const Plan& p, const std::vector<std::string>& inputs) {
  std::set<std::string> names;
  std::set<std::pair<dev_t, ino_t>> ids;
  for (const std::string& path : inputs) {
    names.insert(canonical(path));
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) ids.emplace(st.st_dev, st.st_ino);
  }
  for (long f : p.frames) {
    const std::string o = p.out.at(f);
    struct stat st {};
    if (names.count(canonical(o)) != 0 ||
        (::stat(o.c_str(), &st) == 0 && ids.count({st.st_dev, st.st_ino}) != 0)) {
      fail(Exit::Usage, "OUT '" + o + "' is an input file: refusing to write over it");
    }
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

std::set<std::string> outputFolders(const Plan& p) {
  std::set<std::string> folders;
  for (long f : p.frames) {
    const fs::path dir = fs::path(p.out.at(f)).parent_path();
    folders.insert(dir.empty() ? "." : dir.string());
    if (!p.out.isSequence()) break;
  }
  return folders;
}

std::vector<long> existingOutputs(const Plan& p) {
  std::vector<long> found;
  for (long f : p.frames) {
    if (exists(p.out.at(f))) found.push_back(f);
    if (!p.out.isSequence()) break;
  }
  return found;
}

void refuseToClobber(const Plan& p) {
  const std::vector<long> found = existingOutputs(p);
  if (found.empty()) return;
  std::string more;
  if (found.size() > 1) more = " (and " + std::to_string(found.size() - 1) + " more)";
  fail(Exit::Output, "output '" + p.out.at(found.front()) + "' exists" + more +
                         ": --no-clobber refuses to overwrite it; --skip-existing renders only "
                         "the frames whose output is missing");
}

std::optional<long> Layer::shown(long frame) const {
  const auto it = shows_.find(frame);
  return it == shows_.end() ? std::nullopt : it->second;
}

void Layer::add(const std::string& path, long frame) {
  if (frames.count(frame) != 0) return;
  const ImageInfo seen = probeImage(path);
  if (paths.empty()) {
    info = seen;
  } else if (const std::string differs = layoutDifference(info, seen); !differs.empty()) {
    fail(Exit::Input, "input '" + path + "' does not match '" + paths.front() + "': " + differs +
                          ": the frames of a sequence must be one size, with one set of channels");
  }
  paths.push_back(path);
  frames.insert(frame);
}

void Layer::read(const Plan& p, long g, std::optional<long> from) {
  if (shows_.count(g) != 0) return;
  if (onDisk.count(g) != 0) {
    add(p.in.at(g), g);
    shows_[g] = g;
    return;
  }
  const bool inside = !onDisk.empty() && g > *onDisk.begin() && g < *onDisk.rbegin();
  if (from && !inside) {
    past.insert(g);
    shows_[g] = std::nullopt;
    return;
  }
  if (onDisk.empty() || p.missing == MissingFrames::Error) {
    std::string why = "input '" + p.in.at(g) + "' does not exist";
    if (!onDisk.empty()) {
      why += from ? ": Frame Offset " + std::to_string(g - *from) + " at frame " +
                        std::to_string(*from) + " reads frame " + std::to_string(g)
                  : ": frame " + std::to_string(g);
      why += " is missing from the sequence on disk (" + span(onDisk) +
             "); --missing-frames black or nearest renders it anyway";
    }
    fail(Exit::Input, why);
  }
  filled.insert(g);
  if (p.missing == MissingFrames::Black) {
    shows_[g] = std::nullopt;
    return;
  }
  // The nearest frame on disk; of two as near, the earlier.
  const auto after = onDisk.lower_bound(g);
  long nearest = after == onDisk.end() ? *onDisk.rbegin() : *after;
  if (after != onDisk.begin() && (after == onDisk.end() || g - *std::prev(after) <= *after - g))
    nearest = *std::prev(after);
  add(p.in.at(nearest), nearest);
  shows_[g] = nearest;
}

Layer layerOf(const Plan& p) {
  Layer l;
  if (!p.in.isSequence()) {
    l.onDisk.insert(0);
    l.add(p.in.at(0), 0);
    l.shows_[0] = 0;
    return l;
  }
  l.onDisk = framesOnDisk(p.in, std::set<long>(p.frames.begin(), p.frames.end()));
  for (long f : p.frames) l.read(p, f, std::nullopt);
  // Every rendered frame filled with transparency: the sequence still sizes the layer.
  if (l.paths.empty()) l.add(p.in.at(*l.onDisk.begin()), *l.onDisk.begin());
  return l;
}

void addOffsetFrames(const Plan& p, const std::function<long(long)>& offsetAt, Layer& l) {
  if (!p.in.isSequence()) return;
  std::set<long> tried;
  for (long f : p.frames) tried.insert(f + offsetAt(f));
  for (long f : framesOnDisk(p.in, tried)) l.onDisk.insert(f);
  for (long f : p.frames) {
    const long offset = offsetAt(f);
    if (offset != 0) l.read(p, f + offset, f);
  }
}

}  // namespace cli

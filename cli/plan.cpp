/*
 * Works out and checks what a render reads and writes before frames are rendered. planOf turns the
 * request's texts into a Plan, layerOf probes the input of each frame in the range, and
 * addOffsetFrames extends that Layer with the frames an offset reaches. checkOutputs compares the
 * outputs with the paths it is given, so it covers offset frames only when called after they are
 * added. What cannot be accepted ends in fail, which throws.
 */
#include "cli/plan.h"

#include <sys/stat.h>

#include <filesystem>

#include "cli/errors.h"
#include "cli/options.h"

namespace cli {
namespace fs = std::filesystem;
namespace {

// weakly_canonical resolves links in the part of the path that exists and tidies the rest, so an
// output not yet written still gets a comparable name. On an error the name is only tidied as
// text.
std::string canonical(const std::string& path) {
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(fs::absolute(path), ec);
  return ec ? fs::absolute(path).lexically_normal().string() : p.string();
}

// The error_code form does not throw: a path that cannot be examined counts as absent.
bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

}  // namespace

// Needs at least one frame, as it reads the first and last of the set. Gaps between them show only
// in the count.
std::string frameList(const std::set<long>& frames) {
  if (frames.size() == 1) return "frame " + std::to_string(*frames.begin());
  return std::to_string(frames.size()) + " frames (" + std::to_string(*frames.begin()) + " to " +
         std::to_string(*frames.rbegin()) + ")";
}

// Float input gets F32 whatever its bit count; whole-number samples go up to the next depth, so 10
// bits gets U16.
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
  p.frames = list.value_or(FrameList{});
  // Without a pattern every frame would be written to the same name.
  if (p.frames.count() > 1 && !p.out.isSequence()) {
    fail(Exit::Usage, "--frames " + *rq.frames + " renders " + std::to_string(p.frames.count()) +
                          " frames: OUT needs a frame pattern such as name.%04d.exr");
  }
  p.view = parseView(rq.view.value_or("result"));
  // 0 means the option was not given; it cannot be typed, as the accepted range starts at 1.
  p.threads = rq.threads ? parseCount("--threads", *rq.threads, 1, 1024) : 0;
  // --downsample 2 becomes the scale 1/2; without the option it is 1/1.
  p.ds = {1, A_u_long(rq.downsample ? parseCount("--downsample", *rq.downsample, 1, 1000) : 1)};
  if (rq.pixelAspect) p.aspect = parseAspect(*rq.pixelAspect);
  // Left empty when not given, so the caller can choose a depth from the input once it is probed.
  if (rq.depth) p.depth = parseDepth(*rq.depth);
  if (rq.track && (rq.controls.pointA || rq.controls.pointB)) {
    fail(Exit::Usage,
         "--track places both points on every frame: leave out --point-a and --point-b");
  }
  return p;
}

// Compares by name and by device and inode. A hard link has another name than the input but the
// same inode, and stat follows symbolic links, so both are recognised.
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
    // A plain OUT is the same path at every frame, so one pass is enough.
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
    // A bare file name has an empty parent path, which means the current folder.
    folders.insert(dir.empty() ? "." : dir.string());
    if (!p.out.isSequence()) break;
  }
  return folders;
}

// Needs info and paths.front() from layerOf, since the first frame sets the size. A mismatch
// throws before anything is recorded.
void Layer::add(const std::string& path, long frame) {
  const ImageInfo seen = probeImage(path);
  if (seen.width != info.width || seen.height != info.height) {
    fail(Exit::Input, "input '" + path + "' is " + std::to_string(seen.width) + "x" +
                          std::to_string(seen.height) + ", but '" + paths.front() + "' is " +
                          std::to_string(info.width) + "x" + std::to_string(info.height) +
                          ": the frames of a sequence must be one size");
  }
  paths.push_back(path);
  frames.insert(frame);
}

Layer layerOf(const Plan& p) {
  Layer l;
  l.paths.push_back(p.in.at(p.frames.first()));
  l.info = probeImage(l.paths.front());
  // A still is stored under key 0 whatever the frame number; a sequence under the frame's own
  // number.
  l.frames.insert(p.layerFrame(p.frames.first()));
  if (p.in.isSequence()) {
    for (long f : p.frames)
      if (f != p.frames.first()) l.add(p.in.at(f), f);
  }
  return l;
}

// For frames 1 to 3 and an offset of 2 it wants 3, 4 and 5: 3 is already held, so only 4 and 5 are
// looked for on disk.
void addOffsetFrames(const Plan& p, long offset, Layer& l) {
  for (long f : p.frames) {
    const long g = f + offset;
    if (l.frames.count(g) != 0) continue;
    const std::string path = p.in.at(g);
    if (g >= 0 && exists(path)) {
      l.add(path, g);
    } else {
      // A frame reached only by the offset may be absent and is noted here, while a missing frame
      // of the range itself fails in layerOf.
      l.absent.insert(g);
    }
  }
}

}  // namespace cli

/*
 * Decides which picture stands at each layer frame a render reads, and probes those pictures while
 * the run is still being planned. layerOf goes first: it finds the frames on disk and resolves the
 * rendered ones. addOffsetFrames then adds to the same Layer the frames Frame Offset reaches. For
 * a sequence both go through read(), which records its answer in shows_, where shown() looks it
 * up.
 */
#include "cli/sequence/layer.h"

#include <filesystem>

#include "cli/shared/errors.h"

namespace cli {
namespace fs = std::filesystem;
namespace {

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

// Nothing comes back both for a transparent frame and for one that was not read.
std::optional<long> Layer::shown(long frame) const {
  const auto it = shows_.find(frame);
  return it == shows_.end() ? std::nullopt : it->second;
}

void Layer::add(const std::string& path, long frame) {
  if (frames.count(frame) != 0) return;
  const ImageInfo seen = probeImage(path);
  // The first picture sets the layout that the later ones must match.
  if (paths.empty()) {
    info = seen;
  } else {
    requireOneLayout(info, paths.front(), seen, path);
  }
  paths.push_back(path);
  frames.insert(frame);
}

void Layer::read(const Settings& p, long g, std::optional<long> from) {
  // The first answer stands: a rendered frame already filled is not judged again when an offset
  // reaches it.
  if (shows_.count(g) != 0) return;
  if (onDisk.count(g) != 0) {
    add(p.in.at(g), g);
    shows_[g] = g;
    return;
  }
  const bool inside = !onDisk.empty() && g > *onDisk.begin() && g < *onDisk.rbegin();
  // Holds whatever --missing-frames says. A rendered frame beyond the ends has no `from` and is
  // treated as missing instead.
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
  // With 1, 4 and 10 on disk, frame 7 is 3 from both neighbours and takes 4, while 8 takes 10.
  if (after != onDisk.begin() && (after == onDisk.end() || g - *std::prev(after) <= *after - g))
    nearest = *std::prev(after);
  // Stored under the nearest frame's number, so gaps sharing a picture probe it once.
  add(p.in.at(nearest), nearest);
  shows_[g] = nearest;
}

Layer layerOf(const Settings& p) {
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

void addOffsetFrames(const Settings& p, const std::function<long(long)>& offsetAt, Layer& l) {
  if (!p.in.isSequence()) return;
  std::set<long> tried;
  for (long f : p.frames) tried.insert(f + offsetAt(f));
  // All are merged before the first read, because read() takes the sequence's ends from onDisk.
  // When the number is in a folder's name, layerOf tried the rendered frames alone, and an offset
  // may reach further.
  for (long f : framesOnDisk(p.in, tried)) l.onDisk.insert(f);
  for (long f : p.frames) {
    const long offset = offsetAt(f);
    if (offset != 0) l.read(p, f + offset, f);
  }
}

}  // namespace cli

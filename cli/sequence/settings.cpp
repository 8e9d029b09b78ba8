/*
 * Turns the typed options of a render into a Settings value and checks the output files and
 * folders it names against the disk. settingsOf parses the two patterns first and then settles the
 * frame list, since whether OUT needs a frame number depends on both. The output checks walk the
 * frames through Settings::output and stop after the first when OUT has no number, as every frame
 * then has the same file name. checkOutputs lets a missing folder pass under --create-dir, so
 * createOutputFolders must run before a file is written there.
 */
#include "cli/sequence/settings.h"

#include <sys/stat.h>

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>

#include "cli/io/dpx_repair.h"
#include "cli/io/header_checks.h"
#include "cli/shared/errors.h"
#include "cli/shared/numbers.h"
#include "cli/shared/text.h"

namespace cli {
namespace fs = std::filesystem;
namespace {

// Gives two spellings of one path the same text. weakly_canonical resolves the part of the path
// that exists and keeps the rest, so it also works for an output not written yet; if it fails, the
// path is only tidied as text and links stay unresolved.
std::string canonical(const std::string& path) {
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(fs::absolute(path), ec);
  return ec ? fs::absolute(path).lexically_normal().string() : p.string();
}

// A lookup that fails counts as "not there" instead of throwing.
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

// Case does not matter here: "Black" and "black" are the same choice.
MissingFrames parseMissingFrames(const std::string& t) {
  const std::string v = lowerCase(t);
  if (v == "error") return MissingFrames::Error;
  if (v == "black") return MissingFrames::Black;
  if (v == "nearest") return MissingFrames::Nearest;
  fail(Exit::Usage, "--missing-frames '" + t + "': use error, black or nearest");
}

// Float input works at 32 bits whatever its own width; integers take the smallest depth that holds
// them, so 8 bits give U8 and 10 or 12 bits give U16.
standin::Depth depthFor(const ImageInfo& info) {
  if (info.isFloat) return standin::Depth::F32;
  return info.bits <= 8 ? standin::Depth::U8 : standin::Depth::U16;
}

// Strips the suffix from the end inwards: "1.5GiB" becomes "1.5gib", then "1.5g", then 1.5 with a
// unit of 1024^3, which is 1610612736 bytes.
std::uint64_t parseSize(const std::string& option, const std::string& text) {
  const auto bad = [&]() {
    fail(Exit::Usage, option + " '" + text +
                          "': give a size such as 2G, 800M or 1.5G (K, M, G and T are powers of "
                          "1024; a plain number is bytes)");
  };
  std::string t = lowerCase(text);
  if (t.size() > 2 && t.compare(t.size() - 2, 2, "ib") == 0)
    t.resize(t.size() - 2);
  else if (!t.empty() && t.back() == 'b')
    t.pop_back();
  double unit = 1;
  if (!t.empty()) {
    const std::string units = "kmgt";
    if (const std::size_t u = units.find(t.back()); u != std::string::npos) {
      // The position in "kmgt" counts from 0, hence the added 1: "g" is at 2 and gives 1024 to the
      // power 3.
      unit = std::pow(1024.0, double(u + 1));
      t.pop_back();
    }
  }
  double v = 0;
  // The character test refuses signs, exponents and words before the number is read. The limit of
  // 1e18 keeps the product well inside 64 bits for the conversion below.
  if (t.empty() || t.find_first_not_of("0123456789.") != std::string::npos || !readNumber(t, v) ||
      !std::isfinite(v) || v <= 0 || v * unit > 1e18) {
    bad();
  }
  // Rounded up, so that a fraction of a byte such as "0.5" becomes 1 and the result is never 0.
  return std::uint64_t(std::ceil(v * unit));
}

Settings settingsOf(const RenderRequest& rq) {
  Settings p;
  p.in = FramePattern::parse(rq.input, "IN");
  p.out = FramePattern::parse(rq.output, "OUT");
  checkOutputType(p.out.at(0));
  std::optional<FrameList> list;
  if (rq.frames) list = FrameList::parse(*rq.frames);
  if (!list && p.in.isSequence()) {
    // The sequence's span on disk: a frame missing inside it is one the
    // run would read, found as --missing-frames says.
    const std::set<long> found = framesOnDisk(p.in);
    // With the frame number in a folder's name, frames 0 and 1 have different parent folders and
    // one folder's listing cannot find the sequence. That is a usage error; an empty listing of a
    // single folder is an input error.
    if (found.empty()) {
      const bool listable =
          fs::path(p.in.at(0)).parent_path() == fs::path(p.in.at(1)).parent_path();
      fail(listable ? Exit::Input : Exit::Usage,
           "IN '" + p.in.text() + "': " +
               (listable ? "no frame of the sequence on disk"
                         : "the frame number is in a folder's name") +
               "; give the frames to render with --frames, such as --frames 1001-1100");
    }
    // The set is ordered, so its ends are the lowest and highest frames: 1001 and 1003 on disk
    // give 1001 to 1003, with 1002 still in the list.
    list = FrameList::span(*found.begin(), *found.rbegin());
    p.framesFromDisk = true;
  }
  // Reached without a list only when IN is a single file, as a sequence has got its span above or
  // failed.
  if (p.out.isSequence() && !list) {
    fail(Exit::Usage, "OUT '" + p.out.text() +
                          "' is a frame pattern: give the frames to render with --frames, such "
                          "as --frames 1001-1100");
  }
  p.numbered = list.has_value();
  p.frames = list.value_or(FrameList{});
  if (p.frames.count() > 1 && !p.out.isSequence()) {
    fail(Exit::Usage, (rq.frames ? "--frames " + *rq.frames : "IN '" + p.in.text() + "' on disk") +
                          " renders " + std::to_string(p.frames.count()) +
                          " frames: OUT needs a frame pattern such as name.%04d.exr");
  }
  p.view = parseView(rq.view.value_or("result"));
  // 0 means --threads was not given; it cannot be typed, as the lowest count accepted is 1.
  p.threads = rq.threads ? parseCount("--threads", *rq.threads, 1, 1024) : 0;
  // A size given is taken as it is, even above the process's limit. Otherwise a limit of 2G leaves
  // 1G, while one of 8G leaves the default, which is less than its half.
  if (rq.memory) {
    p.memory = parseSize("--memory", *rq.memory);
    p.memoryGiven = true;
  } else {
    // A farm slot's control group may give less than the default.
    p.memory = std::min(kDefaultMemory, memoryLimit() / 2);
  }
  if (rq.outOffset) {
    constexpr int kMaxOffset = 100000000;
    p.outOffset = parseCount("--out-offset", *rq.outOffset, -kMaxOffset, kMaxOffset);
    if (!p.out.isSequence()) {
      fail(Exit::Usage, "--out-offset renumbers the frames of OUT, and OUT '" + p.out.text() +
                            "' has no frame number: give a pattern such as name.%04d.exr");
    }
  }
  // The scale is a fraction, numerator first: --downsample 2 gives 1/2.
  p.ds = {1, A_u_long(rq.downsample ? parseCount("--downsample", *rq.downsample, 1, 1000) : 1)};
  if (rq.pixelAspect) p.aspect = parseAspect(*rq.pixelAspect);
  if (rq.depth) p.depth = parseDepth(*rq.depth);
  if (rq.missingFrames) p.missing = parseMissingFrames(*rq.missingFrames);
  p.skipExisting = rq.skipExisting;
  p.noClobber = rq.noClobber;
  p.createFolders = rq.createDir;
  p.dryRun = rq.dryRun;
  return p;
}

// Looks for a clash in three ways: by resolved name, by file identity, and by the output's place
// in the input sequence. The last covers frames that `inputs` does not list.
void refuseToReplaceInput(const std::string& output, const std::string& what,
                          const FramePattern& in, const std::vector<std::string>& inputs) {
  struct stat out {};
  const bool exists = ::stat(output.c_str(), &out) == 0;
  const std::string named = canonical(output);
  for (const std::string& path : inputs) {
    // Device and inode numbers catch a hard link, whose resolved name differs from the input's
    // though writing to it would change the same data.
    struct stat st {};
    if (canonical(path) == named || (exists && ::stat(path.c_str(), &st) == 0 &&
                                     st.st_dev == out.st_dev && st.st_ino == out.st_ino)) {
      fail(Exit::Usage, what + " '" + output + "' is an input file: refusing to write over it");
    }
  }
  // An output that is not on disk yet cannot replace an unread frame.
  if (!exists || !in.isSequence()) return;
  // A frame of the input sequence that this run does not read is still the
  // plate's: looked up by the file's name in the sequence's own folder.
  const fs::path folder = fs::path(in.at(0)).parent_path();
  if (folder != fs::path(in.at(1)).parent_path()) return;  // a frame token in a folder name
  const fs::path o(output);
  const std::string here = o.parent_path().empty() ? "." : o.parent_path().string();
  // The folders are compared resolved, but the name looked up next is built on IN's folder as
  // typed, because the pattern has to match that text. With IN "plates/a.%04d.exr", the output
  // "./plates/a.0007.exr" is looked up as "plates/a.0007.exr" and found to be frame 7.
  if (canonical(here) != canonical(folder.empty() ? "." : folder.string())) return;
  if (const std::optional<long> f = in.frameOf((folder / o.filename()).string())) {
    fail(Exit::Usage, what + " '" + output + "' is frame " + std::to_string(*f) +
                          " of the input sequence '" + in.text() +
                          "' on disk: refusing to write over it");
  }
}

void checkOutputs(const Settings& p, const std::vector<std::string>& inputs) {
  for (long f : p.frames) {
    refuseToReplaceInput(p.output(f), "OUT", p.in, inputs);
    if (!p.out.isSequence()) break;
  }
  for (const std::string& dir : outputFolders(p)) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) continue;
    // Only a path with nothing at it may wait to be created: a plain file in the folder's place is
    // refused even with --create-dir.
    if (p.createFolders && !fs::exists(dir, ec)) continue;  // made before the first frame
    fail(Exit::Output,
         "cannot write '" + p.out.text() + "': the folder '" + dir + "' " +
             (fs::exists(dir, ec) ? "is not a folder" : "does not exist (--create-dir makes it)"));
  }
}

void createOutputFolders(const Settings& p) {
  if (!p.createFolders) return;
  for (const std::string& dir : outputFolders(p)) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    // The result is checked as well as the error code, so a path that is still not a folder is
    // refused even when no error was reported.
    if (ec || !fs::is_directory(dir)) {
      fail(Exit::Output, "cannot create the output folder '" + dir +
                             "': " + (ec ? ec.message() : std::string("not a folder")));
    }
  }
}

// A set, because most sequences write to one folder; a frame number in a folder's name gives one
// entry for each different folder.
std::set<std::string> outputFolders(const Settings& p) {
  std::set<std::string> folders;
  for (long f : p.frames) {
    const fs::path dir = fs::path(p.output(f)).parent_path();
    folders.insert(dir.empty() ? "." : dir.string());
    if (!p.out.isSequence()) break;
  }
  return folders;
}

// The numbers returned are those of the rendered frames, before --out-offset is added. An OUT
// without a number gives at most one entry, the first frame.
std::vector<long> existingOutputs(const Settings& p) {
  std::vector<long> found;
  for (long f : p.frames) {
    if (exists(p.output(f))) found.push_back(f);
    if (!p.out.isSequence()) break;
  }
  return found;
}

// Compares the header first and decodes the pixels only when it matches, so an output of another
// size or format is turned down without a full read.
bool outputIsWhole(const std::string& path, const OIIO::ImageSpec& expected, bool windows) {
  std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::open(path);
  if (!in) {
    (void)OIIO::geterror();  // the reader's message is not this run's error
    return false;
  }
  const OIIO::ImageSpec& s = in->spec();
  bool same =
      s.width == expected.width && s.height == expected.height &&
      (!windows || (s.x == expected.x && s.y == expected.y && s.full_width == expected.full_width &&
                    s.full_height == expected.full_height && s.full_x == expected.full_x &&
                    s.full_y == expected.full_y)) &&
      s.nchannels == expected.nchannels && s.channelnames == expected.channelnames &&
      s.format == expected.format && in->current_subimage() == 0;
  // Channels may each have their own type, which the single `format` compared above does not show.
  for (int c = 0; same && c < s.nchannels; ++c)
    same = s.channelformat(c) == expected.channelformat(c);
  if (!same) return false;
  // Every pixel, as the file stores it: a file cut short or damaged fails here.
  // With slack: the DPX reader writes past the pixels of some files found
  // there (dpx_repair.h).
  std::vector<unsigned char> pixels(s.image_bytes(true) + kDpxReadSlack);
  // Some readers fill in what a cut file lacks and only leave an error behind.
  const bool read = in->read_image(0, 0, 0, s.nchannels, OIIO::TypeUnknown, pixels.data());
  return in->geterror().empty() && read;
}

// Names the first output found and counts the rest: three existing files read as the first "(and 2
// more)".
void refuseToClobber(const Settings& p) {
  const std::vector<long> found = existingOutputs(p);
  if (found.empty()) return;
  std::string more;
  if (found.size() > 1) more = " (and " + std::to_string(found.size() - 1) + " more)";
  fail(Exit::Output, "output '" + p.output(found.front()) + "' exists" + more +
                         ": --no-clobber refuses to overwrite it; --skip-existing renders only "
                         "the frames whose output is missing");
}

}  // namespace cli

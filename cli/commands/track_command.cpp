/*
 * Follows wires through a shot and writes their points as CSV. The input frames are checked first,
 * the start frame is fitted from the rough points, and each fitted wire becomes a ChainFollower.
 * Copies of these followers walk forwards from the start frame and then backwards from it, while
 * nextImage decodes the frames ahead in the same order. Points and lost frames are gathered per
 * wire, and the file is written once both walks are complete.
 */
#include "cli/commands/track_command.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "cli/commands/command.h"
#include "cli/io/plate.h"
#include "cli/sequence/frames.h"
#include "cli/sequence/settings.h"
#include "cli/shared/errors.h"
#include "cli/shared/numbers.h"
#include "cli/shared/progress.h"
#include "cli/shared/signals.h"
#include "cli/shared/temp_files.h"
#include "cli/wires/chain_follower.h"
#include "cli/wires/track_file.h"
#include "cli/wires/wire_fitting.h"

namespace cli {
namespace {

// The frame must be in the list: runTrack looks up its position with std::find and does not test
// for a miss.
long parseStart(const std::string& t, const FrameList& frames) {
  long v = 0;
  if (const std::string why = readFrame(t, v); !why.empty()) fail(Exit::Usage, "--start: " + why);
  if (!frames.contains(v)) {
    fail(Exit::Usage, "--start " + t + " is not one of the frames to track (" +
                          std::to_string(frames.first()) + " to " + std::to_string(frames.last()) +
                          ")");
  }
  return v;
}

// One straight wire: frame,ax,ay,bx,by; several, or a bent one: a sixth
// column numbers the wire, and a bent wire has a line a segment, in order
// along it. `points` holds each wire's points by frame.
void writeCsv(const std::string& path,
              const std::vector<std::map<long, std::vector<fit::Point>>>& points) {
  TempFile temp(path);
  std::FILE* f = std::fopen(temp.path().c_str(), "w");
  if (f == nullptr) fail(Exit::Output, "cannot write track file '" + path + "'");
  bool numbered = points.size() > 1;
  // The points on a wire's lowest frame stand for all its frames, so each wire needs at least one
  // frame. A single wire of 2 points gives five columns; 3 points make two segments, so two lines
  // a frame and the sixth column.
  for (const auto& wire : points) numbered = numbered || wire.begin()->second.size() > 2;
  bool ok = std::fputs(numbered ? "frame,ax,ay,bx,by,wire\n" : "frame,ax,ay,bx,by\n", f) >= 0;
  for (std::size_t w = 0; w < points.size(); ++w) {
    for (const auto& [frame, p] : points[w]) {
      for (std::size_t i = 0; i + 1 < p.size(); ++i) {
        ok = ok && std::fprintf(f, "%ld,%.3f,%.3f,%.3f,%.3f", frame, p[i].x, p[i].y, p[i + 1].x,
                                p[i + 1].y) > 0;
        ok = ok && (numbered ? std::fprintf(f, ",%zu\n", w + 1) > 0 : std::fputs("\n", f) >= 0);
      }
    }
  }
  // fclose comes first in the condition so that the file is closed even after a failed write. It
  // also flushes, so a full disk may show up only here.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) fail(Exit::Output, "cannot write track file '" + path + "'");
  temp.commit();
}

}  // namespace

void runTrack(const TrackRequest& rq, const Log& log) {
  const FramePattern in = FramePattern::parse(rq.input, "IN");
  if (in.isSequence() && !rq.frames) {
    fail(Exit::Usage,
         "IN '" + in.text() +
             "' is a frame pattern: give the frames to track with --frames FIRST-LAST");
  }
  const FrameList frames = rq.frames ? FrameList::parse(*rq.frames) : FrameList{};
  const Wires wires = wireSourceOf(rq.wires, true)->at(0, {});
  const long start = rq.start ? parseStart(*rq.start, frames) : frames.first();
  // Every frame readable, and of one layout as render takes them, before any work.
  std::vector<std::string> inputs;
  ImageInfo layout;
  for (long f : frames) {
    inputs.push_back(in.at(f));
    const ImageInfo seen = probeImage(inputs.back());
    if (inputs.size() == 1) {
      layout = seen;
    } else {
      requireOneLayout(layout, inputs.front(), seen, inputs.back());
    }
  }
  refuseToReplaceInput(rq.out, "--out", in, inputs);
  // As render refuses an output, before any work.
  const std::filesystem::path folder = std::filesystem::path(rq.out).parent_path();
  // With an error code these tests do not throw. A bare name such as wire.csv has an empty folder
  // and skips the first one.
  std::error_code ec;
  if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
    fail(Exit::Output,
         "cannot write track file '" + rq.out + "': the folder '" + folder.string() + "' " +
             (std::filesystem::exists(folder, ec) ? "is not a folder" : "does not exist"));
  }
  if (std::filesystem::is_directory(rq.out, ec))
    fail(Exit::Output, "cannot write track file '" + rq.out + "': it is a directory");

  std::vector<std::map<long, std::vector<fit::Point>>> points(wires.size());  // by wire
  std::map<std::size_t, std::set<long>> lost;                                 // by wire
  Progress progress(frames.count(), !rq.quiet, std::chrono::steady_clock::now());
  const auto t0 = std::chrono::steady_clock::now();

  // Every frame in the order it is tracked, decoded a few ahead on their own
  // threads: reading costs more than tracking.
  const std::vector<long>& list = frames.frames();
  const auto at = std::find(list.begin(), list.end(), start) - list.begin();
  // The order has to match the loops that call nextImage. With frames 1001 to 1005 and start 1003,
  // at is 2 and the order is 1003, 1004, 1005, 1002, 1001.
  std::vector<long> order{start};
  for (std::ptrdiff_t i = at + 1; i < std::ptrdiff_t(list.size()); ++i)
    order.push_back(list[std::size_t(i)]);
  for (std::ptrdiff_t i = at - 1; i >= 0; --i) order.push_back(list[std::size_t(i)]);
  // Half the cores, kept within 1 to 6: 16 cores give 8, cut to 6, and an unknown count of 0 gives
  // 1.
  const unsigned ahead = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 6u);
  std::deque<std::future<Image>> reads;
  std::size_t queued = 0;
  // Tops the queue up to ahead + 1 reads, then waits for the oldest: with ahead at 6, one image is
  // returned and up to six are still being read. Call it at most once per entry of order, since
  // the queue is empty after that. get() rethrows on this thread what a read threw.
  const auto nextImage = [&]() {
    while (queued < order.size() && reads.size() <= ahead) {
      reads.push_back(std::async(std::launch::async,
                                 [path = in.at(order[queued])] { return readImage(path); }));
      ++queued;
    }
    Image image = reads.front().get();
    reads.pop_front();
    return image;
  };

  const Image first = nextImage();
  std::vector<ChainFollower> seeds;
  for (std::size_t k = 0; k < wires.size(); ++k) {
    const std::vector<SegmentFit> found = fitWireChain(pictureOf(first), wires[k]);
    // One segment not found is enough to count the wire as lost on the start frame. Its follower
    // is seeded all the same, so the wire still gets points on every frame.
    if (std::any_of(found.begin(), found.end(), [](const SegmentFit& s) { return !s.fit.found; }))
      lost[k].insert(start);
    seeds.emplace_back(found);
    points[k][start] = seeds.back().points();
  }
  progress.advance();
  for (const int dir : {+1, -1}) {
    // Each direction starts from its own copy of the start frame's state; going on with the
    // forward followers would begin the way back from the far end of the shot.
    std::vector<ChainFollower> follow = seeds;
    for (std::ptrdiff_t i = at + dir; i >= 0 && i < std::ptrdiff_t(list.size()); i += dir) {
      // Leaves before writeCsv, so an interrupted run writes no track file.
      if (interrupted()) throw Interrupted();
      const long f = list[std::size_t(i)];
      const Image image = nextImage();
      for (std::size_t k = 0; k < wires.size(); ++k) {
        // Points are stored for a lost frame as well, which keeps every wire at one entry per
        // frame.
        if (!follow[k].next(pictureOf(image))) lost[k].insert(f);
        points[k][f] = follow[k].points();
      }
      progress.advance();
    }
  }
  progress.finish(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  writeCsv(rq.out, points);
  // k counts from 0 and is printed from 1, matching the wire column of the CSV.
  for (const auto& [k, frames] : lost) {
    const std::string wire = wires.size() > 1 ? "wire " + std::to_string(k + 1) : "the wire";
    log.note(wire + " was lost on " + frameList(frames) + ": " +
             (frames.size() == 1 ? "it keeps" : "each keeps") +
             " the last good fit before it, going away from the start frame" +
             (frames.count(start) != 0 ? ", or the rough points before the first" : ""));
  }
}

namespace {

class TrackCommand final : public Command {
 public:
  explicit TrackCommand(CLI::App& program)
      : Command(program, "track",
                "Follow a wire through a shot from rough points on one frame, into a --track "
                "file") {
    CLI::App& t = app();
    TrackRequest& rq = request_;
    addRequired(t, "IN", "PATH", rq.input, "Input sequence, such as plate.%04d.exr");
    addText(t, "--frames", "LIST", rq.frames, "Frames to track: FIRST-LAST and the like", "Frames");
    addText(t, "--start", "FRAME", rq.start,
            "The frame the points are on (default the first); tracked forwards and backwards "
            "from it",
            "Frames");
    addWireOptions(t, rq.wires, WireUse::Rough);
    addRequired(t, "--out", "FILE", rq.out,
                "The CSV to write: frame,ax,ay,bx,by; several wires, or a bent one, number "
                "the wire in a sixth column",
                "Output");
    addFlag(t, "-q,--quiet", rq.quiet, "No progress bar and no notes", "Log");
  }
  void run(Log& log) override {
    // This command has no format option, so the format is fixed and only the quietness varies.
    log = log.reformatted(LogFormat::Text, request_.quiet);
    SignalThread::reportTo(log);
    runTrack(request_, log);
  }

 private:
  TrackRequest request_;
};

}  // namespace

std::unique_ptr<Command> trackCommand(CLI::App& program) {
  return std::make_unique<TrackCommand>(program);
}

}  // namespace cli

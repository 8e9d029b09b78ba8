/*
 * Reads a track file into a map from wire to frame to points, and answers where the wires lie on
 * any frame. load hands the file's text to parse, which checks each line as it stores it and then
 * the map as a whole. pointsAt interpolates between the stored frames, and the other position
 * queries go through it. They depend on parse having refused gaps in the wire numbers and changing
 * segment counts.
 */
#include "cli/wires/track_file.h"

#include <cmath>
#include <iterator>
#include <optional>
#include <vector>

#include "cli/shared/csv.h"
#include "cli/shared/errors.h"
#include "cli/shared/numbers.h"
#include "cli/shared/text.h"

namespace cli {

Track Track::load(const std::string& path) { return parse(readTextFile(path, "track file"), path); }

Track Track::parse(const std::string& text, const std::string& path) {
  Track t;
  std::map<std::pair<int, long>, int> lines;  // the last line of each wire and frame
  for (const CsvLine& line : readCsv(text).lines) {
    const int lineNo = line.number;
    const std::vector<std::string>& cols = line.fields;
    const auto where = [&]() {
      return "track file '" + path + "' line " + std::to_string(lineNo) + ": ";
    };
    if (cols.size() != 5 && cols.size() != 6)
      fail(Exit::Usage, where() + "expected frame,ax,ay,bx,by or frame,ax,ay,bx,by,wire");
    int wire = 1;
    if (cols.size() == 6 && (!readNumber(cols[5], wire) || wire < 1 || wire > 1000)) {
      fail(Exit::Usage,
           where() + "the wire '" + printable(cols[5]) + "' is not a number from 1 to 1000");
    }
    long frame = 0;
    // readFrame returns the reason for a refusal, and an empty string when the frame is good.
    if (const std::string why = readFrame(cols[0], frame); !why.empty())
      fail(Exit::Usage, where() + why);
    double v[4];
    for (int i = 0; i < 4; ++i) {
      if (!readNumber(cols[i + 1], v[i]) || !std::isfinite(v[i])) {
        fail(Exit::Usage, where() + "'" + printable(cols[i + 1]) + "' is not a number");
      }
      if (std::abs(v[i]) > kPointLimit) {
        fail(Exit::Usage, where() + "'" + printable(cols[i + 1]) +
                              "' is outside the point range -32767 to 32767");
      }
    }
    const LayerPoint a{v[0], v[1]}, b{v[2], v[3]};
    std::vector<LayerPoint>& points = t.keys_[wire][frame];
    // A failed insertion means an earlier line holds this wire and frame; last then gives that
    // line's number for the message.
    const auto [last, firstOfFrame] = lines.try_emplace({wire, frame}, lineNo);
    if (!firstOfFrame) {
      // A bent wire's next segment, which starts where the one before ends.
      if (points.back().x != a.x || points.back().y != a.y) {
        fail(Exit::Usage, where() + "frame " + std::to_string(frame) + " is tracked twice" +
                              (cols.size() == 6 ? " for wire " + std::to_string(wire) : "") +
                              ", and not as the next segment of a bent wire: its Point A is not "
                              "Point B of line " +
                              std::to_string(last->second));
      }
      last->second = lineNo;
      // Point A repeats the joint already stored, so only Point B is added: two lines make three
      // points.
      points.push_back(b);
      continue;
    }
    points = {a, b};
  }
  if (t.keys_.empty()) fail(Exit::Usage, "track file '" + path + "' holds no tracked frame");
  // The map is sorted, so rbegin is the highest wire number. Wires 1, 2 and 4 give 4 against a
  // count of 3 and are refused.
  if (t.keys_.rbegin()->first != t.wires()) {
    fail(Exit::Usage, "track file '" + path + "' tracks wire " +
                          std::to_string(t.keys_.rbegin()->first) +
                          " but not every wire before it");
  }
  // Between frames of different segments a joint would have nothing to move to.
  for (const auto& [wire, frames] : t.keys_) {
    const auto& [firstFrame, points] = *frames.begin();
    // Every frame is held against the wire's first, because pointsAt walks two frames' points with
    // one index.
    for (const auto& [frame, other] : frames) {
      if (other.size() == points.size()) continue;
      const auto segments = [](std::size_t n) {
        return std::to_string(n - 1) + (n == 2 ? " segment" : " segments");
      };
      fail(Exit::Usage, "track file '" + path + "': wire " + std::to_string(wire) + " has " +
                            segments(points.size()) + " on frame " + std::to_string(firstFrame) +
                            " but " + segments(other.size()) + " on frame " +
                            std::to_string(frame) +
                            ": a bent wire needs as many segments on every frame");
    }
  }
  return t;
}

// Throws for a wire that is not in the map. A frame outside the tracked range gets the nearest
// tracked points unchanged.
std::vector<LayerPoint> Track::pointsAt(long frame, int wire) const {
  const std::map<long, std::vector<LayerPoint>>& keys = keys_.at(wire);
  const auto after = keys.lower_bound(frame);
  if (after == keys.end()) return std::prev(after)->second;
  // On a tracked frame the stored points come back exactly, with no arithmetic. The begin test
  // also keeps std::prev below from stepping before the first entry.
  if (after->first == frame || after == keys.begin()) return after->second;
  const auto before = std::prev(after);
  // In double: no difference of frames can wrap.
  const double t =
      (double(frame) - double(before->first)) / (double(after->first) - double(before->first));
  // With keys at 4 and 8, frame 5 gives t = 0.25, so a coordinate going from 40 to 80 becomes 50.
  const auto mix = [t](double a, double b) { return a + (b - a) * t; };
  std::vector<LayerPoint> out;
  for (std::size_t i = 0; i < before->second.size(); ++i) {
    const LayerPoint& a = before->second[i];
    const LayerPoint& b = after->second[i];
    out.push_back({mix(a.x, b.x), mix(a.y, b.y)});
  }
  return out;
}

// Entry k - 1 of the result is wire k, which holds because the numbers have no gaps.
std::vector<std::vector<LayerPoint>> Track::wiresAt(long frame) const {
  std::vector<std::vector<LayerPoint>> out;
  for (int k = 1; k <= wires(); ++k) out.push_back(pointsAt(frame, k));
  return out;
}

WirePoints Track::at(long frame, int wire) const {
  const std::vector<LayerPoint> p = pointsAt(frame, wire);
  return WirePoints{p.front().x, p.front().y, p.back().x, p.back().y};
}

// More than two points means more than one segment; looking at one frame is enough, as the count
// is the same on all.
bool Track::bent() const {
  for (const auto& [wire, frames] : keys_)
    if (frames.begin()->second.size() > 2) return true;
  return false;
}

}  // namespace cli

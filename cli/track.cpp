/*
 * Turns a CSV track file or the point options of the command line into wires, each a list of
 * points along it, and works out where tracked wires lie on a given frame. Track::load fills a map
 * from wire to frame to points and checks it as a whole before returning it. pointsAt reads that
 * map, and wiresAt and at build on pointsAt. These queries rely on what load has checked: wires
 * numbered from 1 without gaps, and equal point counts on every frame of a wire.
 */
#include "cli/track.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "cli/errors.h"

namespace cli {
namespace {

// The carriage return counts as blank because load opens the file in binary, so a CRLF line still
// ends in one. Text of blanks alone gives an empty string.
std::string trim(const std::string& s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  std::size_t b = 0, e = s.size();
  while (b < e && space(s[b])) ++b;
  while (e > b && space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Empty fields are kept, so "1,,2" gives three and a trailing comma adds an empty last one. Even
// empty text gives one field, which is why callers may read cols[0] unchecked.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = line.find(',', start);
    out.push_back(
        trim(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

// The whole string must be consumed: "12px" fails, and so does "1.5" read as a long. A false
// return may still have written v. Doubles can come back as inf or nan, so callers test isfinite
// themselves.
template <typename T>
bool number(const std::string& s, T& v) {
  const char* b = s.data();
  const char* e = b + s.size();
  // from_chars takes a minus sign but no plus.
  if (b != e && *b == '+') ++b;
  const auto [ptr, ec] = std::from_chars(b, e, v);
  return ec == std::errc{} && ptr == e && b != e;
}

}  // namespace

Track Track::load(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) fail(Exit::Input, "cannot read track file '" + path + "'");
  Track t;
  std::map<std::pair<int, long>, int> lines;  // the last line of each wire and frame
  std::string line;
  int lineNo = 0;
  bool first = true;
  while (std::getline(f, line)) {
    ++lineNo;
    const std::string text = trim(line);
    if (text.empty() || text[0] == '#') continue;
    const std::vector<std::string> cols = fields(text);
    const auto where = [&]() {
      return "track file '" + path + "' line " + std::to_string(lineNo) + ": ";
    };
    long frame = 0;
    const bool numeric = number(cols[0], frame);
    // A first line counts as a header only if its first column is no number of any kind. "1.5" is
    // not a whole number but does read as a double, so it goes on to the frame error below instead
    // of being skipped.
    if (first && !numeric) {
      double ignored = 0;
      if (!number(cols[0], ignored)) {  // a header
        first = false;
        continue;
      }
    }
    first = false;
    if (cols.size() != 5 && cols.size() != 6)
      fail(Exit::Usage, where() + "expected frame,ax,ay,bx,by or frame,ax,ay,bx,by,wire");
    int wire = 1;
    if (cols.size() == 6 && (!number(cols[5], wire) || wire < 1 || wire > 1000)) {
      fail(Exit::Usage, where() + "the wire '" + cols[5] + "' is not a number from 1 to 1000");
    }
    if (!numeric) fail(Exit::Usage, where() + "the frame '" + cols[0] + "' is not a whole number");
    double v[4];
    for (int i = 0; i < 4; ++i) {
      if (!number(cols[i + 1], v[i]) || !std::isfinite(v[i])) {
        fail(Exit::Usage, where() + "'" + cols[i + 1] + "' is not a number");
      }
      if (std::abs(v[i]) > kPointLimit) {
        fail(Exit::Usage,
             where() + "'" + cols[i + 1] + "' is outside the point range -32767 to 32767");
      }
    }
    const LayerPoint a{v[0], v[1]}, b{v[2], v[3]};
    // Indexing creates the entry, so points is empty exactly when this is the first line of the
    // wire and frame.
    std::vector<LayerPoint>& points = t.keys_[wire][frame];
    const auto [last, firstOfFrame] = lines.try_emplace({wire, frame}, lineNo);
    // The joint is compared exactly, after parsing: "10" and "10.0" meet, 10 and 10.01 do not.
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
      // Only the far end is added, since the joint is already there: 0,0,10,0 followed by
      // 10,0,10,20 gives the three points (0,0), (10,0), (10,20).
      points.push_back(b);
      continue;
    }
    points = {a, b};
  }
  // getline ends the loop at the end of the file and on a read error alike; only bad() tells a
  // half-read file from a whole one.
  if (f.bad()) fail(Exit::Input, "cannot read track file '" + path + "'");
  if (t.keys_.empty()) fail(Exit::Usage, "track file '" + path + "' holds no tracked frame");
  // Wire numbers start at 1, so the highest equals the count only when none is left out. Wires 1
  // and 3 give 3 against 2 and are refused; wiresAt counts from 1 to wires() and needs them all.
  if (t.keys_.rbegin()->first != t.wires()) {
    fail(Exit::Usage, "track file '" + path + "' tracks wire " +
                          std::to_string(t.keys_.rbegin()->first) +
                          " but not every wire before it");
  }
  // Between frames of different segments a joint would have nothing to move to.
  for (const auto& [wire, frames] : t.keys_) {
    // The wire's earliest frame sets the count that the others must match.
    const auto& [firstFrame, points] = *frames.begin();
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

LayerPoint parsePoint(const std::string& text, const std::string& option, const std::string& name) {
  const std::vector<std::string> cols = fields(text);
  LayerPoint p;
  if (cols.size() != 2 || !number(cols[0], p.x) || !number(cols[1], p.y) || !std::isfinite(p.x) ||
      !std::isfinite(p.y)) {
    fail(Exit::Usage, option + " '" + text + "': " + name +
                          " takes X,Y in display-window pixels, such as 960,540");
  }
  if (std::abs(p.x) > kPointLimit || std::abs(p.y) > kPointLimit) {
    fail(Exit::Usage, option + " '" + text + "' is outside the range of " + name +
                          ": each coordinate from -32767 to 32767");
  }
  return p;
}

// Reads one wire of two points or more from a flat list of coordinates, so the count must be even
// and at least 4.
std::vector<LayerPoint> parseWire(const std::string& text, const std::string& option) {
  const std::vector<std::string> cols = fields(text);
  const auto bad = [&](const std::string& why) {
    fail(Exit::Usage, option + " '" + text + "': " + why);
  };
  if (cols.size() < 4 || cols.size() % 2 != 0)
    bad("give X1,Y1,X2,Y2 and more X,Y pairs for a wire of more points, in display-window pixels");
  std::vector<LayerPoint> points;
  bool distinct = false;
  for (std::size_t i = 0; i < cols.size(); i += 2) {
    LayerPoint p;
    for (std::size_t k = 0; k < 2; ++k) {
      double& v = k == 0 ? p.x : p.y;
      if (!number(cols[i + k], v) || !std::isfinite(v))
        bad("'" + cols[i + k] + "' is not a number");
      if (std::abs(v) > kPointLimit)
        bad("'" + cols[i + k] + "' is outside the point range -32767 to 32767");
    }
    // Comparing with the first point is enough: if any two points differ, at least one of them
    // differs from the first.
    if (!points.empty() && (p.x != points.front().x || p.y != points.front().y)) distinct = true;
    points.push_back(p);
  }
  if (!distinct) bad("a wire needs at least two distinct points");
  return points;
}

// The two ways of placing wires exclude each other. Without --wire both points are required, and
// the result is then exactly one wire of two points.
std::vector<std::vector<LayerPoint>> wiresOf(const std::optional<std::string>& pointA,
                                             const std::optional<std::string>& pointB,
                                             const std::vector<std::string>& wires) {
  std::vector<std::vector<LayerPoint>> out;
  if (!wires.empty() && (pointA || pointB)) {
    fail(Exit::Usage, "--wire places the wires: leave out --point-a and --point-b");
  }
  for (const std::string& w : wires) out.push_back(parseWire(w, "--wire"));
  if (!wires.empty()) return out;
  if (!pointA || !pointB) {
    fail(Exit::Usage,
         std::string("give the wire's rough ends with --point-a X,Y and --point-b X,Y") +
             " (or --wire X1,Y1,X2,Y2)");
  }
  const LayerPoint a = parsePoint(*pointA, "--point-a", "Point A");
  const LayerPoint b = parsePoint(*pointB, "--point-b", "Point B");
  if (a.x == b.x && a.y == b.y) {
    fail(Exit::Usage,
         "--point-a and --point-b are the same point: a wire needs two distinct points");
  }
  out.push_back({a, b});
  return out;
}

// A wire that was not tracked makes at() throw. Each wire in the map has at least one frame, so
// std::prev below has an entry to step back to.
std::vector<LayerPoint> Track::pointsAt(long frame, int wire) const {
  const std::map<long, std::vector<LayerPoint>>& keys = keys_.at(wire);
  // The first tracked frame at or after the one asked for; having none means the frame is past the
  // last.
  const auto after = keys.lower_bound(frame);
  if (after == keys.end()) return std::prev(after)->second;
  if (after->first == frame || after == keys.begin()) return after->second;
  const auto before = std::prev(after);
  // The share of the way between the two tracked frames: with keys at 10 and 20, frame 13 gives
  // 0.3, and an x going from 100 to 200 lands on 130.
  const double t = double(frame - before->first) / double(after->first - before->first);
  const auto mix = [t](double a, double b) { return a + (b - a) * t; };
  std::vector<LayerPoint> out;
  for (std::size_t i = 0; i < before->second.size(); ++i) {
    const LayerPoint& a = before->second[i];
    const LayerPoint& b = after->second[i];
    out.push_back({mix(a.x, b.x), mix(a.y, b.y)});
  }
  return out;
}

std::vector<std::vector<LayerPoint>> Track::wiresAt(long frame) const {
  std::vector<std::vector<LayerPoint>> out;
  for (int k = 1; k <= wires(); ++k) out.push_back(pointsAt(frame, k));
  return out;
}

// Only the outer ends survive here; the joints of a bent wire are dropped.
WirePoints Track::at(long frame, int wire) const {
  const std::vector<LayerPoint> p = pointsAt(frame, wire);
  return WirePoints{p.front().x, p.front().y, p.back().x, p.back().y};
}

// The first frame speaks for the whole wire, as load refuses a wire whose point count changes.
bool Track::bent() const {
  for (const auto& [wire, frames] : keys_)
    if (frames.begin()->second.size() > 2) return true;
  return false;
}

}  // namespace cli

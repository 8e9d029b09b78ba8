// The command line's parsers of files and options, fed hostile text: track
// and keys files, frame lists and patterns, point lists and numbers; and the
// checks of an image's header that run before the library sees the file.
// Every parser either gives a value within its documented ranges or throws a
// usage Failure with a message; every check passes or names a reason, and
// what it passes keeps its promise; anything else is a trap or a sanitizer
// report.
//
// Byte layout (cli_seeds.py writes seeds in it): one byte choosing the parser
// (kParsers, modulo their number), then the text it is handed. For points
// the text is lines: --point-a, --point-b (an empty line: not given), then
// one --wire a line. For a DPX or PNG file the text is the file. For a
// header as the library read it the text is its fields (see header()).
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/effect/keys.h"
#include "cli/io/dpx_repair.h"
#include "cli/io/header_checks.h"
#include "cli/sequence/frames.h"
#include "cli/shared/csv.h"
#include "cli/shared/errors.h"
#include "cli/shared/numbers.h"
#include "cli/shared/points.h"
#include "cli/shared/text.h"
#include "cli/wires/track_file.h"

namespace {

[[noreturn]] void trap(const std::string& what) {
  std::fprintf(stderr, "ferrowisp_cli_fuzz: %s\n", what.c_str());
  std::abort();
}

bool inFrames(long f) { return f >= -cli::kFrameLimit && f <= cli::kFrameLimit; }

bool inPoints(const cli::LayerPoint& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::abs(p.x) <= cli::kPointLimit &&
         std::abs(p.y) <= cli::kPointLimit;
}

// A file's messages name what they quote byte for byte readable, in UTF-8.
void checkPrintable(const std::string& message) {
  for (std::size_t i = 0; i < message.size();) {
    const char c = message[i];
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) trap("a control byte in: " + message);
    const std::size_t n = cli::utf8Length(message, i);
    if (n == 0) trap("a byte outside UTF-8 in: " + message);
    i += n;
  }
}

// Frames to look at: the limits, past them as far as a long goes, and a few
// between.
constexpr long kProbes[] = {-cli::kFrameLimit - 1,
                            -cli::kFrameLimit,
                            -1001,
                            -1,
                            0,
                            1,
                            1001,
                            1005,
                            cli::kFrameLimit,
                            cli::kFrameLimit + 1,
                            -9000000000000000000L,
                            9000000000000000000L};

void track(const std::string& text) {
  const cli::Track t = cli::Track::parse(text, "t.csv");
  if (t.wires() < 1 || t.wires() > 1000) trap("a track of " + std::to_string(t.wires()) + " wires");
  std::vector<std::size_t> sizes;  // each wire's points, the same on every frame
  for (const long f : kProbes) {
    const std::vector<std::vector<cli::LayerPoint>> wires = t.wiresAt(f);
    if (int(wires.size()) != t.wires()) trap("wiresAt gave another number of wires");
    for (std::size_t k = 0; k < wires.size(); ++k) {
      if (wires[k].size() < 2) trap("a tracked wire of fewer than two points");
      if (sizes.size() == k) sizes.push_back(wires[k].size());
      if (wires[k].size() != sizes[k]) trap("a wire's points differ in number between frames");
      // Between points within the limit a straight line stays within it.
      for (const cli::LayerPoint& p : wires[k])
        if (!inPoints(p)) trap("a tracked point outside the limit at frame " + std::to_string(f));
    }
  }
}

void keys(const std::string& text) {
  const cli::Keys k = cli::Keys::parse(text, "k.csv");
  if (k.keys().empty()) trap("a keys file read with no key");
  std::map<std::pair<long, int>, int> seen;
  int line = 0;
  for (const cli::Keys::Key& key : k.keys()) {
    if (!inFrames(key.frame)) trap("a key at frame " + std::to_string(key.frame));
    if (key.control < 0 || key.control >= 7) trap("a key of no control");
    if (key.line <= line) trap("keys out of the order written");
    line = key.line;
    if (!seen.try_emplace({key.frame, key.control}, key.line).second) trap("a control keyed twice");
  }
}

void frameList(const std::string& text) {
  const cli::FrameList list = cli::FrameList::parse(text);
  if (list.empty() || list.count() > 1000000)
    trap("a frame list of " + std::to_string(list.count()));
  if (!std::is_sorted(list.begin(), list.end()) ||
      std::adjacent_find(list.begin(), list.end()) != list.end())
    trap("a frame list not ascending");
  if (!inFrames(list.first()) || !inFrames(list.last())) trap("a frame list beyond the limit");
  // Each frame looked up: kept to short lists, so a long one costs no more than parsing it.
  if (list.count() > 10000) return;
  const std::vector<long> drop{list.first(), list.last()};
  for (const long f : list.without(drop))
    if (f == list.first() || f == list.last() || !list.contains(f)) trap("without() kept a frame");
}

void framePattern(const std::string& text) {
  const cli::FramePattern p = cli::FramePattern::parse(text, "input");
  if (const std::optional<long> f = p.frameOf(text)) {
    if (!inFrames(*f) || p.at(*f) != text) trap("frameOf gave a frame at() does not name");
  }
  if (!p.isSequence()) {
    if (p.at(7) != p.at(1001)) trap("a single file named differently by frame");
    return;
  }
  for (const long f : kProbes) {
    if (!inFrames(f)) continue;
    const std::optional<long> back = p.frameOf(p.at(f));
    if (back != f) trap("frameOf(at(" + std::to_string(f) + ")) is not the frame");
  }
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

void points(const std::string& text) {
  const std::vector<std::string> l = lines(text);
  const auto given = [&](std::size_t i) -> std::optional<std::string> {
    if (i >= l.size() || l[i].empty()) return std::nullopt;
    return l[i];
  };
  if (const std::optional<std::string> a = given(0)) {
    try {
      if (!inPoints(cli::parsePoint(*a, "--point-a", "Point A"))) trap("a point outside the limit");
    } catch (const cli::Failure& e) {
      if (e.exit() != cli::Exit::Usage) throw;
    }
  }
  const std::vector<std::string> wires(l.begin() + std::min<std::size_t>(2, l.size()), l.end());
  for (const std::vector<cli::LayerPoint>& wire : cli::wiresOf(given(0), given(1), wires)) {
    if (wire.size() < 2) trap("a wire of fewer than two points");
    bool distinct = false;
    for (const cli::LayerPoint& p : wire) {
      if (!inPoints(p)) trap("a wire's point outside the limit");
      distinct = distinct || p.x != wire.front().x || p.y != wire.front().y;
    }
    if (!distinct) trap("a wire of one point");
  }
}

void numbers(const std::string& text) {
  long frame = 7;
  const std::string why = cli::readFrame(text, frame);
  if (why.empty() && !inFrames(frame)) trap("readFrame took " + std::to_string(frame));
  if (!why.empty() && frame != 7) trap("readFrame refused but wrote the frame");
  checkPrintable(why);
  double d = 0;
  if (cli::readNumber(text, d) && text.empty()) trap("readNumber read nothing");
  const std::string folded = cli::lowerCase(text), raised = cli::upperCase(text);
  if (folded.size() != text.size() || raised.size() != text.size() ||
      cli::lowerCase(raised) != folded || cli::upperCase(folded) != raised)
    trap("case folding that does not fold back");
  checkPrintable(cli::printable(text));
  try {
    const int n = cli::parseCount("--threads", text, 1, 1024);
    if (n < 1 || n > 1024) trap("a count outside its range");
  } catch (const cli::Failure& e) {
    if (e.exit() != cli::Exit::Usage) throw;
  }
  const PF_RationalScale r = cli::parseAspect(text);
  if (r.num < 1 || r.den < 1 || r.num > 1000000000 || r.den > 1000000)
    trap("an aspect of " + std::to_string(r.num) + "/" + std::to_string(r.den));
}

void csv(const std::string& text) {
  const std::size_t most = text.empty() ? 0 : static_cast<unsigned char>(text[0]) % 8;
  const cli::Csv c = cli::readCsv(text, most);
  int line = c.header ? c.header->number : 0;
  for (const cli::CsvLine& l : c.lines) {
    if (l.number <= line) trap("CSV lines out of order");
    line = l.number;
    if (l.fields.empty() || (most != 0 && l.fields.size() > most)) trap("too many fields");
    for (const std::string& f : l.fields)
      if (f != cli::trim(f)) trap("a field not trimmed");
  }
}

// A check's reason, for a message that names the file: never empty when
// given, readable byte for byte.
void checkReason(const std::string& why) {
  checkPrintable(why);
  if (!why.empty() && why.size() < 8) trap("a reason of no words: " + why);
}

// The file is the text, its first 2048 bytes the head, as openInput reads
// them. A header that passes in a file passes in any longer one.
void dpx(const std::string& file) {
  const std::string head = file.substr(0, 2048);
  const std::string why = cli::dpxHeaderFault(head, file.size());
  checkReason(why);
  if (!why.empty()) return;
  for (const int shift : {1, 20, 40})
    if (!cli::dpxHeaderFault(head, std::uintmax_t(file.size()) << shift).empty())
      trap("a DPX header that passes refused in a longer file");
}

// A PNG that passes whole passes when only opened; one of fewer bytes than
// its signature and an IEND chunk is refused. (Bytes may follow IEND, so a
// file cut short elsewhere may still pass.)
void png(const std::string& file) {
  std::istringstream whole(file), opened(file);
  const std::string all = cli::pngChunkFault(whole, true);
  const std::string first = cli::pngChunkFault(opened, false);
  checkReason(all);
  checkReason(first);
  static const std::string kSignature("\x89PNG\r\n\x1a\n", 8);
  if (!all.empty() || file.compare(0, 8, kSignature) != 0) return;
  if (!first.empty()) trap("a PNG that passes whole refused when only opened");
  std::istringstream shorter(file.substr(0, 19));
  if (cli::pngChunkFault(shorter, true).empty()) trap("a PNG of no whole chunk passes");
}

// Little-endian fields from the front of the text; zeros past its end.
struct Fields {
  const std::string& text;
  std::size_t at = 0;
  std::uint64_t next(int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i, ++at)
      if (at < text.size()) v |= std::uint64_t(static_cast<unsigned char>(text[at])) << (8 * i);
    return v;
  }
  int corner() { return int(std::int32_t(std::uint32_t(next(4)))); }
  int extent() { return int(1 + next(4) % std::uint64_t(INT_MAX)); }  // what openInput lets by
};

// A header as the library could read it, within what openInput lets by
// (windows and channels not empty): windows, channels, sample type, stated
// bits, photometric tag, file type and compression from lists (the library
// keeps every string it is given), file size and memory. What passes is
// within the coordinates, and one frame as stored and as a float layer,
// and the display window as a float layer, within half the memory.
void header(const std::string& text) {
  static constexpr const char* kFormats[] = {"openexr", "png", "tiff", "jpeg",
                                             "dpx",     "bmp", "gif",  "targa"};
  static constexpr const char* kCompressions[] = {
      "",     "none", "rle",     "zip",      "zips", "piz",     "pxr24",   "b44",
      "b44a", "dwaa", "dwab:45", "packbits", "lzw",  "deflate", "jpeg:90", "htj2k"};
  static constexpr OIIO::TypeDesc kTypes[] = {OIIO::TypeUInt8,  OIIO::TypeUInt16,
                                              OIIO::TypeHalf,   OIIO::TypeFloat,
                                              OIIO::TypeUInt32, OIIO::TypeDesc::DOUBLE};
  Fields f{text};
  const int x = f.corner(), y = f.corner(), width = f.extent(), height = f.extent();
  const int fullX = f.corner(), fullY = f.corner(), fullWidth = f.extent(), fullHeight = f.extent();
  const int channels = int(1 + f.next(2) % 1024);
  const OIIO::TypeDesc type = kTypes[f.next(1) % std::size(kTypes)];
  const int bits = int(f.next(1));
  const int photometric = int(f.next(1) % 4) - 1;
  const std::string format = kFormats[f.next(1) % std::size(kFormats)];
  const char* compression = kCompressions[f.next(1) % std::size(kCompressions)];
  const std::uint64_t fileBytes = f.next(8), memory = f.next(8);

  OIIO::ImageSpec s(width, height, channels, type);
  s.x = x;
  s.y = y;
  s.full_x = fullX;
  s.full_y = fullY;
  s.full_width = fullWidth;
  s.full_height = fullHeight;
  if (bits != 0) s.attribute("oiio:BitsPerSample", bits);
  if (photometric >= 0) s.attribute("tiff:PhotometricInterpretation", photometric);
  if (*compression != '\0') s.attribute("compression", compression);

  const std::string why = cli::headerFault(s, format, fileBytes, memory);
  checkReason(why);
  if (!why.empty()) return;
  const auto within = [](long long corner, long long extent) {
    return corner >= INT_MIN && corner + extent <= INT_MAX;
  };
  if (!within(x, width) || !within(y, height) || !within(fullX, fullWidth) ||
      !within(fullY, fullHeight))
    trap("a window past the coordinates passes");
  if (format == "tiff" && photometric == 0 && channels > 1) trap("WhiteIsZero of many channels");
  // In long double: these products overflow 64 bits.
  const long double half = (long double)(memory / 2);
  const long double pixels = (long double)width * height;
  const long double stored = pixels * channels * (long double)type.size();
  if (stored + pixels * 4 * sizeof(float) > half) trap("a frame past half the memory passes");
  if ((long double)fullWidth * fullHeight * 4 * sizeof(float) > half)
    trap("a display window past half the memory passes");
}

// The text as a DPX file, its repair planned from its head: every row's
// last word within the file, the samples it names within the row, and the
// patch of a plate of up to a million samples reading no further.
void dpxRepair(const std::string& file) {
  const cli::DpxPlan plan = cli::dpxRepairPlan(file.substr(0, 2048), file.size());
  checkReason(plan.fault);
  if (!plan.repair) return;
  if (!plan.fault.empty()) trap("a repair planned with a fault");
  const cli::DpxRepair& r = *plan.repair;
  if (r.samples < 1 || r.samples > 2 || (r.components != 1 && r.components != 4) ||
      std::uint64_t(r.first) + std::uint64_t(r.samples) !=
          std::uint64_t(r.width) * std::uint64_t(r.components))
    trap("a repair of samples outside the row");
  // In long double: a hostile stride times the rows overflows 64 bits.
  if ((long double)r.start + (long double)(r.rows - 1) * r.stride + 4 > (long double)file.size())
    trap("a repair reading past the file");
  const std::uint64_t samples = std::uint64_t(r.width) * r.rows * std::uint64_t(r.components);
  if (samples > (1u << 20)) return;
  std::vector<unsigned char> pixels(std::size_t(samples) * 2);
  std::istringstream in(file);
  if (!cli::repairDpxPixels(r, in, pixels.data()).empty()) trap("a planned repair that failed");
  const std::size_t lastSample =
      cli::dpxPlateIndex(r, r.rows - 1, r.first + std::uint32_t(r.samples) - 1);
  if (lastSample >= samples) trap("a repaired sample outside the plate");
}

using Parser = void (*)(const std::string&);
constexpr Parser kParsers[] = {track, keys, frameList, framePattern, points,   numbers,
                               csv,   dpx,  png,       header,       dpxRepair};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Parser parse = kParsers[data[0] % std::size(kParsers)];
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    parse(text);
  } catch (const cli::Failure& e) {
    // Text is never a file that cannot be read: every refusal is a usage one.
    if (e.exit() != cli::Exit::Usage)
      trap(std::string("exit ") + std::to_string(int(e.exit())) + " for text: " + e.what());
    if (std::string(e.what()).empty()) trap("a refusal without a message");
    if (parse == track || parse == keys) checkPrintable(e.what());
  }
  return 0;
}

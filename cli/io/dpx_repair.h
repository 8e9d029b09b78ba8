// What the library's DPX reader (OpenImageIO 2.4, Debian 12) gets wrong in
// 10-bit samples packed three to a 32-bit word (filled, method A or B),
// read back from the file's bytes. A row's last word, when the row's
// samples do not fill it:
// - one sample over (4 components, width = 1 mod 3; 1 component, width =
//   1 mod 3): the reader never reads that word, and the sample comes out 0
//   or whatever its buffer held;
// - 1 component, two samples over: it takes the word's first sample from
//   the wrong bits.
// For 1 component it also writes up to two samples past the end of the
// caller's buffer (kDpxReadSlack). Every other DPX file is read right and
// left alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>

namespace cli {

// Bytes past the pixels the reader of a hit file may write.
constexpr std::size_t kDpxReadSlack = 8;

// Where the lost samples of a hit file lie and how they decode.
struct DpxRepair {
  std::uint64_t start = 0;   // file byte of row 0's last word
  std::uint64_t stride = 0;  // bytes from one row's last word to the next's
  std::uint32_t width = 0;
  std::uint32_t rows = 0;
  int components = 0;       // samples a pixel, 1 or 4
  std::uint32_t first = 0;  // the row's sample held first in the last word
  int samples = 0;          // samples in the last word, 1 or 2
  bool big = true;          // "SDPX"
  bool methodA = true;      // the word's two padding bits low (A) or high (B)
  bool lowFirst = false;    // the first sample in the low bits (1 component)
  bool reversed = false;    // ABGR, handed over as RGBA
};

struct DpxPlan {
  std::optional<DpxRepair> repair;  // none: the library reads the file right
  std::string fault;                // "" unless a hit file lacks its last words
};

// The plan for a file from its first bytes (the 2048 of its headers, fewer
// when it is shorter) and its size. Not DPX, not hit, or a header the
// library refuses anyway: no repair and no fault.
DpxPlan dpxRepairPlan(const std::string& head, std::uintmax_t fileBytes);

// The 10-bit samples a row's last word holds, its 4 bytes in file order;
// the first `plan.samples` count.
std::array<std::uint16_t, 2> dpxLastSamples(const DpxRepair& plan, const unsigned char word[4]);

// The plate's index of the row's sample `sample` (of width x components,
// in file order), for pixels of `components` channels.
std::size_t dpxPlateIndex(const DpxRepair& plan, std::uint32_t row, std::uint32_t sample);

// Puts the lost samples of `file` into `pixels`, the library's read of it:
// 16-bit samples in this machine's order, plan.width x plan.rows x
// plan.components. Returns "" or why the file cannot give them (it ends early).
std::string repairDpxPixels(const DpxRepair& plan, std::istream& file, unsigned char* pixels);

}  // namespace cli

#include "cli/io/dpx_repair.h"

#include <cstring>

#include "cli/io/header_checks.h"

namespace cli {
namespace {

constexpr std::uint32_t kUndefined = 0xFFFFFFFFu;  // DPX's "not stated"
constexpr std::size_t kHeaders = 2048;
constexpr const char* kTruncated = "the file is truncated: its rows run past its end";

// Samples a pixel of the descriptors the reader was shown to get wrong;
// 0 for the rest (3 components never leave a word part-filled; 2, 5 to 8
// and the colour-difference ones it does not read as stored).
int hitComponents(unsigned descriptor) {
  switch (descriptor) {
    case 0:  // user defined, one component
    case 1:  // red
    case 2:  // green
    case 3:  // blue
    case 4:  // alpha
    case 6:  // luma
    case 7:  // colour difference
    case 8:  // depth
      return 1;
    case 51:  // RGBA
    case 52:  // ABGR
      return 4;
    default:
      return 0;
  }
}

}  // namespace

DpxPlan dpxRepairPlan(const std::string& head, std::uintmax_t fileBytes) {
  DpxPlan plan;
  if (head.size() < kHeaders) return plan;
  const bool big = head.compare(0, 4, "SDPX") == 0;
  if (!big && head.compare(0, 4, "XPDS") != 0) return plan;
  if (field16(head, 770, big) < 1) return plan;
  constexpr std::size_t e = 780;  // the first image element, the library's subimage 0
  const unsigned descriptor = static_cast<unsigned char>(head[e + 20]);
  const unsigned bits = static_cast<unsigned char>(head[e + 23]);
  const unsigned packing = field16(head, e + 24, big);
  const unsigned encoding = field16(head, e + 26, big);
  const int components = hitComponents(descriptor);
  if (components == 0 || bits != 10 || (packing != 1 && packing != 2) || encoding != 0) return plan;
  const std::uint32_t width = field32(head, 772, big);
  const std::uint32_t height = field32(head, 776, big);
  if (width == 0 || height == 0 || width == kUndefined || height == kUndefined) return plan;
  const std::uint64_t samples = std::uint64_t(width) * std::uint64_t(components);
  const std::uint64_t over = samples % 3;
  if (over == 0 || (components == 4 && over != 1)) return plan;

  std::uint64_t offset = field32(head, e + 28, big);
  if (offset == kUndefined || offset == 0) offset = field32(head, 4, big);
  std::uint64_t padding = field32(head, e + 32, big);
  if (padding == kUndefined) padding = 0;
  const std::uint64_t words = (samples + 2) / 3;

  DpxRepair r;
  r.start = offset + (words - 1) * 4;
  r.stride = words * 4 + padding;
  r.width = width;
  r.rows = height;
  r.components = components;
  r.first = std::uint32_t((words - 1) * 3);
  r.samples = int(over);
  r.big = big;
  r.methodA = packing == 1;
  r.lowFirst = components == 1;
  r.reversed = descriptor == 52;
  // Each row's last word within the file; fields near 2^32 keep these
  // products within 64 bits.
  if (r.start > fileBytes || fileBytes - r.start < 4 ||
      std::uint64_t(height - 1) > (fileBytes - r.start - 4) / r.stride) {
    plan.fault = kTruncated;
    return plan;
  }
  plan.repair = r;
  return plan;
}

std::array<std::uint16_t, 2> dpxLastSamples(const DpxRepair& plan, const unsigned char word[4]) {
  std::uint32_t w = 0;
  for (int i = 0; i < 4; ++i) w |= std::uint32_t(word[i]) << (8 * (plan.big ? 3 - i : i));
  const int padding = plan.methodA ? 2 : 0;
  std::array<std::uint16_t, 2> out{};
  for (int i = 0; i < 2; ++i) {
    const int shift = (plan.lowFirst ? i : 2 - i) * 10 + padding;
    out[std::size_t(i)] = std::uint16_t((w >> shift) & 0x3FFu);
  }
  return out;
}

std::size_t dpxPlateIndex(const DpxRepair& plan, std::uint32_t row, std::uint32_t sample) {
  const auto c = std::size_t(plan.components);
  const std::size_t x = sample / c;
  const std::size_t k = sample % c;
  const std::size_t channel = plan.reversed ? c - 1 - k : k;
  return (std::size_t(row) * plan.width + x) * c + channel;
}

std::string repairDpxPixels(const DpxRepair& plan, std::istream& file, unsigned char* pixels) {
  for (std::uint32_t row = 0; row < plan.rows; ++row) {
    unsigned char word[4] = {};
    file.seekg(std::streamoff(plan.start + std::uint64_t(row) * plan.stride));
    if (!file.read(reinterpret_cast<char*>(word), 4)) return kTruncated;
    const std::array<std::uint16_t, 2> v = dpxLastSamples(plan, word);
    for (int i = 0; i < plan.samples; ++i) {
      // As the reader widens 10 bits to 16: the top bits repeated below.
      const unsigned s = v[std::size_t(i)];
      const auto wide = std::uint16_t((s << 6) | (s >> 4));
      const std::size_t at = dpxPlateIndex(plan, row, plan.first + std::uint32_t(i));
      std::memcpy(pixels + at * sizeof wide, &wide, sizeof wide);
    }
  }
  return "";
}

}  // namespace cli

/*
 * Compares what an image header claims with the file's real size and the memory at hand, and words
 * the first mismatch as a reason. The DPX and PNG checks work on raw bytes, while headerFault()
 * takes a spec the library has already parsed, so the raw checks belong before opening and
 * headerFault() after. memoryLimit() supplies the budget that headerFault() receives. Sizes are
 * reckoned in wide or floating types, since the products of damaged fields can overflow integers.
 */
#include "cli/io/header_checks.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "cli/shared/text.h"

namespace cli {
namespace {

constexpr std::uint32_t kUndefined = 0xFFFFFFFFu;  // DPX's "not stated"

// Units are binary: 1536 * 2^20 bytes print as 1.5 GB, and sizes below 2^20 are given in exact
// bytes.
std::string size(std::uint64_t bytes) {
  char text[32];
  if (bytes >= (std::uint64_t(1) << 30)) {
    std::snprintf(text, sizeof text, "%.1f GB", double(bytes) / double(1u << 30));
  } else if (bytes >= (std::uint64_t(1) << 20)) {
    std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / double(1u << 20));
  } else {
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  }
  return text;
}

// Bytes reckoned in long double, where products of a header's fields that
// overflow 64 bits stay large, as a size for a message.
std::uint64_t saturated(long double bytes) {
  // Converting a floating value that the integer type cannot hold is undefined, so large values
  // are clamped before the cast.
  return bytes >= 18446744073709551615.0L ? ~std::uint64_t(0) : std::uint64_t(bytes);
}

std::string dimensions(std::uint64_t w, std::uint64_t h) {
  return std::to_string(w) + "x" + std::to_string(h);
}

// Samples per pixel of a DPX element's descriptor; 1 (the fewest) for
// those the standard leaves to the user.
int dpxComponents(unsigned descriptor) {
  switch (descriptor) {
    case 50:   // RGB
    case 102:  // CbYCr
    case 101:  // CbYaCrYa
      return 3;
    case 51:   // RGBA
    case 52:   // ABGR
    case 103:  // CbYCrA
      return 4;
    case 100:  // CbYCrY
      return 2;
    default:
      // The range 150 to 156 maps to 2 to 8 components: 150 - 148 = 2 and 156 - 148 = 8.
      return descriptor >= 150 && descriptor <= 156 ? int(descriptor) - 148 : 1;
  }
}

// The most one byte of a file of `format` compressed as `compression` may
// unpack to: the coder's own bound where it has one (deflate's 1032, a run
// coder's run length), with room to spare.
double unpackRatio(const std::string& format, const std::string& compression) {
  // Drops a level, so "dwaa:45" is looked up as "dwaa"; without a colon the whole text is kept.
  const std::string c = lowerCase(compression.substr(0, compression.find(':')));
  if (format == "openexr") {
    if (c == "none") return 1;
    if (c == "rle") return 128;
    if (c == "zip" || c == "zips" || c == "pxr24") return 1400;  // pxr24: float in 24 bits
    if (c == "b44" || c == "b44a") return 16;
    if (c == "piz") return 4096;
    return 1 << 17;  // dwaa, dwab (a block's one coefficient, deflated) and newer coders
  }
  if (format == "png") return 1400;
  if (format == "tiff") {
    if (c.empty() || c == "none") return 1;
    if (c == "packbits") return 128;
    if (c == "lzw") return 1400;  // 12-bit codes of runs that grow by one
    if (c == "zip" || c == "deflate") return 1400;
    if (c == "jpeg") return 1024;
    return 1 << 16;
  }
  if (format == "jpeg") return 1024;
  if (format == "dpx") return 1;  // uncompressed; the own reader checks the rest
  // Formats not listed get a loose bound of 65536, so an unfamiliar type is refused just for
  // extreme claims.
  return 1 << 16;
}

std::string displayWindowFault(const OIIO::ImageSpec& s, std::uint64_t memory) {
  const long double need = (long double)s.full_width * s.full_height * 4 * sizeof(float);
  if (need <= (long double)(memory / 2)) return "";
  return "its display window of " +
         dimensions(std::uint64_t(s.full_width), std::uint64_t(s.full_height)) + " pixels needs " +
         size(saturated(need)) + ", more than half of this run's memory (" + size(memory) + ")";
}

}  // namespace

// The caller must make sure that at + 4 does not exceed the header's size, as nothing is checked
// here. Bytes 00 00 08 00 read as 2048 big-endian and as 524288 little-endian.
std::uint32_t field32(const std::string& b, std::size_t at, bool big) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    // The cast to unsigned char stops bytes of 0x80 and above from being sign-extended over the
    // other bits where char is signed.
    v |= std::uint32_t(static_cast<unsigned char>(b[at + std::size_t(i)]))
         << (8 * (big ? 3 - i : i));
  }
  return v;
}
std::uint16_t field16(const std::string& b, std::size_t at, bool big) {
  const unsigned first = static_cast<unsigned char>(b[at]);
  const unsigned second = static_cast<unsigned char>(b[at + 1]);
  return std::uint16_t(big ? (first << 8) | second : (second << 8) | first);
}

// Starts from physical memory, or 16 GB when the system does not report it, and then takes the
// smallest of the limits that are set.
std::uint64_t memoryLimit() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  std::uint64_t limit =
      pages > 0 && page > 0 ? std::uint64_t(pages) * std::uint64_t(page) : std::uint64_t(1) << 34;
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit r{};
    if (::getrlimit(resource, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
      limit = std::min<std::uint64_t>(limit, r.rlim_cur);
  }
  std::ifstream group("/sys/fs/cgroup/memory.max");
  unsigned long long max = 0;
  // An unlimited group holds the word "max" here, which fails to parse as a number and leaves the
  // limit as it was; so does an absent file.
  if (group >> max && max > 0) limit = std::min<std::uint64_t>(limit, max);
  return limit;
}

// The magic number settles the byte order for the fields that follow. The size test must come
// before those reads: the last element's fields end well inside 2048 bytes, so no later read needs
// a bound of its own.
std::string dpxHeaderFault(const std::string& head, std::uintmax_t fileBytes) {
  if (head.size() < 4) return "";
  const bool big = head.compare(0, 4, "SDPX") == 0;
  if (!big && head.compare(0, 4, "XPDS") != 0) return "";
  constexpr std::size_t kHeaders = 2048;  // file, image, orientation, film and television
  if (head.size() < kHeaders || fileBytes < kHeaders)
    return "the file is shorter than a DPX header (" + size(fileBytes) + ")";

  const std::uint32_t stated = field32(head, 16, big);
  // Zero and the undefined value mean that no size is stated. A file longer than stated passes.
  if (stated != 0 && stated != kUndefined && fileBytes < stated) {
    return "the file is truncated: " + size(fileBytes) + " of the " + size(stated) +
           " its header states";
  }
  const std::uint32_t imageOffset = field32(head, 4, big);
  if (imageOffset == kUndefined || imageOffset > fileBytes)
    return "its pixels start past the end of the file (at byte " + std::to_string(imageOffset) +
           ")";
  const std::uint32_t userBytes = field32(head, 32, big);
  // The sum is made in 64 bits, since a user size near 2^32 would wrap in 32 and look small.
  if (userBytes != kUndefined && userBytes != 0 &&
      kHeaders + std::uint64_t(userBytes) > fileBytes) {
    return "its user data of " + size(userBytes) + " runs past the end of the file (" +
           size(fileBytes) + ")";
  }
  const unsigned elements = field16(head, 770, big);
  // The upper bound also keeps the loop below inside the header, where the element records lie 72
  // bytes apart from byte 780.
  if (elements < 1 || elements > 8)
    return "it states " + std::to_string(elements) + " image elements (1 to 8)";
  const std::uint32_t width = field32(head, 772, big);
  const std::uint32_t height = field32(head, 776, big);
  if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX)
    return "its image is " + dimensions(width, height) + " pixels";
  for (unsigned e = 0; e < elements; ++e) {
    const std::size_t at = 780 + std::size_t(e) * 72;
    const unsigned bits = static_cast<unsigned char>(head[at + 23]);
    if (bits != 1 && bits != 8 && bits != 10 && bits != 12 && bits != 16 && bits != 32 &&
        bits != 64) {
      return "image element " + std::to_string(e + 1) + " has " + std::to_string(bits) +
             " bits a sample (1, 8, 10, 12, 16, 32 or 64)";
    }
    if (field16(head, at + 26, big) != 0) continue;  // run-length coded: sized by its runs
    std::uint32_t offset = field32(head, at + 28, big);
    // An element without an offset of its own falls back to the file's common pixel offset.
    if (offset == kUndefined || offset == 0) offset = imageOffset;
    // In long double: a width and a height near 2^31 overflow 64 bits.
    const long double need = (long double)width * height *
                             dpxComponents(static_cast<unsigned char>(head[at + 20])) * bits / 8;
    if ((long double)offset + need > (long double)fileBytes) {
      return "its header claims " + dimensions(width, height) + " pixels, more than the file's " +
             size(fileBytes) + " hold";
    }
  }
  return "";
}

// Reads from the stream's current position, which must be the start of the file, and leaves the
// stream wherever the walk ends. Chunk data passes through a fixed buffer, so a large stated
// length costs no memory.
std::string pngChunkFault(std::istream& file, bool whole) {
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  char signature[8] = {};
  if (!file.read(signature, 8) || std::memcmp(signature, kSignature, 8) != 0) return "";
  std::array<std::uint32_t, 256> table{};
  // Builds the table of the reflected CRC-32 that PNG uses, one entry for each byte value, so the
  // loops below can take a byte at a time.
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  std::vector<char> buffer(1 << 16);
  for (int chunk = 1;; ++chunk) {
    std::string head(8, '\0');
    if (!file.read(head.data(), 8)) return "the file is truncated: it ends before its IEND chunk";
    const std::uint32_t length = field32(head, 0, true);
    const std::string type = head.substr(4);
    const bool named = std::all_of(type.begin(), type.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
    // Four letters are required of a type, which soon catches a walk that has lost its place after
    // a wrong length. PNG limits lengths to 2^31 - 1.
    if (!named || length > 0x7FFFFFFFu) return "chunk " + std::to_string(chunk) + " is damaged";
    // Stops before the image data's bytes and checksum are read, so opening a file does not cost a
    // pass over its pixels.
    if (!whole && type == "IDAT") return "";
    // The checksum covers the type and the data but not the length. It starts with all bits set
    // and is inverted at the end, hence the ~crc in the comparison.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : type)
      crc = table[(crc ^ static_cast<unsigned char>(c)) & 0xFFu] ^ (crc >> 8);
    // A chunk of length zero, as IEND normally is, skips this loop and goes straight to its
    // checksum.
    for (std::uint32_t left = length; left > 0;) {
      const std::uint32_t n = std::min<std::uint32_t>(left, std::uint32_t(buffer.size()));
      if (!file.read(buffer.data(), n))
        return "the file is truncated: it ends inside its " + type + " chunk";
      for (std::uint32_t i = 0; i < n; ++i)
        crc = table[(crc ^ static_cast<unsigned char>(buffer[i])) & 0xFFu] ^ (crc >> 8);
      left -= n;
    }
    std::string stated(4, '\0');
    if (!file.read(stated.data(), 4))
      return "the file is truncated: it ends inside its " + type + " chunk";
    if (field32(stated, 0, true) != ~crc)
      return "its " + type + " chunk is damaged (its checksum is wrong)";
    // Bytes after IEND are not looked at.
    if (type == "IEND") return "";
  }
}

// The tests run from cheap consistency checks to size estimates, and the first failure is the one
// reported. The windows come first because the later messages and products use their sizes.
std::string headerFault(const OIIO::ImageSpec& s, const std::string& format,
                        std::uintmax_t fileBytes, std::uint64_t memory) {
  const auto beyond = [](long long corner, long long extent) {
    // The parameters are long long, so the sum cannot overflow as it would in int: x = 2147483647
    // with width 1 gives 2147483648 and is refused.
    return corner < INT_MIN || corner + extent > INT_MAX;
  };
  if (beyond(s.x, s.width) || beyond(s.y, s.height) || beyond(s.full_x, s.full_width) ||
      beyond(s.full_y, s.full_height)) {
    return "its windows reach past the largest pixel coordinate";
  }
  if (format == "tiff" && s.get_int_attribute("tiff:PhotometricInterpretation", -1) == 0 &&
      s.nchannels > 1) {
    // The library inverts WhiteIsZero over more bytes than the channels fill.
    return "its photometric tag says WhiteIsZero, which is for one channel, not " +
           std::to_string(s.nchannels);
  }

  // At most 2^64 - 1: the library's product stops there.
  const std::uint64_t stored = s.image_bytes(true);
  const long double pixels = (long double)s.width * s.height;
  // Stored samples narrower than the reader's: DPX's 10 bits as 16, a
  // palette's index as three or four channels.
  const int statedBits = s.get_int_attribute("oiio:BitsPerSample", 0);
  const int readBits = int(s.format.size()) * 8;
  double widening = 1;
  // For 10-bit DPX read as 16 bits this is 1.6, so the 7776000 bytes of a packed 1920x1080 RGB
  // image may become 12441600. Without it, sound files would look too short.
  if (statedBits > 0 && statedBits < readBits) widening = double(readBits) / statedBits;
  // Allows for palettes that expand from one index to four channels, applied to these formats
  // whether or not a palette is present.
  if (format == "png" || format == "tiff" || format == "bmp" || format == "gif") widening *= 4;
  const std::string compression = s.get_string_attribute("compression");
  const double ratio = unpackRatio(format, compression) * widening;
  constexpr double kSlack = 1 << 20;  // headers, tables and padding of small files
  // The slack is added after the ratio, so a tiny file may still claim about 1 MB of pixels.
  if (double(stored) > double(fileBytes) * ratio + kSlack) {
    return "its header claims " + dimensions(std::uint64_t(s.width), std::uint64_t(s.height)) +
           " pixels of " + std::to_string(s.nchannels) + " channels (" + size(stored) +
           "), more than the file's " + size(fileBytes) + " can hold" +
           (compression.empty() ? std::string() : " as " + compression);
  }
  // Counts the stored samples and a four-channel float layer together: 1920x1080 RGB at 16 bits
  // takes 12441600 + 33177600 = 45619200 bytes, so it passes with a memory of 91238400 bytes or
  // more.
  const long double need = (long double)stored + pixels * 4 * sizeof(float);
  if (need > (long double)(memory / 2)) {
    return "its " + dimensions(std::uint64_t(s.width), std::uint64_t(s.height)) + " pixels need " +
           size(saturated(need)) + ", more than half of this run's memory (" + size(memory) + ")";
  }
  return displayWindowFault(s, memory);
}

}  // namespace cli

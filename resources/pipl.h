// The bytes of the effect's PiPL resource (type "PIPL", id 16000), built from
// the same identity that global set-up and registration report.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "entry/identity.h"

namespace pipl {

inline constexpr std::uint16_t kResourceId = 16000;
inline constexpr std::uint16_t kLanguage = 1033;  // English, United States

// A four-character code as the host stores it: first character most significant.
constexpr std::uint32_t fourCC(const char (&code)[5]) {
  return (std::uint32_t(std::uint8_t(code[0])) << 24) |
         (std::uint32_t(std::uint8_t(code[1])) << 16) |
         (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

class Writer {
 public:
  std::vector<std::uint8_t> bytes;

  void u16(std::uint16_t v) {
    for (int i = 0; i < 2; ++i) bytes.push_back(std::uint8_t(v >> (8 * i)));
  }
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(std::uint8_t(v >> (8 * i)));
  }
  void raw(std::string_view s) { bytes.insert(bytes.end(), s.begin(), s.end()); }
  void padTo4From(std::size_t start) {
    while ((bytes.size() - start) % 4 != 0) bytes.push_back(0);
  }
};

// One property; `fill` writes its data. `countPadding` says whether the
// length includes the zero bytes up to the next multiple of 4, as it does for
// strings.
template <typename Fill>
void property(Writer& w, std::size_t listStart, const char (&key)[5], bool countPadding,
              Fill fill) {
  w.u32(fourCC("8BIM"));
  w.u32(fourCC(key));
  w.u32(0);
  const std::size_t lengthAt = w.bytes.size();
  w.u32(0);
  const std::size_t dataStart = w.bytes.size();
  fill(w);
  std::size_t length = w.bytes.size() - dataStart;
  w.padTo4From(listStart);
  if (countPadding) length = w.bytes.size() - dataStart;
  for (int i = 0; i < 4; ++i) w.bytes[lengthAt + i] = std::uint8_t(length >> (8 * i));
}

inline void pascal(Writer& w, std::string_view s) {
  w.bytes.push_back(std::uint8_t(s.size()));
  w.raw(s);
}

inline std::vector<std::uint8_t> piplBytes() {
  static_assert(std::string_view(identity::kName).size() < 256 &&
                    std::string_view(identity::kCategory).size() < 256 &&
                    std::string_view(identity::kSupportUrl).size() < 256,
                "Pascal strings hold at most 255 characters");
  Writer w;
  w.u16(1);
  w.u32(0);   // list version
  w.u32(13);  // properties
  const std::size_t start = w.bytes.size();
  const auto u32 = [](std::uint32_t v) { return [v](Writer& x) { x.u32(v); }; };
  const auto two16 = [](std::uint16_t a, std::uint16_t b) {
    return [a, b](Writer& x) {
      x.u16(a);
      x.u16(b);
    };
  };
  const auto pstr = [](std::string_view s) { return [s](Writer& x) { pascal(x, s); }; };

  property(w, start, "kind", true, u32(identity::kKind));
  property(w, start, "name", true, pstr(identity::kName));
  property(w, start, "catg", true, pstr(identity::kCategory));
  property(w, start, "8664", true, [](Writer& x) {
    x.raw(identity::kEntryPoint);
    x.bytes.push_back(0);
  });
  property(w, start, "ePVR", true, two16(2, 0));
  property(
      w, start, "eSVR", true,
      two16(std::uint16_t(identity::kApiVersionMajor), std::uint16_t(identity::kApiVersionMinor)));
  property(w, start, "eVER", true, u32(identity::kVersion));
  property(w, start, "eINF", false, [](Writer& x) { x.u16(0); });
  property(w, start, "eGLO", true, u32(std::uint32_t(identity::kOutFlags)));
  property(w, start, "eGL2", true, u32(std::uint32_t(identity::kOutFlags2)));
  property(w, start, "eMNA", true, pstr(identity::kMatchName));
  property(w, start, "aeFL", true, u32(0));
  property(w, start, "eURL", true, pstr(identity::kSupportUrl));
  return w.bytes;
}

}  // namespace pipl

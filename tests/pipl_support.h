// Reads PiPL bytes back into properties, checking the framing as it goes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

struct PiplProperty {
  std::uint32_t vendor = 0;
  std::string key;  // four characters
  std::uint32_t id = 0;
  std::uint32_t length = 0;
  std::vector<std::uint8_t> data;  // `length` bytes
  std::size_t offset = 0;          // from the start of the first property
};

inline std::uint32_t readU32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t(b.at(at)) | std::uint32_t(b.at(at + 1)) << 8 |
         std::uint32_t(b.at(at + 2)) << 16 | std::uint32_t(b.at(at + 3)) << 24;
}

inline std::string keyText(std::uint32_t code) {
  return {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
}

// Fails the test when the bytes do not parse exactly from offset 0 to the end.
inline std::vector<PiplProperty> parsePipl(const std::vector<std::uint8_t>& bytes) {
  std::vector<PiplProperty> props;
  EXPECT_GE(bytes.size(), 10u);
  if (bytes.size() < 10) return props;
  EXPECT_EQ(bytes[0] | bytes[1] << 8, 1);
  EXPECT_EQ(readU32(bytes, 2), 0u);
  const std::uint32_t count = readU32(bytes, 6);
  const std::size_t start = 10;
  std::size_t at = start;
  for (std::uint32_t i = 0; i < count; ++i) {
    PiplProperty p;
    p.offset = at - start;
    EXPECT_EQ(p.offset % 4, 0u) << "property " << i << " is not 4-aligned";
    if (at + 16 > bytes.size()) {
      ADD_FAILURE() << "property " << i << " runs past the end";
      return props;
    }
    p.vendor = readU32(bytes, at);
    p.key = keyText(readU32(bytes, at + 4));
    p.id = readU32(bytes, at + 8);
    p.length = readU32(bytes, at + 12);
    at += 16;
    if (at + p.length > bytes.size()) {
      ADD_FAILURE() << "data of " << p.key << " runs past the end";
      return props;
    }
    p.data.assign(bytes.begin() + std::ptrdiff_t(at),
                  bytes.begin() + std::ptrdiff_t(at + p.length));
    at += p.length;
    while ((at - start) % 4 != 0) {
      EXPECT_EQ(bytes.at(at), 0) << "padding after " << p.key;
      ++at;
    }
    props.push_back(std::move(p));
  }
  EXPECT_EQ(at, bytes.size()) << "bytes left over after the last property";
  return props;
}

// A Pascal string's text; the rest of its data must be zero padding.
inline std::string pascalText(const std::vector<std::uint8_t>& data) {
  if (data.empty()) return {};
  const std::size_t n = data[0];
  EXPECT_LE(n + 1, data.size());
  for (std::size_t i = n + 1; i < data.size(); ++i) EXPECT_EQ(data[i], 0);
  return std::string(data.begin() + 1, data.begin() + std::ptrdiff_t(std::min(n + 1, data.size())));
}

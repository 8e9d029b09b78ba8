// Headers whose sizes overflow 64 bits when multiplied out: the checks
// reckon them without wrapping, so such a header is refused instead of
// passing as a small one (inputs the fuzz target found).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "cli/io/header_checks.h"

namespace {

constexpr std::uint64_t kGiB = std::uint64_t(1) << 30;

TEST(HeaderSizes, ProductsPast64BitsAreRefusedNotWrapped) {
  // 2^30 x 2^30 pixels of four floats is 2^64 bytes, which wraps to none.
  OIIO::ImageSpec window(64, 64, 4, OIIO::TypeHalf);
  window.full_width = 1 << 30;
  window.full_height = 1 << 30;
  window.attribute("compression", "zip");
  // Stored bytes the library stops at 2^64 - 1, plus the float layer.
  OIIO::ImageSpec frame(2130708245, 53619713, 622, OIIO::TypeUInt8);
  struct Case {
    const char* what;
    const OIIO::ImageSpec& spec;
    std::uintmax_t fileBytes;
    std::uint64_t memory;
    const char* fault;
  };
  const Case cases[] = {
      {"a display window of 2^60 pixels", window, 4096, 24 * kGiB,
       "its display window of 1073741824x1073741824 pixels needs 17179869184.0 GB"},
      {"a frame of more bytes than 64 bits count", frame, 720580338593628162u, 4123108376793659648u,
       "pixels need 17179869184.0 GB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string fault = cli::headerFault(c.spec, "openexr", c.fileBytes, c.memory);
    EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
    EXPECT_NE(fault.find("more than half of this run's memory"), std::string::npos) << fault;
  }
}

}  // namespace

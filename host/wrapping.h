// The host's 32-bit integer arithmetic: sums, differences, products and the
// 16.16 shift wrap as they do in the host, without signed overflow.
#pragma once

#include <cstdint>

namespace wrapping {

constexpr std::int32_t add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
constexpr std::int32_t sub(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
constexpr std::int32_t mul(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
// Whole pixels to 16.16 fixed point.
constexpr std::int32_t toFixed(std::int32_t pixels) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(pixels) << 16);
}

}  // namespace wrapping

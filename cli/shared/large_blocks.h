// Frame-sized blocks of memory: mapped on their own and as huge pages (the
// replaced operator new in large_blocks.cpp).
#pragma once

#include <cstddef>

namespace cli {

// Blocks from this size on: a 1080p frame is 8 to 33 MB.
inline constexpr std::size_t kLargeBlock = std::size_t(4) << 20;

// First thing in main, before any such block: makes malloc map them on
// their own, and unmap them when freed.
void useLargeBlocks();

}  // namespace cli

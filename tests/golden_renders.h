// Checksums of the renders in module_file_test.cpp, produced by the Linux
// build. Every platform's module must give the same bits. After a deliberate
// change of results, regenerate with FERROWISP_PRINT_GOLDEN=1.
#pragma once

#include <cstdint>

#include "standin/world.h"

namespace golden {

// One render setup with the checksum expected of its output. The table fills the fields by
// position, and several are plain integers, so a reordering could still compile while giving the
// values new meanings.
struct Scene {
  int style;
  standin::Depth depth;
  bool smart;
  int downsample;  // 1/n in both axes
  A_long aspect;   // n/1
  std::uint64_t checksum;
};

// The first 24 rows cross four styles, three depths and both values of smart at full resolution
// and aspect 1. Rows that differ in smart alone carry the same checksum, so both settings are held
// to the same bits, and regenerated values should still agree in pairs. The last six rows take,
// for each depth, style 3 at half resolution with smart set and style 4 at aspect 2/1 with smart
// clear. Being inline, the array can be included by several sources without a duplicate
// definition.
inline constexpr Scene kScenes[] = {
    {1, standin::Depth::U8, true, 1, 1, 0x235f73a6315f56e8ull},
    {2, standin::Depth::U8, true, 1, 1, 0xad3ae051f95d9bd3ull},
    {3, standin::Depth::U8, true, 1, 1, 0x87b7411e13ad39b2ull},
    {4, standin::Depth::U8, true, 1, 1, 0x0a449ec33a0d7b89ull},
    {1, standin::Depth::U8, false, 1, 1, 0x235f73a6315f56e8ull},
    {2, standin::Depth::U8, false, 1, 1, 0xad3ae051f95d9bd3ull},
    {3, standin::Depth::U8, false, 1, 1, 0x87b7411e13ad39b2ull},
    {4, standin::Depth::U8, false, 1, 1, 0x0a449ec33a0d7b89ull},
    {1, standin::Depth::U16, true, 1, 1, 0xc4214b3b65a48b16ull},
    {2, standin::Depth::U16, true, 1, 1, 0x44235a30331bf857ull},
    {3, standin::Depth::U16, true, 1, 1, 0xd1b46bb1179fe793ull},
    {4, standin::Depth::U16, true, 1, 1, 0x1beae4add5b95d99ull},
    {1, standin::Depth::U16, false, 1, 1, 0xc4214b3b65a48b16ull},
    {2, standin::Depth::U16, false, 1, 1, 0x44235a30331bf857ull},
    {3, standin::Depth::U16, false, 1, 1, 0xd1b46bb1179fe793ull},
    {4, standin::Depth::U16, false, 1, 1, 0x1beae4add5b95d99ull},
    {1, standin::Depth::F32, true, 1, 1, 0xdc6d86f085088f8eull},
    {2, standin::Depth::F32, true, 1, 1, 0x884a3e6316f4219bull},
    {3, standin::Depth::F32, true, 1, 1, 0xefd9bc355a0fb22cull},
    {4, standin::Depth::F32, true, 1, 1, 0x901e40294a44691aull},
    {1, standin::Depth::F32, false, 1, 1, 0xdc6d86f085088f8eull},
    {2, standin::Depth::F32, false, 1, 1, 0x884a3e6316f4219bull},
    {3, standin::Depth::F32, false, 1, 1, 0xefd9bc355a0fb22cull},
    {4, standin::Depth::F32, false, 1, 1, 0x901e40294a44691aull},
    {3, standin::Depth::U8, true, 2, 1, 0x47cdd879b88e63b2ull},
    {4, standin::Depth::U8, false, 1, 2, 0x651d193e3d8d4671ull},
    {3, standin::Depth::U16, true, 2, 1, 0x1496fd2887d8a899ull},
    {4, standin::Depth::U16, false, 1, 2, 0xe9e32bd2e5fd07b8ull},
    {3, standin::Depth::F32, true, 2, 1, 0xd439b8cf1b6eda17ull},
    {4, standin::Depth::F32, false, 1, 2, 0xcf2f4a32999350faull},
};

}  // namespace golden

// The effect's identity, read by global set-up, registration and the PiPL
// generator alike, so the places the host reads cannot drift apart.
#pragma once

#include <cstdint>

#include "ferrowisp_version.h"  // generated from cmake/version.cmake
#include "host/effect_api.h"

#ifndef FERROWISP_SUPPORT_URL
#define FERROWISP_SUPPORT_URL "https://ferrowisp.example/help/ferrowisp"
#endif

namespace identity {

inline constexpr const char* kName = "Ferrowisp";
inline constexpr const char* kMatchName = "Ferrowisp";
inline constexpr const char* kCategory = "$$$/MediaCore/FiltersAndEffects/Category/Keying=Keying";
inline constexpr const char* kEntryPoint = "MainEntry";
inline constexpr const char* kSupportUrl = FERROWISP_SUPPORT_URL;

inline constexpr std::uint32_t kKind = 0x65464B54;  // 'eFKT', an effect
inline constexpr std::int32_t kApiVersionMajor = 13;
inline constexpr std::int32_t kApiVersionMinor = 28;

// Host version packing: build bits 0-8, stage 9-10, fix 11-14, subversion
// 15-18, version 19-21, high version 26-29.
inline constexpr std::uint32_t kMajorVersion = version::kMajor;
inline constexpr std::uint32_t kMinorVersion = version::kMinor;
inline constexpr std::uint32_t kBugVersion = version::kPatch;
inline constexpr std::uint32_t kStageRelease = 3;
inline constexpr std::uint32_t kBuildVersion = 0;
inline constexpr std::uint32_t packVersion(std::uint32_t major, std::uint32_t minor,
                                           std::uint32_t bug, std::uint32_t stage,
                                           std::uint32_t build) {
  return ((major >> 3) << 26) | ((major & 7) << 19) | (minor << 15) | (bug << 11) | (stage << 9) |
         build;
}
inline constexpr std::uint32_t kVersion =
    packVersion(kMajorVersion, kMinorVersion, kBugVersion, kStageRelease, kBuildVersion);
// The registered version is 1.10.0 release: a new release changes this too.
static_assert(kVersion == 0x000D0600);

inline constexpr PF_OutFlags kOutFlags =
    PF_OutFlag_USE_OUTPUT_EXTENT | PF_OutFlag_DEEP_COLOR_AWARE | PF_OutFlag_SEND_UPDATE_PARAMS_UI;
inline constexpr PF_OutFlags2 kOutFlags2 = PF_OutFlag2_SUPPORTS_SMART_RENDER |
                                           PF_OutFlag2_FLOAT_COLOR_AWARE |
                                           PF_OutFlag2_SUPPORTS_THREADED_RENDERING;
static_assert(kOutFlags == 0x06000040 && kOutFlags2 == 0x08001400);

// About box
inline constexpr const char* kAboutFormat = "%s\r%s, v%d.%d  (%s)\r%s%s";
inline constexpr const char* kFamilyBanner = "Marrowline 1.9.1";
inline constexpr const char* kPlatformLabel = "Win x64";
inline constexpr const char* kDescription =
    "Copyright 2026 Ferrowisp developers.\r\rSimple point to point line remover.";

}  // namespace identity
